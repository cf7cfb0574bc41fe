// Keyword lists from every kind of file a user keeps them in: plain text, spreadsheets
// saved as .csv, workbooks, and the program's own exports.

#include "core/KeywordImport.h"
#include "export/ListReader.h"
#include "util/FileError.h"
#include "util/Platform.h"
#include "util/TextSearch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

namespace corvanta {

// Helpers of this file only, named apart from those of other files built with it.
namespace keywordlists {

// The whole file, or false with the error; a file larger than kMaxKeywordFileBytes (or a
// device without end) is refused, never taken in whole.
bool readKeywordFileBytes(const std::string& path, std::string& bytes, Error& error) {
    const std::filesystem::path filePath = platform::pathFromUtf8(path);
    std::error_code ec;
    errno = 0;
    std::ifstream file;
    if (!std::filesystem::is_directory(filePath, ec))
        file.open(filePath, std::ios::binary);
    if (file.is_open()) {
        char buffer[64 * 1024];
        while (bytes.size() <= kMaxKeywordFileBytes &&
               file.read(buffer, sizeof buffer).gcount() > 0)
            bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (file.bad())
            errno = errno ? errno : EIO;
    }
    if (!file.is_open() || file.bad()) {
        error = readError(errno, path);
        return false;
    }
    if (bytes.size() > kMaxKeywordFileBytes) {
        error = {ErrorKind::KeywordFileTooLarge, path, {}};
        return false;
    }
    return true;
}

std::string lowercaseExtension(const std::string& path) {
    return asciiLowercase(platform::utf8FromPath(platform::pathFromUtf8(path).extension()));
}

// A text the program exported: every line that holds anything ends in "|" and has the
// list's four columns at least ("keyword|PC|mobile|overall|").
bool isBarExport(std::string_view text) {
    bool any = false;
    for (const std::string& line : splitKeywordLines(text)) {
        const std::string trimmed = trimmedKeyword(line);
        if (trimmed.empty())
            continue;
        if (!trimmed.ends_with('|') || std::count(trimmed.begin(), trimmed.end(), '|') < 4)
            return false;
        any = true;
    }
    return any;
}

// The separator of a spreadsheet's text: the one of tab, semicolon and comma that the first
// record holds most of outside quotes ('\0' when none: one column).
char csvSeparator(std::string_view text) {
    std::size_t tabs = 0, semicolons = 0, commas = 0;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted && c == '\t')
            ++tabs;
        else if (!quoted && c == ';')
            ++semicolons;
        else if (!quoted && c == ',')
            ++commas;
    }
    if (tabs == 0 && semicolons == 0 && commas == 0)
        return '\0';
    if (tabs >= semicolons && tabs >= commas)
        return '\t';
    return semicolons >= commas ? ';' : ',';
}

// The cells of a spreadsheet's text as a sheet: records end at a line end outside quotes;
// a field that starts with a quote runs to the matching quote ("" inside stands for one);
// rows count records from 0, an empty line included.
WorkbookSheetCells csvCells(std::string_view text) {
    char separator = '\0';
    // Spreadsheet programs take a first line "sep=;" as the separator's name.
    if (text.size() >= 5 && text.starts_with("sep=") &&
        (text.size() == 5 || text[5] == '\r' || text[5] == '\n')) {
        separator = text[4];
        text.remove_prefix(5);
        if (text.starts_with("\r\n"))
            text.remove_prefix(2);
        else if (!text.empty())
            text.remove_prefix(1);
    } else {
        separator = csvSeparator(text);
    }
    WorkbookSheetCells sheet;
    std::uint32_t row = 0, column = 0;
    std::string field;
    const auto endField = [&] {
        if (!field.empty())
            sheet.cells.push_back({row, column, std::move(field)});
        field.clear();
        ++column;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"' && field.empty()) {
            // A quoted field: to the quote that is not doubled; anything after it up to the
            // separator is kept as it stands, as spreadsheet programs do.
            for (++i; i < text.size(); ++i) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    field += text[i];
                }
            }
            continue;
        }
        const char c = text[i];
        if (separator != '\0' && c == separator) {
            endField();
            ++i;
        } else if (c == '\r' || c == '\n') {
            endField();
            ++row;
            column = 0;
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else {
            field += c;
            ++i;
        }
    }
    endField();
    return sheet;
}

// Fills the list with the keywords of the sheet: the column whose first-row title names
// keywords, else the leftmost column that holds anything. False with the error of the
// first keyword that cannot be asked for.
bool sheetKeywords(const std::string& path, const WorkbookSheetCells& sheet, bool namedSheet,
                   KeywordList& list, Error& error) {
    if (sheet.cells.empty())
        return true;
    std::uint32_t firstRow = sheet.cells.front().row;
    std::uint32_t leftmost = sheet.cells.front().column;
    for (const WorkbookCell& cell : sheet.cells) {
        firstRow = std::min(firstRow, cell.row);
        leftmost = std::min(leftmost, cell.column);
    }
    // The later of two cells at one place counts, as in the list reader; the titled column
    // furthest left wins.
    std::map<std::uint32_t, const std::string*> titles;
    for (const WorkbookCell& cell : sheet.cells)
        if (cell.row == firstRow)
            titles[cell.column] = &cell.text;
    bool titled = false;
    std::uint32_t column = leftmost;
    for (const auto& [at, title] : titles) {
        if (isKeywordColumnTitle(*title)) {
            titled = true;
            column = at;
            break;
        }
    }
    std::map<std::uint32_t, const std::string*> cells;
    for (const WorkbookCell& cell : sheet.cells)
        if (cell.column == column && !(titled && cell.row == firstRow))
            cells[cell.row] = &cell.text;
    for (const auto& [row, text] : cells) {
        std::string keyword = trimmedKeyword(*text);
        if (keyword.empty())
            continue;
        if (Error problem = keywordProblem(keyword)) {
            problem.subject = path;
            problem.line = static_cast<int>(row) + 1;
            if (namedSheet)
                problem.sheet = sheet.name;
            error = std::move(problem);
            return false;
        }
        list.keywords.push_back(std::move(keyword));
    }
    return true;
}

