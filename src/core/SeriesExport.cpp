/*
 * Flattens fetched series into one text row per keyword and day and serves those rows to the
 * shared exporters through the ListSource calls. Keywords whose outcome is not ok give no rows. It
 * also works out the service's last day from the clock.
 */
#include "core/SeriesExport.h"

#include <optional>

namespace corvanta {

namespace {

// A figure the service left out becomes an empty cell, not 0.
std::string figureText(const std::optional<long long>& figure) {
    return figure ? std::to_string(*figure) : std::string();
}

} // namespace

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
    return column >= 0 && column < 5 ? kTitles[column] : "";
}

std::string SeriesList::cellText(int row, int column) const {
    // A row or column out of range gives an empty cell rather than reading past rows_.
    if (row < 0 || row >= rowCount() || column < 0 || column >= 5)
        return {};
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

ExportResult exportSeries(const std::vector<KeywordSeries>& series, const std::string& fileName) {
    const SeriesList list(series);
    ExportOptions options;
    // The titles named here pick the columns that workbooks hold as numbers and as dates.
    options.numberTitles = {"总指数", "PC指数", "移动指数"};
    options.dateTitles = {"日期"};
    return exportTable(list, fileName, kSeriesTitles, options);
}

std::chrono::sys_days lastServiceDay() {
    // Shifting by eight hours before flooring gives the day on the service's clock: at 17:00 UTC
    // it is already 01:00 of the next day there, so yesterday there is that UTC day itself.
    const auto now = std::chrono::system_clock::now() + std::chrono::hours(8);
    return std::chrono::floor<std::chrono::days>(now) - std::chrono::days(1);
}

} // namespace corvanta
