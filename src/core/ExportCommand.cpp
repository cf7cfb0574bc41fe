#include "core/ExportCommand.h"

#include "core/ResultsTable.h"
#include "export/DateTimeFormat.h"

namespace corvanta {

std::string defaultExportFileName() {
    return formatDateTime(std::nullopt, 3) + "Corvanta指数查询";
}

ExportResult exportResults(const ResultsTable& table, const std::string& path,
                           const std::optional<QueryConditions>& conditions) {
    ExportOptions options;
    options.separator = "|";
    options.numberTitles = {"PC指数", "移动指数", "总指数"};
    if (conditions)
        options.settingsSheet = conditionRows(*conditions);
    std::string titles = kExportTitles;
    if (table.hasTrendColumns())
        titles += std::string("|") + kExportTrendTitles;
    for (const std::string& title : table.userColumnTitles())
        titles += "|" + title;
    return exportTable(table, path, titles, options);
}

} // namespace corvanta
