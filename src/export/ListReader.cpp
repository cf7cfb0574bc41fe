#include "export/ListReader.h"

#include "export/CellText.h"
#include "export/read/SheetCells.h"
#include "export/read/XlsRead.h"
#include "export/read/XlsxRead.h"
#include "util/CodePage.h"
#include "util/FileError.h"
#include "util/Platform.h"
#include "util/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

namespace corvanta {

namespace {

using listread::Budget;

constexpr std::uintmax_t maxFileBytes = kMaxListFileBytes;

enum class Kind { Unknown, Text, Csv, Workbook };

Kind kindOf(const std::string& path) {
    std::string extension =
        platform::utf8FromPath(platform::pathFromUtf8(path).filename().extension());
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == ".txt")
        return Kind::Text;
    if (extension == ".csv")
        return Kind::Csv;
    if (extension == ".xls" || extension == ".xlsx")
        return Kind::Workbook;
    return Kind::Unknown;
}

constexpr std::size_t textColumns = 4; // keyword, PC, mobile, overall

// The whole file, or false with the reason it cannot be had.
bool readFile(const std::string& path, std::string& bytes, Error& error,
              const std::function<bool()>& cancelled) {
    std::error_code code;
    // The name is UTF-8: std::filesystem would read a std::string in the legacy code page on
    // Windows, and not find a list named in Chinese there.
    const auto status = std::filesystem::status(platform::pathFromUtf8(path), code);
    if (status.type() == std::filesystem::file_type::not_found ||
        status.type() == std::filesystem::file_type::directory) {
        error = readError(0, path);
        return false;
    }
    if (status.type() == std::filesystem::file_type::regular &&
        std::filesystem::file_size(platform::pathFromUtf8(path), code) > maxFileBytes && !code) {
        error = {ErrorKind::ListTooLarge, path, {}};
        return false;
    }
    errno = 0;
    std::FILE* file = platform::openFile(path, "rb");
    if (file == nullptr) {
        error = readError(errno != 0 ? errno : EIO, path);
        return false;
    }
    bytes.clear();
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        if (cancelled && cancelled()) {
            error = {ErrorKind::ReadCancelled, path, {}};
            ok = false;
            break;
        }
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
        if (bytes.size() + count > maxFileBytes) {
            error = {ErrorKind::ListTooLarge, path, {}};
            ok = false;
            break;
        }
        bytes.append(buffer, count);
        if (count < sizeof buffer) {
            if (std::ferror(file) != 0) {
                error = {ErrorKind::FileUnreadable, path,
                         "the file could not be read to its end (" +
                             std::generic_category().message(errno != 0 ? errno : EIO) + ")"};
                ok = false;
            }
            break;
        }
    }
    std::fclose(file);
    return ok;
}

// The text of a list file as UTF-8: as it is when it is valid UTF-8 (a byte-order mark
// dropped), otherwise decoded from the legacy code page.
std::string decodeText(std::string_view bytes) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (bytes.starts_with(byteOrderMark))
        return utf8::withReplacements(bytes.substr(byteOrderMark.size()));
    if (utf8::isValid(bytes))
        return std::string(bytes);
    return ansiToUtf8(bytes); // the caller has made sure it holds no NUL, where this ends
}

// The encoding decodeText reads the bytes in.
const char* textEncodingName(std::string_view bytes) {
    return bytes.starts_with("\xEF\xBB\xBF") || utf8::isValid(bytes) ? "UTF-8" : "GB18030";
}

// The fields of one line: every field is followed by "|" (a missing last bar is forgiven).
std::vector<std::string> lineFields(std::string_view line) {
    if (line.ends_with('|'))
        line.remove_suffix(1);
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t bar = line.find('|', start);
        fields.emplace_back(line.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    return fields;
}

// One line's cells, `columns` of them: a keyword's own "|" stays in it, since the other
// columns are the last fields.
std::vector<std::string> lineCells(std::vector<std::string> fields, std::size_t columns) {
    if (fields.size() > columns) {
        const std::size_t keywordFields = fields.size() - (columns - 1);
        std::string keyword = fields[0];
        for (std::size_t i = 1; i < keywordFields; ++i)
            keyword += "|" + fields[i];
        fields.erase(fields.begin() + 1,
                     fields.begin() + static_cast<std::ptrdiff_t>(keywordFields));
        fields[0] = std::move(keyword);
    }
    fields.resize(columns);
    return fields;
}

bool readText(const std::string& bytes, std::size_t columns, bool csv, ReadList& list,
              Budget& budget, std::string& reason) {
    // A list's text never holds a NUL byte; a file that does is something else.
    if (bytes.find('\0') != std::string::npos) {
        reason = "it is not a text list (it holds binary data)";
        return false;
    }
    const std::string text = decodeText(bytes);
    list.encoding = textEncodingName(bytes);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // Every line costs its place in this index, however short it is.
        if (!budget.take(sizeof(std::string_view))) {
            reason = listread::tooLarge;
            return false;
        }
        lines.push_back(line);
    }
    if (columns == 0) {
        // Every line has the list's columns; a keyword holding "|" adds fields, so the
        // line with the fewest fields shows how many columns there are (lines of bars
        // alone say nothing).
        columns = std::numeric_limits<std::size_t>::max();
        for (const std::string_view line : lines)
            if (line.find_first_not_of('|') != std::string_view::npos)
                columns = std::min(columns, lineFields(line).size());
        columns =
            std::max(columns == std::numeric_limits<std::size_t>::max() ? 0 : columns, textColumns);
    }
    for (const std::string_view line : lines) {
        std::vector<std::string> cells = lineCells(lineFields(line), columns);
        if (csv)
            for (std::string& cell : cells)
                cell = cellText::unguardedCsvCell(cell);
        if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); }))
            continue;
        if (!budget.takeText(line.size()) ||
            !budget.take(sizeof(cells) + columns * sizeof(std::string))) {
            reason = listread::tooLarge;
            return false;
        }
        list.rows.push_back(std::move(cells));
    }
    return true;
}

