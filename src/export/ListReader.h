#pragma once

#include "export/WorkbookSheet.h"
#include "util/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta {

// The rows of an exported list: titles (empty for .txt/.csv, which have none) and the text
// of each cell; for a workbook with a settings sheet, its settings as (name, value) pairs.
struct ReadList {
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> rows;
    bool hasConditions = false;
    std::vector<std::pair<std::string, std::string>> conditions;
    // How the file was read: "UTF-8" or "GB18030" for text, "xlsx" or "xls" for a workbook.
    std::string encoding;
};

// The largest file the reader takes in: several times the largest list the program writes.
inline constexpr std::size_t kMaxListFileBytes = std::size_t{128} << 20;

// Reads a .txt/.csv/.xls/.xlsx file (extension in any case) written by exportTable or
// re-saved by a spreadsheet program. False with the error (the file as its subject) when it
// cannot: NotAListFile for another extension, FileMissing, IsFolder, NoReadPermission or
// FileUnreadable, ListTooLarge beyond kMaxListFileBytes or the memory bound, NotAList for a
// damaged file or another kind of file (`detail` says what was found), ReadCancelled. `list`
// is left empty then.
//
// Text files: GB18030, or UTF-8 when the bytes are valid UTF-8 (with or without a byte-order
// mark); CR LF or LF line ends; every field followed by "|". A keyword may itself hold "|",
// so a line of more than four fields is read as keyword|PC|mobile|overall| from its end: the
// last three fields are the values and the fields before them, joined by "|" again, the
// keyword. A line of fewer fields gets empty cells up to four. Text files have no title line.
// In a .csv file a cell that starts with "'" before = + - @ or "'" loses that "'", which the
// writer put there to keep spreadsheet programs from taking it for a formula.
//
// With `textColumns`, text lines are read as that many columns from their end instead of
// four (the keyword first); 0 takes the fewest fields any line has, at least four, so that
// a list written with more columns (trends, columns a user added) is not taken apart
// wrongly. Workbooks ignore it.
//
// Workbooks (by their content, so an .xlsx saved under .xls reads too): every worksheet in
// order, but a sheet named kSettingsSheet after the first, which goes into
// `conditions`. The first row that holds text on the first sheet is the titles; on each later
// sheet that row is skipped when it equals them, and kept as a list row otherwise. Numbers
// read as text ("1234", not "1234.0"; at most 15 significant digits, as spreadsheet
// programs show them), booleans as "TRUE"/"FALSE", cells that were never written as "".
// Every row is at least as wide as the titles.
//
// In every format, rows in which no cell holds text (empty lines included) are skipped.
// Texts are UTF-8. A damaged file fails with NotAList; reading it never takes more than a
// bounded amount of memory (about 1 GiB for the largest lists).
//
// `cancelled`, when given, is asked now and then while the file is read (several times a
// second); once it says true the read ends with ReadCancelled.
bool readExportedList(const std::string& path, ReadList& list, Error& error,
                      const std::function<bool()>& cancelled = {});
bool readExportedList(const std::string& path, ReadList& list, Error& error,
                      std::size_t textColumns, const std::function<bool()>& cancelled = {});

// One cell of a worksheet as the workbook holds it, read as readExportedList reads cells.
struct WorkbookCell {
    std::uint32_t row = 0; // zero-based
    std::uint32_t column = 0;
    std::string text; // UTF-8, never empty
};

// One worksheet: its name and its cells in any order; of two cells at one place the later
// one counts.
struct WorkbookSheetCells {
    std::string name; // UTF-8, as the workbook names it
    std::vector<WorkbookCell> cells;
};

// Reads every worksheet of an .xls or .xlsx workbook held in `bytes` (by its content,
// whatever the file is called), in the workbook's order, for lists that are not the
// program's own (keyword lists kept in spreadsheets). False with the errors of
// readExportedList (`path` as their subject) when it cannot.
bool readWorkbookSheets(const std::string& path, std::string_view bytes,
                        std::vector<WorkbookSheetCells>& sheets, Error& error);

// Whether bytes begin as an .xlsx (a zip archive) or .xls (a compound file) workbook does.
bool looksLikeWorkbook(std::string_view bytes);

} // namespace corvanta
