#pragma once

// What the workbook readers hand over: the cells of each worksheet as they were found, and
// the one way they turn numbers and UTF-16 into text. Internal to the list reader.

#include "export/ListReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::listread {

// The readers' cells and sheets are those readWorkbookSheets hands out.
using Cell = WorkbookCell;
using Sheet = WorkbookSheetCells;

// Bytes the list read from one file may take at most: a damaged or hostile file fails
// before it makes the reader hold more. The largest list the program writes (a million rows
// of four cells) takes about two thirds of it.
inline constexpr std::size_t maxListBytes = std::size_t{256} << 20;

// Bytes of cell text a list may hold at most, counted before any text is copied: a workbook
// can name one long shared text from every cell, and each copy of the list (the reader's,
// the results table's, the file written) holds all of it again. The largest list the
// program writes holds about 30 MiB.
inline constexpr std::size_t maxListTextBytes = std::size_t{64} << 20;

// Counts the memory that the read cells take, and their text on its own; false once either
// total would pass its limit.
class Budget {
public:
    explicit Budget(std::size_t limit = maxListBytes, std::size_t textLimit = maxListTextBytes)
        : limit_(limit), textLimit_(textLimit) {}

    // Asked now and then while cells are charged (every few thousand); once it says true,
    // every charge fails and cancelled() tells why. Empty: never.
    std::function<bool()> cancel;
    bool cancelled() const { return cancelled_; }

    // Charges cell text about to be copied.
    bool takeText(std::size_t bytes) {
        if (bytes > textLimit_ - textUsed_)
            return false;
        textUsed_ += bytes;
        return take(bytes);
    }

    bool take(std::size_t bytes) {
        if (cancel && (++charges_ % 1024 == 0 || cancelled_))
            cancelled_ = cancelled_ || cancel();
        if (cancelled_ || bytes > limit_ - used_)
            return false;
        used_ += bytes;
        return true;
    }
    // Charges a cell about to be added to a sheet.
    bool takeCell(std::size_t textBytes) { return takeText(textBytes) && take(sizeof(Cell)); }

private:
    std::size_t limit_;
    std::size_t used_ = 0;
    std::size_t textLimit_;
    std::size_t textUsed_ = 0;
    std::size_t charges_ = 0;
    bool cancelled_ = false;
};

inline constexpr const char* tooLarge =
    "it holds more than a list can (over 64 MiB of cell text or 256 MiB of cells)";

// A cell's number as a spreadsheet program shows it in the General format: integers without
// a decimal part ("1234"), other values with at most 15 significant digits ("0.3", "1e+20").
// Independent of the locale.
std::string numberText(double value);

// Whether a number format shows a cell's value as a date (perhaps with a time of day), by the
// format's id and, when the workbook defines the format itself, its code ("yyyy-mm-dd").
// Built-in ids 14-17 and 22, and the dates of the Chinese and Japanese built-ins (27-31,
// 36, 50-54, 57, 58), are dates; formats that show only a time of day are not.
bool isDateFormat(std::uint32_t id, const std::string* code);

// A number cell shown in a date format as "YYYY-MM-DD", with " HH:MM:SS" when the value has
// a time of day (to the second), in the workbook's date system (counted from 1904-01-01 when
// `from1904`, else from 1900 as spreadsheets count it, 29 February 1900 included). A value
// no date stands for (negative, beyond 9999) reads as numberText does.
std::string dateCellText(double value, bool from1904);

// A text cell of the "d" kind (an ISO 8601 date, "2024-01-05T00:00:00") the way
// dateCellText writes a date; any other text as it is.
std::string isoDateText(const std::string& text);

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
void appendUtf8(std::u16string_view units, std::string& out);

// Turns the sheets into the list's titles and rows (see readExportedList). False with a
// reason sentence when the list would not fit the budget.
bool assembleList(std::vector<Sheet>& sheets, Budget& budget, ReadList& list, std::string& reason);

} // namespace corvanta::listread