constexpr std::string_view compoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool readWorkbookCells(std::string_view bytes, Budget& budget, std::vector<listread::Sheet>& sheets,
                       std::string& reason) {
    // Read by what the file holds, so a workbook saved under the other extension reads too.
    if (bytes.starts_with("PK"))
        return listread::readXlsx(bytes, budget, sheets, reason);
    if (bytes.starts_with(compoundFileMagic))
        return listread::readXls(bytes, budget, sheets, reason);
    reason = "it is not an .xls or .xlsx workbook (it is damaged or another kind of file)";
    return false;
}

bool readWorkbook(const std::string& bytes, ReadList& list, Budget& budget, std::string& reason) {
    std::vector<listread::Sheet> sheets;
    if (!readWorkbookCells(bytes, budget, sheets, reason) ||
        !listread::assembleList(sheets, budget, list, reason))
        return false;
    list.encoding = bytes.starts_with("PK") ? "xlsx" : "xls";
    return true;
}

} // namespace

bool readExportedList(const std::string& path, ReadList& list, Error& error,
                      const std::function<bool()>& cancelled) {
    return readExportedList(path, list, error, textColumns, cancelled);
}

bool readExportedList(const std::string& path, ReadList& list, Error& error, std::size_t columns,
                      const std::function<bool()>& cancelled) {
    list = {};
    error = {};
    const Kind kind = kindOf(path);
    if (kind == Kind::Unknown) {
        error = {ErrorKind::NotAListFile, path, {}};
        return false;
    }
    std::string bytes;
    // What the readers found wrong with the file's content.
    std::string reason;
    bool ok = false;
    try {
        Budget budget;
        budget.cancel = cancelled;
        if (readFile(path, bytes, error, cancelled)) {
            if (bytes.empty() && kind == Kind::Workbook)
                reason = "the file is empty";
            else
                ok = kind == Kind::Workbook
                         ? readWorkbook(bytes, list, budget, reason)
                         : readText(bytes, columns, kind == Kind::Csv, list, budget, reason);
            if (!ok)
                error = {reason == listread::tooLarge ? ErrorKind::ListTooLarge
                                                      : ErrorKind::NotAList,
                         path, reason};
        }
        if (budget.cancelled() || (cancelled && !ok && cancelled()))
            error = {ErrorKind::ReadCancelled, path, {}};
    } catch (const std::bad_alloc&) {
        error = {ErrorKind::ListTooLarge, path, "there is not enough memory to read it"};
        ok = false;
    }
    if (!ok)
        list = {};
    return ok;
}

bool looksLikeWorkbook(std::string_view bytes) {
    return bytes.starts_with("PK\x03\x04") || bytes.starts_with(compoundFileMagic);
}

bool readWorkbookSheets(const std::string& path, std::string_view bytes,
                        std::vector<WorkbookSheetCells>& sheets, Error& error) {
    sheets.clear();
    error = {};
    std::string reason;
    bool ok = false;
    try {
        Budget budget;
        if (bytes.empty())
            reason = "the file is empty";
        else if (bytes.size() > maxFileBytes)
            reason = listread::tooLarge;
        else
            ok = readWorkbookCells(bytes, budget, sheets, reason);
    } catch (const std::bad_alloc&) {
        error = {ErrorKind::ListTooLarge, path, "there is not enough memory to read it"};
        sheets.clear();
        return false;
    }
    if (!ok) {
        error = {reason == listread::tooLarge ? ErrorKind::ListTooLarge : ErrorKind::NotAList, path,
                 reason};
        sheets.clear();
    }
    return ok;
}

} // namespace corvanta
