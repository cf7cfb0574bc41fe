#include "cli/Journal.h"

#include "core/ResultsTable.h"
#include "query/AnswerJson.h"
#include "util/FilePermissions.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace corvanta::cli {

namespace {

std::filesystem::path pathOf(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace

std::string journalPath(const std::string& output) {
    return output + ".journal";
}

bool Journal::open(const std::string& path, bool append, std::string& error) {
    std::lock_guard lock(mutex_);
    out_.open(pathOf(path), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out_.is_open()) {
        error = "cannot write the journal '" + path + "'";
        return false;
    }
    // The journal holds what OUT holds: nobody may read it who may not read OUT.
    const std::string suffix = journalPath("");
    if (path.ends_with(suffix))
        limitPermissionsTo(path, path.substr(0, path.size() - suffix.size()));
    return true;
}

void Journal::write(const ResultsTable& table, int row) {
    const RowState state = table.rowState(row);
    nlohmann::json line = {
        {"row", row},
        {"keyword", table.cellText(row, KeywordColumn)},
        {"status", state.status == QueryStatus::Ok ? "ok" : statusMark(state.status)},
        {"pc", table.cellText(row, PcColumn)},
        {"mobile", table.cellText(row, MobileColumn)},
        {"overall", table.cellText(row, OverallColumn)},
        {"reason", state.reason},
    };
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    if (out_.is_open())
        out_ << text << '\n' << std::flush;
}

void Journal::close() {
    std::lock_guard lock(mutex_);
    out_.close();
}

int restoreFromJournal(const std::string& path, ResultsTable& table) {
    std::ifstream in(pathOf(path), std::ios::binary);
    int restored = 0;
    for (std::string text; std::getline(in, text);) {
        // A line cut short by a kill is not valid JSON and is passed over.
        const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        if (line.is_discarded() || !line.is_object() || !line.contains("status") ||
            line["status"] != "ok" || !line.contains("row") || !line["row"].is_number_integer())
            continue;
        // A damaged line (a field of another type, a figure that is not a whole number) is
        // passed over too: its row is asked again rather than given a wrong value.
        const auto textField = [&line](const char* name) -> std::optional<std::string> {
            const auto found = line.find(name);
            if (found == line.end() || !found->is_string())
                return std::nullopt;
            return found->get<std::string>();
        };
        const auto figure = [&line](const char* name) -> std::optional<std::string> {
            const auto found = line.find(name);
            return found == line.end() ? std::nullopt : wholeNumberText(*found);
        };
        const long long row = line["row"].get<long long>();
        const auto keyword = textField("keyword");
        if (row < 0 || row >= table.rowCount() || !keyword ||
            table.cellText(static_cast<int>(row), KeywordColumn) != *keyword)
            continue;
        const auto pc = figure("pc"), mobile = figure("mobile"), overall = figure("overall");
        if (!pc || !mobile || !overall)
            continue;
        QueryOutcome outcome;
        outcome.status = QueryStatus::Ok;
        outcome.pc = *pc;
        outcome.mobile = *mobile;
        outcome.overall = *overall;
        if (!table.rowState(static_cast<int>(row)).queried)
            ++restored;
        table.setOutcome(static_cast<int>(row), outcome);
    }
    return restored;
}

} // namespace corvanta::cli
