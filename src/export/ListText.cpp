/*
 * Writes a list as text lines, one field per title piece, each field followed by the separator.
 * Title pieces are first matched to the list's columns, and every written cell is checked before
 * it goes out. Lines collect as UTF-8 in LegacyTextSink, which converts them to the legacy code
 * page a chunk at a time. The output goes to a FileReplacement temporary file, and the target is
 * replaced only after the last flush and the close succeed.
 */
#include "export/ListText.h"

#include "export/CellText.h"
#include "export/FileReplacement.h"
#include "util/FileError.h"
#include "util/Platform.h"
#include "util/TextSearch.h"
#include "util/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace corvanta {

namespace {

// endLine flushes once the buffer reaches this size, so memory stays about one chunk plus one line
// whatever the row count.
constexpr std::size_t chunkBytes = 256 * 1024;

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Spaces are trimmed at both ends, ASCII letters compare without case, and other bytes compare
// exactly: " Keyword " matches "keyword".
bool sameTitle(std::string_view a, std::string_view b) {
    a = utf8::trimSpaces(a);
    b = utf8::trimSpaces(b);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

// Collects lines as UTF-8 and writes them converted to the legacy code page a chunk at a
// time: one conversion per chunk instead of one per cell, memory bounded whatever the
// list's length.
class LegacyTextSink {
public:
    LegacyTextSink(std::FILE* file, const std::string& shownPath, bool titleLine)
        : file_(file), shownPath_(shownPath), firstRowIsTitle_(titleLine) {}

    // Must come before the line's text is appended; the recorded offsets let describeBadLine find
    // the line that failed conversion.
    void beginLine() { lineStarts_.push_back(buffer_.size()); }
    std::string& buffer() { return buffer_; }

    // CR LF ends every line, and nothing is written until the buffer reaches chunkBytes.
    bool endLine(Error& error) {
        buffer_ += "\r\n";
        return buffer_.size() < chunkBytes || flush(error);
    }

    bool flush(Error& error) {
        if (buffer_.empty())
            return true;
        // The whole chunk is converted at once; only on failure are its lines converted again one
        // by one to find the culprit.
        const auto converted = platform::convertCharset(buffer_, "UTF-8", platform::legacyCharset);
        if (!converted) {
            error = {ErrorKind::NotInLegacyCodePage, shownPath_, {}};
            error.detail = describeBadLine(error.line);
            return false;
        }
        errno = 0;
        if (std::fwrite(converted->data(), 1, converted->size(), file_) != converted->size()) {
            error = fileError(errno ? errno : EIO, shownPath_);
            return false;
        }
        // Counting lines already written keeps line numbers in later chunks absolute.
        linesBefore_ += static_cast<int>(lineStarts_.size());
        lineStarts_.clear();
        buffer_.clear();
        return true;
    }

private:
    // Which line could not be converted, in words; `row` is set to its row (0: the titles, or
    // none found).
    std::string describeBadLine(int& row) const {
        for (std::size_t i = 0; i < lineStarts_.size(); ++i) {
            const std::size_t end =
                i + 1 < lineStarts_.size() ? lineStarts_[i + 1] : buffer_.size();
            const std::string_view line(buffer_.data() + lineStarts_[i], end - lineStarts_[i]);
            if (platform::convertCharset(line, "UTF-8", platform::legacyCharset))
                continue;
            const int lineNumber = linesBefore_ + static_cast<int>(i);
            if (firstRowIsTitle_ && lineNumber == 0)
                return "The column titles hold text that is not valid UTF-8.";
            row = lineNumber + (firstRowIsTitle_ ? 0 : 1);
            return "Row " + std::to_string(row) + " holds text that is not valid UTF-8.";
        }
        return "The list holds text that cannot be written in the legacy code page.";
    }

    std::FILE* file_;
    // Held by reference, so the string passed in must outlive the sink; writeListText passes its
    // own fileName.
    const std::string& shownPath_;
    bool firstRowIsTitle_;
    std::string buffer_;
    std::vector<std::size_t> lineStarts_;
    int linesBefore_ = 0;
};

} // namespace

// Pieces are cut at every bar: "a||b" gives "a", "", "b", a trailing bar gives a trailing empty
// piece, and an empty string gives none.
std::vector<std::string> splitTitles(const std::string& titles) {
    std::vector<std::string> pieces;
    if (titles.empty())
        return pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = titles.find('|', start);
        if (at == std::string::npos) {
            pieces.push_back(titles.substr(start));
            return pieces;
        }
        pieces.push_back(titles.substr(start, at - start));
        start = at + 1;
    }
}

