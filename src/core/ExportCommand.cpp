/*
 * Turns fetched results into files: the results table and the daily series go either to JSON Lines
 * or through exportTable. The path, checked by isJsonLinesPath, chooses the route. exportTable
 * gets "|"-joined titles and ExportOptions that name the number and date columns. SeriesList
 * flattens each series day into five string cells so exportTable can read it as a ListSource.
 */
#include "core/ExportCommand.h"

#include "core/ResultsTable.h"
#include "export/DateTimeFormat.h"
#include "export/JsonLinesFile.h"

#include <nlohmann/json.hpp>

namespace corvanta {

namespace {

// An absent figure becomes an empty string, so its cell is blank rather than 0.
std::string figureText(const std::optional<long long>& figure) {
    return figure ? std::to_string(*figure) : std::string();
}

void writeSeriesRows(const std::vector<KeywordSeries>& series, std::ostream& out) {
    // An absent figure is written as JSON null, so a day without a PC figure gives "pc":null.
    const auto figure = [](const std::optional<long long>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    for (const KeywordSeries& one : series) {
        // A keyword whose series failed writes no line at all, not one with nulls.
        if (!one.outcome.ok())
            continue;
        for (const SeriesDay& day : one.outcome.days) {
            nlohmann::ordered_json object;
            object["keyword"] = one.keyword;
            object["date"] = dateText(day.date);
            object["overall"] = figure(day.overall);
            object["pc"] = figure(day.pc);
            object["mobile"] = figure(day.mobile);
            // Indent -1 keeps each object on one line; the replace handler substitutes invalid
            // UTF-8 in a keyword instead of throwing, so one bad keyword does not stop the export.
            out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        }
    }
}

} // namespace

std::string defaultExportFileName() {
    return formatDateTime(std::nullopt, 3) + "Corvanta指数查询";
}

ExportResult exportResults(const ResultsTable& table, const std::string& path,
                           const std::optional<QueryConditions>& conditions) {
    if (isJsonLinesPath(path))
        return writeJsonLines(path, [&](std::ostream& out) { writeQueryRows(table, out); });
    ExportOptions options;
    options.separator = "|";
    // Averages and trends are whole numbers: a spreadsheet sums and sorts them.
    options.numberTitles = {"PC指数", "移动指数", "总指数",   "总指数同比", "总指数环比",
                            "PC同比", "PC环比",   "移动同比", "移动环比"};
    if (conditions)
        options.settingsSheet = conditionRows(*conditions);
    // Titles follow the column order: the four base titles, the six trend titles only when the
    // table has them, then each user column. With no trend columns and one user column, that gives
    // five titles.
    std::string titles = kExportTitles;
    if (table.hasTrendColumns())
        titles += std::string("|") + kExportTrendTitles;
    for (const std::string& title : table.userColumnTitles())
        titles += "|" + title;
    return exportTable(table, path, titles, options);
}

void writeQueryRows(const ResultsTable& table, std::ostream& out) {
    for (int row = 0; row < table.rowCount(); ++row)
        out << recordJson(recordOfRow(table, row))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << '\n';
}

SeriesList::SeriesList(const std::vector<KeywordSeries>& series) {
    for (const KeywordSeries& one : series) {
        if (!one.outcome.ok())
            continue;
        for (const SeriesDay& day : one.outcome.days)
            rows_.push_back({one.keyword, dateText(day.date), figureText(day.overall),
                             figureText(day.pc), figureText(day.mobile)});
    }
}

int SeriesList::rowCount() const {
    return static_cast<int>(rows_.size());
}

std::string SeriesList::columnTitle(int column) const {
    static constexpr const char* kTitles[5] = {"关键词", "日期", "总指数", "PC指数", "移动指数"};
    // A column outside 0 to 4 gets an empty title rather than reading past the table.
    return column >= 0 && column < 5 ? kTitles[column] : "";
}

std::string SeriesList::cellText(int row, int column) const {
    // Out-of-range cells read as empty text instead of indexing past rows_.
    if (row < 0 || row >= rowCount() || column < 0 || column >= 5)
        return {};
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

ExportResult exportSeries(const std::vector<KeywordSeries>& series, const std::string& path) {
    if (isJsonLinesPath(path))
        return writeJsonLines(path, [&](std::ostream& out) { writeSeriesRows(series, out); });
    const SeriesList list(series);
    ExportOptions options;
    options.numberTitles = {"总指数", "PC指数", "移动指数"};
    options.dateTitles = {"日期"};
    return exportTable(list, path, kSeriesTitles, options);
}

} // namespace corvanta
