/*
 * Converts rows between a ResultsTable, RowRecord values, JSON objects, and lists read back from
 * disk. A RowRecord holds the keyword, (title, text) cells in column order, and the last query's
 * state. recordOfRow and applyRecord move a record to and from the table, recordJson and
 * recordFromJson move it to and from one JSON object per line, and loadList builds records from a
 * .jsonl file or from a list read by readExportedList. The program's own columns are recognised by
 * fixed titles mapped to JSON keys, and any other title becomes a user column, capped at
 * kMaxUserColumns. Query conditions get the same two round trips: as name-value rows for a list's
 * settings sheet and as a JSON object.
 */
#include "core/RowRecord.h"

#include "core/KeywordImport.h"
#include "export/ListReader.h"
#include "query/FailureReason.h"
#include "query/IndexService.h"
#include "util/FileError.h"
#include "util/Platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace corvanta {

namespace {

// The JSON keys of the list's own columns, by title.
struct KeyedTitle {
    const char* title;
    const char* key;
};
// In the order pc, mobile, overall, which applyRecord relies on when it fills the outcome by
// index.
constexpr std::array<KeyedTitle, 3> kFigureKeys = {
    {{"PC指数", "pc"}, {"移动指数", "mobile"}, {"总指数", "overall"}}};
// In the order of ResultsTable's trend columns, so applyRecord's index i fills outcome.trends[i].
constexpr std::array<KeyedTitle, TrendColumnCount> kTrendKeys = {{{"总指数同比", "overall_yoy"},
                                                                  {"总指数环比", "overall_qoq"},
                                                                  {"PC同比", "pc_yoy"},
                                                                  {"PC环比", "pc_qoq"},
                                                                  {"移动同比", "mobile_yoy"},
                                                                  {"移动环比", "mobile_qoq"}}};
constexpr const char* kKeywordTitle = "关键词";

// Returns null for the keyword title and for any user title, which is how callers tell user
// columns apart.
const char* keyOfTitle(const std::string& title) {
    for (const auto& known : kFigureKeys)
        if (title == known.title)
            return known.key;
    for (const auto& known : kTrendKeys)
        if (title == known.title)
            return known.key;
    return nullptr;
}

// A record never queried is written with the NotQueried mark whatever its status field says; a
// success is written as the literal "ok".
std::string statusText(const RowRecord& record) {
    if (!record.queried)
        return statusMark(QueryStatus::NotQueried);
    return record.status == QueryStatus::Ok ? "ok" : statusMark(record.status);
}

// The loop starts at 1, so the status whose value is 0 is never looked up here; recordFromJson
// handles "ok" before calling this.
std::optional<QueryStatus> statusOfMark(const std::string& text) {
    for (int s = 1; s < kQueryStatusCount; ++s)
        if (text == statusMark(static_cast<QueryStatus>(s)))
            return static_cast<QueryStatus>(s);
    return std::nullopt;
}

// A figure as the service's answers give them: a whole number, perhaps signed (as
// wholeNumberText takes them).
bool isWholeNumber(const std::string& text) {
    // `digits` is the length of an optional sign. At least one and at most 18 digits are required,
    // so the value fits a 64-bit integer. For example, "-42" passes, while "", "+" and "1.5" fail.
    const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return text.size() > digits && text.size() - digits <= 18 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digits), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the figure columns of a row fit the outcome it claims: a success has its three
// averages as whole numbers and each trend empty or a whole number; a row the service does
// not index holds its mark or nothing there. Nothing when they fit, else the first column
// that does not, by its title.
std::optional<std::string> figureThatDoesNotFit(const RowRecord& record) {
    // For a success, the averages must be numbers and the trends numbers or empty. For any other
    // status, every figure must be empty or some status mark, not necessarily the record's own.
    const auto fits = [&](const std::string& text, bool average) {
        if (record.status == QueryStatus::Ok)
            return isWholeNumber(text) || (!average && text.empty());
        return text.empty() || statusOfMark(text).has_value();
    };
    for (const auto& known : kFigureKeys) {
        const std::string* text = record.cell(known.title);
        // A missing average counts as empty, so a success lacking one does not fit, while a
        // failure lacking one does.
        if (!fits(text != nullptr ? *text : std::string(), true))
            return known.title;
    }
    for (const auto& known : kTrendKeys) {
        const std::string* text = record.cell(known.title);
        // Absent trend cells are skipped, since a list without trend columns has none.
        if (text != nullptr && !fits(*text, false))
            return known.title;
    }
    return std::nullopt;
}

// A row's state as its value cells show it in a list read back: a mark is the failure it
// names, three whole numbers (and trends that are numbers or empty) a success, anything
// else a row never queried, which a requery asks again.
void stateFromCells(RowRecord& record) {
    std::array<const std::string*, 3> values{};
    for (std::size_t i = 0; i < kFigureKeys.size(); ++i)
        values[i] = record.cell(kFigureKeys[i].title);
    for (const std::string* value : values) {
        if (value == nullptr)
            continue;
        // The first figure holding a mark decides the state. For example, PC "12" followed by a
        // mark in the mobile column gives that mark's status. Only NotIndexed gets a kept reason
        // text.
        if (const auto status = statusOfMark(*value)) {
            record.queried = true;
            record.status = *status;
            record.reason =
                *status == QueryStatus::NotIndexed ? keptReason(ErrorKind::NotIndexed) : "";
            return;
        }
    }
    // Otherwise the row counts as a success only when every figure fits; a row with a non-number
    // or an empty average stays unqueried, so asksAgain selects it.
    record.status = QueryStatus::Ok;
    record.queried = !figureThatDoesNotFit(record);
}

// A title for a user's column that no other column has: an empty one is named by its
// place, a "|" (which separates titles in an export) becomes "/", and a repeated one gets
// a number.
std::string userTitle(std::string title, std::size_t column,
                      const std::vector<std::string>& taken) {
    // An empty title at column index 4 is named after its place, 4 + 1. A title already used,
    // including the keyword and the program's titles, gets "(2)", "(3)" and so on until it is
    // free, so a user column never shadows a program column.
    std::replace(title.begin(), title.end(), '|', '/');
    if (title.empty())
        title = "列" + std::to_string(column + 1);
    const auto used = [&](const std::string& t) {
        return t == kKeywordTitle || keyOfTitle(t) != nullptr ||
               std::find(taken.begin(), taken.end(), t) != taken.end();
    };
    std::string unique = title;
    for (int n = 2; used(unique); ++n)
        unique = title + "(" + std::to_string(n) + ")";
    return unique;
}

// Appends to `bytes` in 64 KiB reads. It fails with ListTooLarge once the total would pass 512
// MiB, and with FileUnreadable on a read error. errno is cleared first so that a failed open
// without errno reports EIO. The file is closed on every path after it opens.
bool readWholeFile(const std::string& path, std::string& bytes, Error& error) {
    constexpr std::size_t kMaxBytes = std::size_t{512} << 20;
    errno = 0;
    std::FILE* file = platform::openFile(path, "rb");
    if (file == nullptr) {
        error = readError(errno != 0 ? errno : EIO, path);
        return false;
    }
    char buffer[64 * 1024];
    bool ok = true;
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        if (bytes.size() + count > kMaxBytes) {
            error = {ErrorKind::ListTooLarge, path, "it is larger than 512 MiB"};
            ok = false;
            break;
        }
        bytes.append(buffer, count);
    }
    if (ok && std::ferror(file) != 0) {
        error = {ErrorKind::FileUnreadable, path, "it could not be read to its end"};
        ok = false;
    }
    std::fclose(file);
    return ok;
}

