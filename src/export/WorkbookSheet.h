#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// The name of the worksheet that keeps, after the list's sheets, the settings the list's
// figures were fetched with: a title row, then one row per setting (name, value).
inline constexpr const char* kSettingsSheet = "查询条件";

// One worksheet as the workbook writers see it: a formatted title row (when titles is not
// empty) followed by rowCount rows whose text cells come from `cell`, read row by row so
// that a writer can stream them without holding the sheet in memory.
struct WorkbookSheet {
    std::string name;
    std::vector<std::string> titles;
    int rowCount = 0;
    int columnCount = 0;
    std::function<std::string(int row, int column)> cell; // zero-based, titles excluded
    // Columns whose whole-number texts are written as numbers, so that a spreadsheet can sum
    // and sort them; other texts in them (failure marks) stay text. Absent: none.
    std::vector<bool> numberColumns;

    // Columns whose "YYYY-MM-DD" texts are written as dates (a day number in a yyyy-mm-dd
    // format), so that a spreadsheet can sort and filter them as dates; other texts in them
    // stay text. Absent: none.
    std::vector<bool> dateColumns;

    // The day number a cell of `column` holding `text` is written as; nothing otherwise.
    std::optional<double> dateCell(int column, const std::string& text) const {
        if (column < 0 || static_cast<std::size_t>(column) >= dateColumns.size() ||
            !dateColumns[static_cast<std::size_t>(column)])
            return std::nullopt;
        return daySerial(text);
    }
    // The day number spreadsheets store for the date "YYYY-MM-DD" (days since 1899-12-30 in
    // the 1900 date system); nothing for another text or for a day before 1900-03-01, where
    // that system counts a 29 February 1900 that never was.
    static std::optional<double> daySerial(const std::string& text) {
        if (text.size() != 10 || text[4] != '-' || text[7] != '-')
            return std::nullopt;
        int parts[3] = {0, 0, 0};
        for (std::size_t i = 0, part = 0; i < text.size(); ++i) {
            if (i == 4 || i == 7) {
                ++part;
                continue;
            }
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            parts[part] = parts[part] * 10 + (text[i] - '0');
        }
        using namespace std::chrono;
        const year_month_day day{year(parts[0]), month(static_cast<unsigned>(parts[1])),
                                 std::chrono::day(static_cast<unsigned>(parts[2]))};
        if (!day.ok() || day < year_month_day{year(1900), March, std::chrono::day(1)})
            return std::nullopt;
        return static_cast<double>(
            (sys_days(day) - sys_days(year_month_day{year(1899), December, std::chrono::day(30)}))
                .count());
    }

    // The number a cell of `column` holding `text` is written as; nothing for a text cell.
    std::optional<double> numberCell(int column, const std::string& text) const {
        if (column < 0 || static_cast<std::size_t>(column) >= numberColumns.size() ||
            !numberColumns[static_cast<std::size_t>(column)])
            return std::nullopt;
        return wholeNumber(text);
    }
    // A whole number of at most 15 digits (which a double holds exactly), no sign but "-",
    // no leading zero; nothing for anything else.
    static std::optional<double> wholeNumber(const std::string& text) {
        const std::size_t digits = text.starts_with('-') ? 1 : 0;
        if (text.size() == digits || text.size() - digits > 15 ||
            (text[digits] == '0' && text.size() > digits + 1) || text == "-0")
            return std::nullopt;
        double value = 0;
        for (std::size_t i = digits; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return digits ? -value : value;
    }
};

} // namespace corvanta
