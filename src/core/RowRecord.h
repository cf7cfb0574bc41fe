#pragma once

// One row of a results list as every saved form holds it (the journal, JSON Lines, the
// list files read back), the settings its figures were fetched with, and the one rule for
// which rows a requery or a resume asks again.

#include "core/ResultsTable.h"
#include "util/Error.h"

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvanta {

struct RowRecord {
    std::string keyword;
    // The list's other columns by title, in list order: the figures, the trends and any
    // column a user added.
    std::vector<std::pair<std::string, std::string>> cells;
    bool queried = false; // false: the row never got an outcome
    QueryStatus status = QueryStatus::Ok;
    std::string reason;

    // The cell with this title; nullptr when the record has none.
    const std::string* cell(const std::string& title) const;
};

// Whether asking the service again could change a row in this state: it never got an
// outcome, or it failed in a way other than 未收录 (which asking again does not change).
bool asksAgain(const RowState& state);
// The rows of the table that a requery or a resume asks again, in order.
std::vector<int> rowsToAskAgain(const ResultsTable& table);

RowRecord recordOfRow(const ResultsTable& table, int row);
// Writes a record into an existing row: every cell by its title (titles the table lacks are
// left out) and, when it was queried, its state.
void applyRecord(ResultsTable& table, int row, const RowRecord& record);

// The settings that decide what a row's figures mean: rows fetched with other settings are
// not the same figures and are never mixed into one list.
struct QueryConditions {
    int days = 7;         // days averaged; unused with a date range
    std::string from, to; // YYYY-MM-DD: a date range instead of days
    int area = 0;         // region code; 0 the whole country
    bool trends = false;  // the six trend columns

    bool operator==(const QueryConditions&) const = default;
};

// Which setting two sets of conditions differ in, first found first.
enum class ConditionField { Period, Area, Trends };
std::optional<ConditionField> firstDifference(const QueryConditions& saved,
                                              const QueryConditions& now);

// The conditions as rows of a workbook's settings sheet (name, value), and back. Nothing
// when the rows are not such a sheet's.
std::vector<std::pair<std::string, std::string>> conditionRows(const QueryConditions& conditions);
std::optional<QueryConditions>
conditionsFromRows(const std::vector<std::pair<std::string, std::string>>& rows);

// The record as a JSON object: "keyword", "pc", "mobile", "overall", with trend columns
// "overall_yoy", "overall_qoq", "pc_yoy", "pc_qoq", "mobile_yoy", "mobile_qoq", then
// "columns" (an object of the user's columns by title) when there are any, "status" ("ok"
// or the mark) and "reason".
nlohmann::ordered_json recordJson(const RowRecord& record);
// The record a JSON object holds, or nothing with a BadRecord error whose `detail` says what
// is wrong (a field of the wrong type, an unknown status).
std::optional<RowRecord> recordFromJson(const nlohmann::json& object, Error& error);

nlohmann::ordered_json conditionsJson(const QueryConditions& conditions);
// The settings a JSON object holds, or nothing with a BadRecord error.
std::optional<QueryConditions> conditionsFromJson(const nlohmann::json& object, Error& error);

// The most columns a user may have added to a list: what a .xls sheet holds beside the
// program's ten, so that every format can write every list read back.
inline constexpr std::size_t kMaxUserColumns = 246;

// Whether a row of titles is that of a list the program wrote: the keyword and the three
// figures among them.
bool areListTitles(const std::vector<std::string>& titles);

// A list exported earlier, read back as records: .txt, .csv, .xls, .xlsx or .jsonl.
struct LoadedList {
    bool trends = false;                 // it has the trend columns
    std::vector<std::string> userTitles; // columns a user added, in order
    std::vector<RowRecord> records;
    std::optional<QueryConditions> conditions; // a workbook's settings sheet
    // How the file was read: "UTF-8" or "GB18030" for a text list (JSON Lines are UTF-8),
    // "xlsx" or "xls" for a workbook.
    std::string encoding;
};
// Nothing, with the error (the file as its subject), when it cannot be read: those of
// readExportedList, NotAList for a list without the program's columns or with more than
// kMaxUserColumns of a user's, BadRecord for a
// settings sheet or a JSON line (`line`) that cannot be read, ControlCharacter or
// KeywordTooLong for a keyword that keywordProblem refuses (`line`: its JSON line, or its row
// counted as a spreadsheet does, the title row first). `cancelled`, when given, is
// asked while a workbook or text list is read (see readExportedList).
std::optional<LoadedList> loadList(const std::string& path, Error& error,
                                   const std::function<bool()>& cancelled = {});

} // namespace corvanta