// Blank lines, made only of spaces, tabs or CR, are skipped but still counted, so an error's line
// number matches the file. The first bad line ends the load with its 1-based number and the path.
std::optional<LoadedList> loadJsonLines(const std::string& path, Error& error) {
    std::string bytes;
    if (!readWholeFile(path, bytes, error))
        return std::nullopt;
    LoadedList loaded;
    loaded.encoding = "UTF-8";
    int number = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string_view line(bytes.data() + start, end - start);
        start = end + 1;
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        // Parsing with exceptions off turns an invalid line into a discarded value instead of a
        // throw.
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        std::optional<RowRecord> record;
        if (!object.is_discarded())
            record = recordFromJson(object, error);
        else
            error = {ErrorKind::BadRecord, {}, "it is not JSON"};
        if (record) {
            // Overwrites `error` with keywordProblem's result; an Error that tests false means the
            // keyword is acceptable.
            error = keywordProblem(record->keyword);
            if (error)
                record.reset();
        }
        if (!record) {
            error.subject = path;
            error.line = number;
            return std::nullopt;
        }
        // Checking the first trend key is enough, because recordFromJson adds all six trend cells
        // or none.
        if (record->cell(kTrendKeys[0].title) != nullptr)
            loaded.trends = true;
        // User titles are gathered across all records in first-seen order, skipping program titles
        // and titles already seen.
        for (const auto& [title, text] : record->cells) {
            if (keyOfTitle(title) != nullptr ||
                std::find(loaded.userTitles.begin(), loaded.userTitles.end(), title) !=
                    loaded.userTitles.end())
                continue;
            if (loaded.userTitles.size() == kMaxUserColumns) {
                error = {ErrorKind::NotAList, path,
                         "it has more than " + std::to_string(kMaxUserColumns) +
                             " columns besides the program's (line " + std::to_string(number) +
                             ")"};
                return std::nullopt;
            }
            loaded.userTitles.push_back(title);
        }
        loaded.records.push_back(std::move(*record));
    }
    return loaded;
}

} // namespace

