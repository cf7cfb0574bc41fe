#include "export/read/SheetCells.h"

#include "util/Utf8.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace corvanta::listread {

namespace {

void appendCodePoint(std::uint32_t code, std::string& out) {
    utf8::appendCodePoint(out, static_cast<char32_t>(code));
}

bool isHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The cells of one row between `begin` and `end` (sorted by column) as a row of text at
// least `width` wide.
std::vector<std::string> rowText(std::vector<Cell>::iterator begin, std::vector<Cell>::iterator end,
                                 std::size_t width) {
    const std::size_t columns = std::max<std::size_t>(width, (end - 1)->column + std::size_t{1});
    std::vector<std::string> row(columns);
    for (auto cell = begin; cell != end; ++cell)
        row[cell->column] = std::move(cell->text);
    return row;
}

bool sameTitles(std::vector<std::string> row, const std::vector<std::string>& titles) {
    while (!row.empty() && row.back().empty())
        row.pop_back();
    return row == titles;
}

} // namespace

std::string numberText(double value) {
    if (!std::isfinite(value))
        return "#NUM!";
    if (value == 0)
        return "0"; // also for -0
    char buffer[64];
    std::to_chars_result result;
    if (std::trunc(value) == value && std::fabs(value) < 1e15)
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    else
        result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

bool isDateFormat(std::uint32_t id, const std::string* code) {
    if (code == nullptr) {
        return (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || id == 36 ||
               (id >= 50 && id <= 54) || id == 57 || id == 58;
    }
    // The letters that are placeholders: not in quotes, not escaped, not the character a
    // "_" or "*" pads with, not in brackets (colours, conditions, locales; [h] and the
    // like are elapsed times, not dates).
    bool year = false;
    bool month = false; // or minutes, which "m" also stands for beside hours and seconds
    bool day = false;
    bool time = false;
    for (std::size_t i = 0; i < code->size(); ++i) {
        const char c = (*code)[i];
        if (c == '"') {
            const std::size_t close = code->find('"', i + 1);
            i = close == std::string::npos ? code->size() : close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const std::size_t close = code->find(']', i + 1);
            i = close == std::string::npos ? code->size() : close;
        } else if (c == ';') {
            break; // the format of positive numbers tells; dates are never negative
        } else {
            switch (c) {
            case 'y':
            case 'Y':
                year = true;
                break;
            case 'm':
            case 'M':
                month = true;
                break;
            case 'd':
            case 'D':
                day = true;
                break;
            case 'h':
            case 'H':
            case 's':
            case 'S':
                time = true;
                break;
            default:
                break;
            }
        }
    }
    return year || day || (month && !time);
}

std::string dateCellText(double value, bool from1904) {
    using namespace std::chrono;
    // Seconds, rounded, so that 23:59:59.6 is the next day's midnight.
    const double seconds = std::round(value * 86400);
    const double lastDay = from1904 ? 2957003 : 2958465; // 9999-12-31
    if (!std::isfinite(value) || seconds < (from1904 ? 0 : 86400) ||
        seconds >= (lastDay + 1) * 86400)
        return numberText(value);
    const auto total = static_cast<long long>(seconds);
    const long long serial = total / 86400;
    const long long inDay = total % 86400;
    char buffer[32];
    int length = 0;
    if (!from1904 && serial == 60) {
        length = std::snprintf(buffer, sizeof buffer, "1900-02-29"); // as spreadsheets show it
    } else {
        // Serials below 60 count from 1899-12-31; above it, past the day that never was.
        const sys_days base = from1904 ? sys_days(year(1904) / January / 1)
                                       : sys_days(year(1899) / December / (serial < 60 ? 31 : 30));
        const year_month_day date{base + days(serial)};
        length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", int(date.year()),
                               unsigned(date.month()), unsigned(date.day()));
    }
    std::string text(buffer, static_cast<std::size_t>(length));
    if (inDay != 0) {
        length = std::snprintf(buffer, sizeof buffer, " %02lld:%02lld:%02lld", inDay / 3600,
                               inDay / 60 % 60, inDay % 60);
        text.append(buffer, static_cast<std::size_t>(length));
    }
    return text;
}

std::string isoDateText(const std::string& text) {
    const auto digits = [&](std::size_t from, std::size_t count) {
        return text.size() >= from + count &&
               std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(from + count),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(0, 4) || text.size() < 10 || text[4] != '-' || !digits(5, 2) || text[7] != '-' ||
        !digits(8, 2))
        return text;
    std::string date = text.substr(0, 10);
    if (text.size() == 10)
        return date;
    if (text[10] != 'T' || !digits(11, 2) || text.size() < 19 || text[13] != ':' ||
        !digits(14, 2) || text[16] != ':' || !digits(17, 2))
        return text;
    const std::string time = text.substr(11, 8);
    return time == "00:00:00" ? date : date + " " + time;
}

void appendUtf8(std::u16string_view units, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (isHigh(unit) && i + 1 < units.size() && isLow(units[i + 1])) {
            appendCodePoint(0x10000 + ((std::uint32_t{unit} - 0xD800) << 10) +
                                (std::uint32_t{units[i + 1]} - 0xDC00),
                            out);
            ++i;
        } else if (isHigh(unit) || isLow(unit)) {
            appendCodePoint(0xFFFD, out);
        } else {
            appendCodePoint(unit, out);
        }
    }
}

bool assembleList(std::vector<Sheet>& sheets, Budget& budget, ReadList& list, std::string& reason) {
    bool haveTitles = false;
    bool first = true;
    for (Sheet& sheet : sheets) {
        // The query's settings, kept in a sheet of their own after the list's.
        const bool conditions = !first && sheet.name == kSettingsSheet;
        first = false;
        std::vector<Cell>& cells = sheet.cells;
        // Row by row, left to right; of two cells at one place the later one wins.
        const auto before = [](const Cell& a, const Cell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        };
        if (!std::is_sorted(cells.begin(), cells.end(), before)) // as written, mostly
            std::stable_sort(cells.begin(), cells.end(), before);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (kept > 0 && cells[kept - 1].row == cells[i].row &&
                cells[kept - 1].column == cells[i].column)
                cells[kept - 1] = std::move(cells[i]);
            else if (kept++ != i)
                cells[kept - 1] = std::move(cells[i]);
        }
        cells.resize(kept);

        bool firstRow = true;
        for (auto begin = cells.begin(); begin != cells.end();) {
            auto end = begin;
            while (end != cells.end() && end->row == begin->row)
                ++end;
            // The empty strings that pad a row count like cells do.
            const std::size_t width =
                std::max<std::size_t>(list.titles.size(), (end - 1)->column + std::size_t{1});
            if (!budget.take(width * sizeof(std::string))) {
                reason = tooLarge;
                return false;
            }
            std::vector<std::string> row =
                rowText(begin, end, conditions ? std::size_t{2} : list.titles.size());
            begin = end;
            if (conditions) {
                if (!firstRow)
                    list.conditions.emplace_back(std::move(row[0]), std::move(row[1]));
                list.hasConditions = true;
            } else if (firstRow && !haveTitles) {
                while (!row.empty() && row.back().empty())
                    row.pop_back();
                list.titles = std::move(row);
                haveTitles = true;
            } else if (!(firstRow && sameTitles(row, list.titles))) {
                list.rows.push_back(std::move(row));
            }
            firstRow = false;
        }
        Sheet().cells.swap(cells); // the texts moved on; free the rest now
    }
    return true;
}

} // namespace corvanta::listread
