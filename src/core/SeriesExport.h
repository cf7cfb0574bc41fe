#pragma once

// Daily series written as a list: one row per keyword and day (keyword, date, overall, PC,
// mobile), shared by the batch mode's `series` command and the window's daily export.

#include "export/ListSource.h"
#include "export/TableExport.h"
#include "query/DailySeries.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace corvanta {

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

// Writes the series to a .txt, .csv, .xls or .xlsx file (see exportTable); workbooks hold
// the dates as dates and the figures as numbers.
ExportResult exportSeries(const std::vector<KeywordSeries>& series, const std::string& fileName);

// The last day the service has figures for: yesterday, by its clock (China Standard Time,
// UTC+8, without daylight saving).
std::chrono::sys_days lastServiceDay();

} // namespace corvanta