// Returns the first match, or null when absent, which callers treat as an empty cell.
const std::string* RowRecord::cell(const std::string& title) const {
    for (const auto& [name, text] : cells)
        if (name == title)
            return &text;
    return nullptr;
}

// Success and NotIndexed are final; a row never queried, or one that failed any other way, is
// asked again.
bool asksAgain(const RowState& state) {
    return !state.queried ||
           (state.status != QueryStatus::Ok && state.status != QueryStatus::NotIndexed);
}

// Each call locks on its own, so this is not a single snapshot; it relies on rows only being
// appended during a run, which keeps every gathered index valid.
std::vector<int> rowsToAskAgain(const ResultsTable& table) {
    std::vector<int> rows;
    for (int row = 0; row < table.rowCount(); ++row)
        if (asksAgain(table.rowState(row)))
            rows.push_back(row);
    return rows;
}

// Cells start at PcColumn, so the number column is left out and the keyword is held apart. The
// trend and user columns of this table follow under their titles.
RowRecord recordOfRow(const ResultsTable& table, int row) {
    RowRecord record;
    record.keyword = table.cellText(row, KeywordColumn);
    for (int column = PcColumn; column < table.listColumnCount(); ++column)
        record.cells.emplace_back(table.columnTitle(column), table.cellText(row, column));
    const RowState state = table.rowState(row);
    record.queried = state.queried;
    record.status = state.status;
    record.reason = state.reason;
    return record;
}