// Each title piece maps to the first list column whose title matches it, or to -1 when none does.
// For example, "Keyword|Extra" against a list column "keyword" at 0 gives {0, -1].
std::string buildColumnMap(const ListSource& list, const std::string& titles,
                           const std::string& separator, std::vector<int>& columnMap) {
    const int columns = list.listColumnCount();
    const std::vector<std::string> pieces = splitTitles(titles);
    columnMap.assign(pieces.size(), -1);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        for (int column = 0; column < columns; ++column) {
            if (sameTitle(list.columnTitle(column), pieces[k])) {
                columnMap[k] = column;
                break;
            }
        }
    }
    return replaceAll(titles, "|", separator);
}

// Checks every list column, mapped or not, and reports the first bad cell with its row counted
// from 1.
Error textListRefusal(const ListSource& list, const std::string& fileName,
                      const std::string& separator) {
    for (int row = 0; row < list.rowCount(); ++row) {
        for (int column = 0; column < list.listColumnCount(); ++column) {
            const std::string text = list.cellText(row, column);
            std::string problem = cellText::problem(text, false);
            if (problem.empty())
                problem = cellText::textListProblem(text, separator);
            if (!problem.empty())
                return {ErrorKind::BadCell, fileName, problem, row + 1};
        }
    }
    return {};
}

// Returns the number of fields written, 0 with NoColumns when there are no title pieces, and -1 on
// any other failure.
int writeListText(const ListSource& list, const std::string& fileName, const std::string& titles,
                  const std::string& separator, bool writeTitles, const ExportProgress& progress,
                  Error& error) {
    error = {};
    const int rows = list.rowCount();
    std::vector<int> columnMap;
    const std::string titleLine = buildColumnMap(list, titles, separator, columnMap);
    const std::vector<std::string> titlePieces = splitTitles(titles);
    const int fields = static_cast<int>(columnMap.size());
    // Only empty titles get here, since a non-empty string always splits into at least one piece.
    if (fields < 1) {
        error = {ErrorKind::NoColumns, fileName, {}};
        return 0;
    }

    FileReplacement replacement(fileName);
    if (!replacement.create(error))
        return -1;
    errno = 0;
    std::FILE* file = platform::openFile(replacement.temporaryPath(), "wb");
    if (file == nullptr) {
        error = fileError(errno ? errno : EIO, fileName);
        return -1;
    }
    // A cell the format cannot hold, named where the user would look for it.
    const auto badCell = [&](int fileRow, std::size_t column, const std::string& problem) {
        error = {ErrorKind::BadCell, fileName,
                 cellText::place(fileRow, static_cast<int>(column)) + " " + problem};
    };

    // A spreadsheet program opens a .csv file by itself: a cell it would take for a formula
    // is written so that it shows as text.
    const bool csv =
        asciiLowercase(platform::utf8FromPath(platform::pathFromUtf8(fileName).extension())) ==
        ".csv";
    LegacyTextSink sink(file, fileName, writeTitles);
    bool ok = true;
    if (writeTitles) {
        for (std::size_t k = 0; ok && k < columnMap.size(); ++k) {
            const std::string title = k < titlePieces.size() ? titlePieces[k] : std::string();
            if (const std::string problem = cellText::problem(title, false); !problem.empty()) {
                badCell(0, k, problem);
                ok = false;
            }
        }
    }
    if (ok && writeTitles) {
        sink.beginLine();
        sink.buffer() += titleLine;
        ok = sink.endLine(error);
    }
    // A field with no matching column still gets its separator, so every line has the same number
    // of fields; the file row given for a bad cell counts the title line.
    for (int r = 1; ok && r <= rows; ++r) {
        sink.beginLine();
        std::string& line = sink.buffer();
        for (std::size_t k = 0; ok && k < columnMap.size(); ++k) {
            if (columnMap[k] >= 0) {
                const std::string text = list.cellText(r - 1, columnMap[k]);
                std::string problem = cellText::problem(text, false);
                if (problem.empty())
                    problem = cellText::textListProblem(text, separator);
                if (!problem.empty()) {
                    badCell(r - 1 + (writeTitles ? 1 : 0), k, problem);
                    ok = false;
                }
                line += csv ? cellText::guardedCsvCell(text) : text;
            }
            line += separator;
        }
        if (!ok)
            break;
        // Progress is reported once the row is built, before it may be flushed.
        if (progress)
            progress(rows, r);
        ok = sink.endLine(error);
    }
    // Writes the last, partial chunk.
    if (ok)
        ok = sink.flush(error);
    // closeWritten closes the file either way; its error is kept only when nothing failed before
    // it.
    Error closeError;
    if (!closeWritten(file, fileName, closeError) && ok) {
        error = std::move(closeError);
        ok = false;
    }
    // Without a commit the FileReplacement destructor removes the temporary file, and commit
    // removes it itself when the rename fails.
    if (!ok || !replacement.commit(error))
        return -1;
    return fields;
}

} // namespace corvanta
