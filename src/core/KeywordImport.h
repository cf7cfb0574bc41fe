#pragma once

// Keyword files: one keyword per line, appended to the results table.

#include "core/RowRecord.h"
#include "util/Error.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

class ResultsTable;
class RunEventListener;

// The largest keyword file read: far larger than any list of keywords.
inline constexpr std::size_t kMaxKeywordFileBytes = std::size_t{128} << 20;
// The longest keyword: what a workbook cell holds, in UTF-16 code units.
inline constexpr std::size_t kMaxKeywordUnits = 32767;

enum class KeywordEncoding { Utf8Bom, Utf16LeBom, Utf16BeBom, Utf16Le, Utf16Be, Utf8, Legacy };
// How a keyword file's bytes are read: by a byte-order mark; UTF-16 without one by its NUL
// bytes all on one side of the code units; UTF-8 when the bytes are valid UTF-8; else the
// legacy code page (GB18030).
KeywordEncoding keywordEncoding(std::string_view bytes);
// The encoding as the batch mode and its summary name it: "UTF-8" (with or without a
// byte-order mark), "UTF-16LE", "UTF-16BE" or "GB18030".
const char* keywordEncodingName(KeywordEncoding encoding);

// Why a keyword file's bytes cannot be read as one encoding: LineNotUtf8, naming the first
// line that is not valid UTF-8, when the lines that hold other than ASCII are mostly valid
// UTF-8 (a line of another encoding pasted into a UTF-8 file: reading the whole file in the
// legacy code page would garble every keyword). A file whose lines are mostly not UTF-8 is
// read in the legacy code page, as keywordEncoding says. No error otherwise; `subject` is
// left empty.
Error keywordEncodingProblem(std::string_view bytes);

// The text of a keyword file's bytes as UTF-8, read as keywordEncoding says. Bytes that do
// not fit become U+FFFD; control characters are kept (see keywordTextProblem).
std::string decodeKeywordText(std::string_view bytes);

// Why a decoded text is no list of keywords, with its line: ControlCharacter for a control
// character other than tab and the line ends (an end-of-file mark 0x1A as the last
// character aside; `detail` its code, "0x00"), KeywordTooLong for a keyword longer than
// kMaxKeywordUnits. No error when it is one; `subject` is left empty.
Error keywordTextProblem(std::string_view text);

// Why one keyword, however it came (a list's cell, a JSON line), cannot be asked for and
// written: ControlCharacter for a control character other than tab (line breaks and NUL
// included: they would forge rows of a text list, or cut the keyword short; `detail` its
// code), KeywordTooLong beyond kMaxKeywordUnits. No error when it can; `subject` and `line`
// are left for the caller.
Error keywordProblem(std::string_view keyword);

// The lines of a text: split at CR LF, LF or a lone CR. Empty lines count; the text after
// the last line end counts only when it is not empty, and an empty text has no lines.
std::vector<std::string> splitKeywordLines(std::string_view text);

// A keyword as it is asked for: the line without the spaces, tabs and ideographic spaces
// (U+3000) at its ends.
std::string trimmedKeyword(std::string_view line);

// The keywords of a file's lines: each trimmed, blank ones left out.
std::vector<std::string> keywordsOfLines(const std::vector<std::string>& lines);

// A list of keywords as a file holds it: plain keywords, or a list the program exported,
// read back with its figures and marks as a requery reads it.
struct KeywordList {
    std::vector<std::string> keywords;  // trimmed, none empty, in the file's order
    std::optional<LoadedList> exported; // the program's own list, when the file is one
    // How the file was read: a text file's encoding (keywordEncodingName), or "xlsx" or "xls"
    // for a workbook, which holds its own text encoding.
    std::string encoding;
};

// The titles that name a spreadsheet's keyword column (compared trimmed, in any letter
// case), and a worksheet's name that holds the keywords.
bool isKeywordColumnTitle(std::string_view title);
bool isKeywordSheetName(std::string_view name);

// Reads a list of keywords from a file, by what it holds rather than its name:
// - an .xlsx or .xls workbook: the sheet named like 关键词 (see isKeywordSheetName), else
//   the first one; in it the column whose title in the first row names keywords (that row
//   is then no keyword), else the leftmost column that holds anything;
// - comma-, semicolon- or tab-separated text, for a .csv file: as spreadsheet programs
//   write it (quotes as RFC 4180 has them, a first line "sep=;" honoured), the separator
//   the one the first line holds most of, and its keyword column chosen as in a workbook;
// - the program's own .txt/.csv/.xls/.xlsx exports (every line ending in "|", or a
//   workbook with the list's titles): `exported` holds their rows, as loadList reads them;
// - any other text file: one keyword per line.
// Text in UTF-8 (with or without a byte-order mark), UTF-16 or GB18030, as keywordEncoding
// says. Cells are trimmed as trimmedKeyword does; empty ones are skipped; numbers read as a
// spreadsheet shows them ("12306"). Nothing, with the error (the file as its subject), when
// the file cannot be read or is too large, or a keyword cannot be asked for (keywordProblem,
// `line` its row as a spreadsheet counts them, `sheet` its worksheet).
std::optional<KeywordList> readKeywordList(const std::string& path, Error& error);

struct ImportResult {
    bool ok = false;
    int rows = 0;         // rows appended
    Error error;          // why, when !ok: that of readKeywordList
    std::string encoding; // how the file was read (KeywordList::encoding)
};

// Reads the file as readKeywordList does and appends its rows (numbered on from the rows
// already in the table) in one step. A list the program exported adds its rows with their
// figures and marks when `keepFigures`, else its keywords alone. Adds nothing when the file
// cannot be read.
ImportResult importKeywords(const std::string& path, ResultsTable& table, bool keepFigures = false);

// Imports the files in order as importKeywords does (with their figures), on a thread of its
// own below normal priority, so that a long list never holds up a window; a file that cannot
// be read is told to `listener` as an ImportFailedEvent. `underWay` counts the imports going:
// one more from this call until the last file is read. The thread keeps what it is given
// alive and needs nothing else of its caller.
void startDetachedImport(std::vector<std::string> paths, std::shared_ptr<ResultsTable> table,
                         std::shared_ptr<RunEventListener> listener,
                         std::shared_ptr<std::atomic<int>> underWay);

} // namespace corvanta