// The keyword is written first. A queried record then goes through setOutcome, which also sets the
// row's state, with missing figure titles read as empty. In the cell loop, a queried record writes
// only its user columns, since the figures came with the outcome, while an unqueried one writes
// every titled column from PcColumn on as plain text. Titles the table lacks give -1 and are
// skipped.
void applyRecord(ResultsTable& table, int row, const RowRecord& record) {
    table.setCellText(row, KeywordColumn, record.keyword);
    if (record.queried) {
        QueryOutcome outcome;
        outcome.status = record.status;
        outcome.reason = record.reason;
        const auto text = [&](const char* title) {
            const std::string* cell = record.cell(title);
            return cell != nullptr ? *cell : std::string();
        };
        outcome.pc = text(kFigureKeys[0].title);
        outcome.mobile = text(kFigureKeys[1].title);
        outcome.overall = text(kFigureKeys[2].title);
        for (std::size_t i = 0; i < kTrendKeys.size(); ++i)
            outcome.trends[i] = text(kTrendKeys[i].title);
        table.setOutcome(row, outcome);
    }
    for (const auto& [title, text] : record.cells) {
        const int column = table.columnOf(title);
        if (column >= PcColumn && (!record.queried || column >= table.firstUserColumn()))
            table.setCellText(row, column, text);
    }
}

// A non-empty `from` marks a date range. Ranges compare from and to, and day counts compare days.
// Only the first difference is reported, checked in the order period, area, trends.
std::optional<ConditionField> firstDifference(const QueryConditions& saved,
                                              const QueryConditions& now) {
    const bool savedRange = !saved.from.empty();
    const bool nowRange = !now.from.empty();
    if (savedRange != nowRange || (savedRange && (saved.from != now.from || saved.to != now.to)) ||
        (!savedRange && saved.days != now.days))
        return ConditionField::Period;
    if (saved.area != now.area)
        return ConditionField::Area;
    if (saved.trends != now.trends)
        return ConditionField::Trends;
    return std::nullopt;
}

namespace {
constexpr const char* kDaysRow = "天数";
constexpr const char* kFromRow = "开始日期";
constexpr const char* kToRow = "结束日期";
constexpr const char* kAreaRow = "地区代码";
constexpr const char* kTrendsRow = "同比环比";

// The cap of nine digits keeps stoi from overflowing. For example, "30" gives 30, while "", "-1"
// and "1234567890" give nothing.
std::optional<int> conditionNumber(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(text);
}
} // namespace

// A period is written as a day count or as a from and to pair, never both, followed by area and
// the trends flag.
std::vector<std::pair<std::string, std::string>> conditionRows(const QueryConditions& conditions) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (conditions.from.empty()) {
        rows.emplace_back(kDaysRow, std::to_string(conditions.days));
    } else {
        rows.emplace_back(kFromRow, conditions.from);
        rows.emplace_back(kToRow, conditions.to);
    }
    rows.emplace_back(kAreaRow, std::to_string(conditions.area));
    rows.emplace_back(kTrendsRow, conditions.trends ? "是" : "否");
    return rows;
}

// Unknown names are ignored, and a repeated name keeps its last value. Dates must pass parseDate.
std::optional<QueryConditions>
conditionsFromRows(const std::vector<std::pair<std::string, std::string>>& rows) {
    QueryConditions conditions;
    bool days = false, area = false, trends = false;
    for (const auto& [name, value] : rows) {
        if (name == kDaysRow) {
            const auto number = conditionNumber(value);
            if (!number)
                return std::nullopt;
            conditions.days = *number;
            days = true;
        } else if (name == kFromRow || name == kToRow) {
            if (!parseDate(value))
                return std::nullopt;
            (name == kFromRow ? conditions.from : conditions.to) = value;
        } else if (name == kAreaRow) {
            const auto number = conditionNumber(value);
            if (!number)
                return std::nullopt;
            conditions.area = *number;
            area = true;
        } else if (name == kTrendsRow) {
            if (value != "是" && value != "否")
                return std::nullopt;
            conditions.trends = value == "是";
            trends = true;
        }
    }
    // Exactly one period form is required: a day count together with a full range fails, and so
    // does neither. Area and trends must both be present. For example, days 30, area 0 and trends
    // yes is accepted.
    const bool range = !conditions.from.empty() && !conditions.to.empty();
    if (days == range || !area || !trends)
        return std::nullopt;
    return conditions;
}