std::optional<KeywordList> exportedList(const std::string& path, Error& error) {
    std::optional<LoadedList> loaded = loadList(path, error);
    if (!loaded)
        return std::nullopt;
    KeywordList list;
    for (const RowRecord& record : loaded->records)
        if (std::string keyword = trimmedKeyword(record.keyword); !keyword.empty())
            list.keywords.push_back(std::move(keyword));
    list.exported = std::move(loaded);
    return list;
}

std::optional<KeywordList> workbookKeywords(const std::string& path, std::string_view bytes,
                                            Error& error) {
    std::vector<WorkbookSheetCells> sheets;
    if (!readWorkbookSheets(path, bytes, sheets, error))
        return std::nullopt;
    KeywordList list;
    if (sheets.empty())
        return list;
    // A list the program wrote has its titles first on its first sheet.
    {
        const WorkbookSheetCells& first = sheets.front();
        if (!first.cells.empty()) {
            std::uint32_t firstRow = first.cells.front().row;
            for (const WorkbookCell& cell : first.cells)
                firstRow = std::min(firstRow, cell.row);
            std::vector<std::string> titles;
            for (const WorkbookCell& cell : first.cells)
                if (cell.row == firstRow)
                    titles.push_back(cell.text);
            if (areListTitles(titles))
                return exportedList(path, error);
        }
    }
    const auto named = std::find_if(sheets.begin(), sheets.end(), [](const auto& sheet) {
        return isKeywordSheetName(sheet.name);
    });
    const WorkbookSheetCells& sheet = named != sheets.end() ? *named : sheets.front();
    if (!sheetKeywords(path, sheet, true, list, error))
        return std::nullopt;
    return list;
}

} // namespace keywordlists

bool isKeywordColumnTitle(std::string_view title) {
    static constexpr std::array<std::string_view, 6> kTitles = {
        "\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D", // 关键词
        "\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97", // 关键字
        "\xE6\x90\x9C\xE7\xB4\xA2\xE8\xAF\x8D", // 搜索词
        "\xE8\xAF\x8D",                         // 词
        "keyword",
        "keywords"};
    const std::string text = asciiLowercase(trimmedKeyword(title));
    return std::find(kTitles.begin(), kTitles.end(), text) != kTitles.end();
}

bool isKeywordSheetName(std::string_view name) {
    const std::string text = asciiLowercase(trimmedKeyword(name));
    return isKeywordColumnTitle(text) ||
           text.find("\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D") != std::string::npos || // 关键词
           text.find("\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97") != std::string::npos;   // 关键字
}

std::optional<KeywordList> readKeywordList(const std::string& path, Error& error) {
    using namespace keywordlists;
    error = {};
    std::string bytes;
    if (!readKeywordFileBytes(path, bytes, error))
        return std::nullopt;
    const std::string extension = lowercaseExtension(path);
    // By content: a workbook saved under another name still reads as one.
    if (looksLikeWorkbook(bytes) || extension == ".xls" || extension == ".xlsx") {
        std::optional<KeywordList> list = workbookKeywords(path, bytes, error);
        // Read by its content, as the reader tells them apart: a zip archive is an .xlsx.
        if (list)
            list->encoding = bytes.starts_with("PK") ? "xlsx" : "xls";
        return list;
    }
    if (Error problem = keywordEncodingProblem(bytes)) {
        problem.subject = path;
        error = std::move(problem);
        return std::nullopt;
    }
    std::string text = decodeKeywordText(bytes);
    if (text.ends_with('\x1A'))
        text.pop_back();
    // The program's own lists are read in the encodings it writes (UTF-8 or GB18030).
    const KeywordEncoding encoding = keywordEncoding(bytes);
    if ((encoding == KeywordEncoding::Utf8 || encoding == KeywordEncoding::Utf8Bom ||
         encoding == KeywordEncoding::Legacy) &&
        (extension == ".txt" || extension == ".csv") && isBarExport(text)) {
        std::optional<KeywordList> list = exportedList(path, error);
        if (list)
            list->encoding = keywordEncodingName(encoding);
        return list;
    }
    KeywordList list;
    list.encoding = keywordEncodingName(encoding);
    // Spreadsheet programs save "text" as tab-separated columns: such a file whose first
    // line titles a keyword column is read by that column, not line by line.
    const auto tabTitled = [&] {
        const std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
        if (firstLine.find('\t') == std::string::npos)
            return false;
        for (std::size_t start = 0;;) {
            const std::size_t tab = firstLine.find('\t', start);
            if (isKeywordColumnTitle(std::string_view(firstLine).substr(
                    start, tab == std::string::npos ? tab : tab - start)))
                return true;
            if (tab == std::string::npos)
                return false;
            start = tab + 1;
        }
    };
    if (extension == ".csv" || tabTitled()) {
        if (!sheetKeywords(path, csvCells(text), false, list, error))
            return std::nullopt;
        return list;
    }
    if (Error problem = keywordTextProblem(text)) {
        problem.subject = path;
        error = std::move(problem);
        return std::nullopt;
    }
    // A blank line is not a keyword: asking for it would only cost the account a request.
    list.keywords = keywordsOfLines(splitKeywordLines(text));
    return list;
}

} // namespace corvanta
