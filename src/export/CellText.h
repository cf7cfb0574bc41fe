#pragma once

// The one rule every export writer applies to a cell's text, and the one way they name a
// cell in what they report: as the user finds it in the written file.

#include "util/Utf8.h"

#include <string>
#include <string_view>

namespace corvanta::cellText {

// What a workbook cell holds at most, in UTF-16 units as spreadsheet programs count.
inline constexpr std::size_t maxWorkbookUnits = 32767;

// "Cell B3" for the 0-based row and column; "Cell B3 of sheet "Sheet2"" when a sheet is named.
inline std::string place(int row, int column, std::string_view sheet = {}) {
    std::string letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    std::string name = "Cell " + letters + std::to_string(row + 1);
    if (!sheet.empty())
        name += " of sheet \"" + std::string(sheet) + "\"";
    return name;
}

// Why a text cannot be written, to follow its place ("Cell B3 holds ..."), or empty when it
// can. Text that is not valid UTF-8 or holds a NUL is refused by every writer, an over-long
// one only by the workbook writers.
inline std::string problem(std::string_view text, bool workbook) {
    if (!utf8::isValid(text))
        return "holds text that is not valid UTF-8.";
    // Text ends at a NUL wherever the program reads text; a writer would cut it there.
    if (text.find('\0') != std::string_view::npos)
        return "holds a NUL character, where the text would be cut short.";
    if (workbook && text.size() > maxWorkbookUnits && utf8::utf16Length(text) > maxWorkbookUnits)
        return "holds more than 32,767 characters, more than a workbook cell can hold.";
    return {};
}

// Why a text cannot be a cell of a text list whose fields are followed by `separator`, or
// empty when it can: nothing is quoted there, so a line break (or another control character
// but tab) would start a row of its own, and the separator would split the row.
inline std::string textListProblem(std::string_view text, std::string_view separator) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            return "holds a line break or another control character, which would start a row "
                   "of its own in a text list.";
    if (!separator.empty() && text.find(separator) != std::string_view::npos)
        return "holds the separator \"" + std::string(separator) +
               "\", which would split its row in a text list: save the list as .xlsx instead.";
    return {};
}

// Whether a spreadsheet program opening a .csv file would take the text for a formula: it
// starts with = + - or @ and is not a plain number such as "-12" or "+3.5%".
inline bool looksLikeFormula(std::string_view text) {
    if (text.empty() || std::string_view("=+-@").find(text.front()) == std::string_view::npos)
        return false;
    if (text.front() == '=' || text.front() == '@')
        return true;
    std::string_view rest = text.substr(1);
    if (rest.ends_with('%'))
        rest.remove_suffix(1);
    bool digit = false;
    for (const char c : rest) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '.' && c != ',')
            return true;
    }
    return !digit;
}

// A .csv cell as written: a text a spreadsheet would take for a formula gets a leading "'",
// which makes it show as text, and so does a text that starts with "'" before such a
// character (or before another "'"), so that unguardedCsvCell gives every text back as it was.
inline std::string guardedCsvCell(std::string_view text) {
    const bool quoteFirst = looksLikeFormula(text) ||
                            (text.size() >= 2 && text.front() == '\'' &&
                             std::string_view("=+-@'").find(text[1]) != std::string_view::npos);
    return quoteFirst ? "'" + std::string(text) : std::string(text);
}

// The text of a .csv cell that guardedCsvCell wrote.
inline std::string unguardedCsvCell(std::string_view cell) {
    if (cell.size() >= 2 && cell.front() == '\'' &&
        std::string_view("=+-@'").find(cell[1]) != std::string_view::npos)
        cell.remove_prefix(1);
    return std::string(cell);
}

} // namespace corvanta::cellText