// ordered_json keeps insertion order: keyword, the figure and trend keys in cell order, then
// "columns" (only when a user cell exists), status, and reason. An unqueried record is given the
// cancelled reason text instead of its own.
nlohmann::ordered_json recordJson(const RowRecord& record) {
    nlohmann::ordered_json object;
    object["keyword"] = record.keyword;
    nlohmann::ordered_json user = nlohmann::ordered_json::object();
    for (const auto& [title, text] : record.cells) {
        if (const char* key = keyOfTitle(title))
            object[key] = text;
        else
            user[title] = text;
    }
    if (!user.empty())
        object["columns"] = std::move(user);
    object["status"] = statusText(record);
    object["reason"] = record.queried ? record.reason : keptReason(ErrorKind::QueryCancelled);
    return object;
}

// `keyword` and `status` must be strings, while `reason` and the figures may be absent, and absent
// figures become empty cells. All six trends are read when the first trend key is present. A
// status is "ok" or a mark, and the NotQueried mark leaves the record unqueried.
std::optional<RowRecord> recordFromJson(const nlohmann::json& object, Error& error) {
    const auto bad = [&](std::string what) { error = {ErrorKind::BadRecord, {}, std::move(what)}; };
    if (!object.is_object()) {
        bad("is not a JSON object");
        return std::nullopt;
    }
    const auto text = [&](const char* key, std::string& out, bool required) {
        const auto found = object.find(key);
        if (found == object.end()) {
            if (required)
                bad(std::string("has no \"") + key + "\"");
            return !required;
        }
        if (!found->is_string()) {
            bad(std::string("has a \"") + key + "\" that is not a text");
            return false;
        }
        out = found->get<std::string>();
        return true;
    };
    RowRecord record;
    std::string status;
    if (!text("keyword", record.keyword, true) || !text("status", status, true) ||
        !text("reason", record.reason, false))
        return std::nullopt;
    for (const auto& known : kFigureKeys) {
        std::string value;
        if (!text(known.key, value, false))
            return std::nullopt;
        record.cells.emplace_back(known.title, value);
    }
    if (object.contains(kTrendKeys[0].key)) {
        for (const auto& known : kTrendKeys) {
            std::string value;
            if (!text(known.key, value, false))
                return std::nullopt;
            record.cells.emplace_back(known.title, value);
        }
    }
    if (const auto user = object.find("columns"); user != object.end()) {
        if (!user->is_object()) {
            bad("has \"columns\" that are not an object");
            return std::nullopt;
        }
        for (const auto& [title, value] : user->items()) {
            if (!value.is_string()) {
                bad("has a column \"" + title + "\" that is not a text");
                return std::nullopt;
            }
            record.cells.emplace_back(title, value.get<std::string>());
        }
    }
    record.queried = true;
    if (status == "ok") {
        record.status = QueryStatus::Ok;
    } else if (const auto marked = statusOfMark(status)) {
        record.status = *marked;
    } else {
        bad("has an unknown \"status\"");
        return std::nullopt;
    }
    if (record.status == QueryStatus::NotQueried)
        record.queried = false;
    // A row restored as it stands must hold what its status says: never a success whose
    // figures are not numbers.
    if (record.queried &&
        (record.status == QueryStatus::Ok || record.status == QueryStatus::NotIndexed)) {
        if (const auto title = figureThatDoesNotFit(record)) {
            // Never null, because figureThatDoesNotFit returns only titles from the two key
            // tables.
            const char* key = keyOfTitle(*title);
            bad(std::string("has a \"") + key + "\" that is " +
                (record.status == QueryStatus::Ok ? "not a whole number"
                                                  : "neither empty nor a mark") +
                ", though its status is \"" + status + "\"");
            return std::nullopt;
        }
    }
    return record;
}

