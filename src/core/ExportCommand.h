#pragma once

// The writers of what a run fetched, for both front ends: the results list and the daily
// series, to .txt, .csv, .xls, .xlsx or JSON Lines (.jsonl, or "-" for standard output),
// and what the save dialogs offer.

#include "core/RowRecord.h"
#include "export/ListSource.h"
#include "export/TableExport.h"
#include "query/DailySeries.h"

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvanta {

class ResultsTable;

// The columns written, in this order.
inline constexpr const char* kExportTitles = "关键词|PC指数|移动指数|总指数";
// The columns written after them for a table with trend columns.
inline constexpr const char* kExportTrendTitles =
    "总指数同比|总指数环比|PC同比|PC环比|移动同比|移动环比";

// The save dialog's file types: description and pattern pairs joined by "|".
inline constexpr const char* kExportFilter =
    "文本文档(*.txt)|*.txt|逗号分隔符(*.CSV)|*.csv|Excel 97-2003 工作簿(*.xls)|*.xls|"
    "Excel 工作簿(*.xlsx)|*.xlsx|JSON Lines(*.jsonl)|*.jsonl|所有文件(*.*)|*.*";
// The daily series' save dialog's file types.
inline constexpr const char* kSeriesExportFilter =
    "Excel 工作簿(*.xlsx)|*.xlsx|逗号分隔符(*.CSV)|*.csv|JSON Lines(*.jsonl)|*.jsonl";

// The file name the save dialog offers: the date and time as fourteen digits, then
// "Corvanta指数查询".
std::string defaultExportFileName();

// Writes the keyword and the three averages of every row to `path`, by its extension, then
// the six trends when the table has trend columns, then the columns a user added. Workbooks
// hold the averages as numbers (marks as text) and, when `conditions` are given, a last
// sheet with them. JSON Lines (.jsonl, or "-" for standard output) hold each row's record
// (see recordJson), one a line.
ExportResult exportResults(const ResultsTable& table, const std::string& path,
                           const std::optional<QueryConditions>& conditions = std::nullopt);

// Every row of the table as its record, one JSON object a line.
void writeQueryRows(const ResultsTable& table, std::ostream& out);

// Attempts per window of a series: a failed request (no answer, an empty key, a short
// series, another status) is asked again after a pause; a refused cookie, a request block
// or a keyword that is not indexed is not.
inline constexpr int kSeriesAttempts = 3;

// One keyword's series as fetched (NotQueried until it is).
struct KeywordSeries {
    std::string keyword;
    SeriesOutcome outcome;
};

// The days of the keywords whose series came back, as the exporters read them; a figure the
// service left out is an empty cell.
class SeriesList : public ListSource {
public:
    explicit SeriesList(const std::vector<KeywordSeries>& series);
    int rowCount() const override;
    int listColumnCount() const override { return 5; }
    std::string columnTitle(int column) const override;
    std::string cellText(int row, int column) const override;

private:
    std::vector<std::array<std::string, 5>> rows_;
};

// The titles of SeriesList's columns for exportTable.
inline constexpr const char* kSeriesTitles = "关键词|日期|总指数|PC指数|移动指数";

// Writes the series to a .txt, .csv, .xls or .xlsx file (see exportTable), workbooks with the
// dates as dates and the figures as numbers; or to JSON Lines (.jsonl, or "-" for standard
// output), one object a keyword and day: keyword, date, overall, pc, mobile (null for a
// figure the service left out).
ExportResult exportSeries(const std::vector<KeywordSeries>& series, const std::string& path);

} // namespace corvanta