nlohmann::ordered_json conditionsJson(const QueryConditions& conditions) {
    nlohmann::ordered_json object;
    if (conditions.from.empty()) {
        object["days"] = conditions.days;
    } else {
        object["from"] = conditions.from;
        object["to"] = conditions.to;
    }
    object["area"] = conditions.area;
    object["trends"] = conditions.trends;
    return object;
}

// `error` is preset so that every early return carries it, and it is cleared only on success.
// `days` excludes from and to, and a range needs both dates to pass parseDate.
std::optional<QueryConditions> conditionsFromJson(const nlohmann::json& object, Error& error) {
    error = {ErrorKind::BadRecord, {}, "has settings that cannot be read"};
    if (!object.is_object())
        return std::nullopt;
    QueryConditions conditions;
    const auto days = object.find("days");
    const auto from = object.find("from");
    const auto to = object.find("to");
    if (days != object.end()) {
        if (!days->is_number_integer() || from != object.end() || to != object.end())
            return std::nullopt;
        conditions.days = days->get<int>();
    } else {
        if (from == object.end() || to == object.end() || !from->is_string() || !to->is_string() ||
            !parseDate(from->get<std::string>()) || !parseDate(to->get<std::string>()))
            return std::nullopt;
        conditions.from = from->get<std::string>();
        conditions.to = to->get<std::string>();
    }
    const auto area = object.find("area");
    const auto trends = object.find("trends");
    if (area == object.end() || !area->is_number_integer() || trends == object.end() ||
        !trends->is_boolean())
        return std::nullopt;
    conditions.area = area->get<int>();
    conditions.trends = trends->get<bool>();
    error = {};
    return conditions;
}

// Extra titles, trends included, do not matter; only the keyword and the three figure titles are
// required.
bool areListTitles(const std::vector<std::string>& titles) {
    const auto has = [&](const char* title) {
        return std::find(titles.begin(), titles.end(), title) != titles.end();
    };
    return has(kKeywordTitle) && std::all_of(kFigureKeys.begin(), kFigureKeys.end(),
                                             [&](const KeyedTitle& t) { return has(t.title); });
}

// A .jsonl extension goes to loadJsonLines; anything else is read by readExportedList. With a
// title row, the required titles are checked, and trends count only when all six trend titles are
// present. The width is the widest of the title row and every data row. Each known title is
// claimed by its first column only, and a later duplicate, or a trend title in a list without full
// trends (recognised by its last character), becomes a user column.
std::optional<LoadedList> loadList(const std::string& path, Error& error,
                                   const std::function<bool()>& cancelled) {
    const std::string name = platform::utf8FromPath(platform::pathFromUtf8(path).extension());
    std::string extension = name;
    // Lowers ASCII letters only, so ".JSONL" becomes ".jsonl".
    for (char& c : extension)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (extension == ".jsonl")
        return loadJsonLines(path, error);

    ReadList list;
    if (!readExportedList(path, list, error, std::size_t{0}, cancelled))
        return std::nullopt;
    // The keyword, the figures and the trends, then the user's columns.
    constexpr std::size_t kMaxListColumns = 1 + 3 + 6 + kMaxUserColumns;
    const auto tooWide = [&](std::size_t columns) -> std::optional<LoadedList> {
        error = {ErrorKind::NotAList, path,
                 "it has " + std::to_string(columns) + " columns; at most " +
                     std::to_string(kMaxUserColumns) + " besides the program's are read"};
        return std::nullopt;
    };
    LoadedList loaded;
    loaded.encoding = list.encoding;
    // Each of the list's columns: its title, and -1 for the keyword.
    std::vector<std::string> titles;
    // Stays 0 for a text list, whose keyword is its first column.
    int keywordColumn = 0;
    if (!list.titles.empty()) {
        const auto has = [&](const char* title) {
            return std::find(list.titles.begin(), list.titles.end(), title) != list.titles.end();
        };
        for (const char* required :
             {kKeywordTitle, kFigureKeys[0].title, kFigureKeys[1].title, kFigureKeys[2].title}) {
            if (!has(required)) {
                error = {ErrorKind::NotAList, path, std::string("it has no column ") + required};
                return std::nullopt;
            }
        }
        loaded.trends = std::all_of(kTrendKeys.begin(), kTrendKeys.end(),
                                    [&](const KeyedTitle& t) { return has(t.title); });
        std::size_t width = list.titles.size();
        for (const auto& row : list.rows)
            width = std::max(width, row.size());
        if (width > kMaxListColumns)
            return tooWide(width);
        for (std::size_t column = 0; column < width; ++column) {
            const std::string title = column < list.titles.size() ? list.titles[column] : "";
            const bool known =
                title == kKeywordTitle ||
                (keyOfTitle(title) != nullptr && (loaded.trends || !title.ends_with("比")));
            if (known && std::find(titles.begin(), titles.end(), title) == titles.end()) {
                titles.push_back(title);
                if (title == kKeywordTitle)
                    keywordColumn = static_cast<int>(column);
                continue;
            }
            titles.push_back(userTitle(title, column, loaded.userTitles));
            loaded.userTitles.push_back(titles.back());
        }
    } else {
        // A text list: keyword, the three figures, the six trends when there are at least
        // ten columns, then whatever a user added.
        const std::size_t width = list.rows.empty() ? 4 : list.rows.front().size();
        if (width > kMaxListColumns)
            return tooWide(width);
        titles = {kKeywordTitle, kFigureKeys[0].title, kFigureKeys[1].title, kFigureKeys[2].title};
        loaded.trends = width >= 4 + kTrendKeys.size();
        if (loaded.trends)
            for (const auto& known : kTrendKeys)
                titles.push_back(known.title);
        for (std::size_t column = titles.size(); column < width; ++column) {
            titles.push_back(userTitle("", column, loaded.userTitles));
            loaded.userTitles.push_back(titles.back());
        }
    }
    // Still reachable after the width check, because a list with fewer program columns leaves more
    // for user columns. For example, without trends, four known columns plus kMaxUserColumns + 1
    // others pass the width check but fail here.
    if (loaded.userTitles.size() > kMaxUserColumns)
        return tooWide(titles.size());
    // A settings sheet that cannot be read refuses the whole list rather than loading it without
    // conditions.
    if (list.hasConditions) {
        loaded.conditions = conditionsFromRows(list.conditions);
        if (!loaded.conditions) {
            error = {ErrorKind::BadRecord, path,
                     std::string("its sheet ") + kSettingsSheet +
                         " holds settings that cannot be read"};
            return std::nullopt;
        }
    }
    for (std::size_t index = 0; index < list.rows.size(); ++index) {
        auto& row = list.rows[index];
        // A keyword no list may hold is refused before anything is asked: named by its row as
        // a spreadsheet numbers it (the title row first), or its line in a text list.
        if (static_cast<std::size_t>(keywordColumn) < row.size()) {
            if (Error problem = keywordProblem(row[static_cast<std::size_t>(keywordColumn)])) {
                problem.subject = path;
                // A 0-based index plus 1 gives a text list's line, and plus 2 also skips a title
                // row.
                problem.line = static_cast<int>(index) + (list.titles.empty() ? 1 : 2);
                error = std::move(problem);
                return std::nullopt;
            }
        }
        RowRecord record;
        for (std::size_t column = 0; column < titles.size(); ++column) {
            // Missing cells are empty, and the row's texts are moved out, since `list` is not used
            // afterwards.
            std::string text = column < row.size() ? std::move(row[column]) : std::string();
            if (static_cast<int>(column) == keywordColumn)
                record.keyword = std::move(text);
            else
                record.cells.emplace_back(titles[column], std::move(text));
        }
        // A read-back list stores no status, so the state is derived from the figure cells.
        stateFromCells(record);
        loaded.records.push_back(std::move(record));
    }
    return loaded;
}

} // namespace corvanta
