/*
 * Reads a journal of finished rows that the batch mode once wrote beside its output, and puts
 * those rows back into a results table. readJournal reads the file line by line through a bounded
 * reader. It takes the first parseable line as the run's settings and every later one as a
 * numbered row record, and it stops at the first line it cannot use. restoreFromJournal then
 * applies those records to the rows whose keyword still matches, so the two are called in that
 * order, and the contents are the only state passed between them.
 */
#include "cli/Journal.h"

#include "core/ResultsTable.h"
#include "util/Platform.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

namespace corvanta::cli {

// For example, "results.xlsx" gives "results.xlsx.journal".
std::string journalPath(const std::string& output) {
    return output + ".journal";
}

std::optional<JournalContents> readJournal(const std::string& path, std::string& error) {
    // Only a plain file is read: a pipe or a device under the name would never end.
    std::error_code ec;
    // symlink_status looks at the name itself, so a link is refused rather than followed; a
    // missing file passes this check and then fails at the open below with "cannot read".
    const auto type = std::filesystem::symlink_status(platform::pathFromUtf8(path), ec).type();
    if (type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::not_found) {
        error = "the journal '" + path +
                "' is a symbolic link or a special file, not a plain file; it was left as it "
                "is (remove it, or give another OUT)";
        return std::nullopt;
    }
    std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
    if (!in.is_open()) {
        error = "cannot read the journal '" + path + "'";
        return std::nullopt;
    }
    JournalContents contents;
    bool settings = false;
    int number = 0;
    // Bytes are taken from the stream buffer one at a time, so no line is ever held beyond the
    // bound; std::getline would keep growing its string without limit.
    std::streambuf* buffer = in.rdbuf();
    // The next line without its line end; false at the end of the file. A line is never
    // taken in beyond kMaxJournalLineBytes: `tooLong` says so, and the rest is not read.
    const auto nextLine = [&](std::string& text, bool& tooLong) {
        text.clear();
        tooLong = false;
        for (int c; (c = buffer->sbumpc()) != std::char_traits<char>::eof();) {
            if (c == '\n')
                return true;
            // A line of exactly kMaxJournalLineBytes bytes followed by its line end is still
            // accepted; only a byte beyond that makes the line too long.
            if (text.size() >= kMaxJournalLineBytes) {
                tooLong = true;
                return true;
            }
            text.push_back(static_cast<char>(c));
        }
        // A last line without a line end is still returned. An empty line inside the file returns
        // true with empty text, which then fails to parse and is passed over.
        return !text.empty();
    };
    bool tooLong = false;
    for (std::string text; nextLine(text, tooLong);) {
        ++number;
        if (tooLong) {
            // The bound shifted right by 20 is its size in MiB, here 16.
            error = "line " + std::to_string(number) + " of the journal '" + path +
                    "' is longer than " + std::to_string(kMaxJournalLineBytes >> 20) +
                    " MiB: no row of this program's is (a damaged or foreign file?)";
            return std::nullopt;
        }
        // A line cut short by a kill is not valid JSON and is passed over.
        const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        if (line.is_discarded())
            continue;
        Error why;
        // The first line that parses must be the settings: a row line before it makes the whole
        // journal unreadable, since it has no "settings" member.
        if (!settings) {
            const auto found = line.is_object() ? line.find("settings") : line.end();
            if (found == line.end()) {
                error = "the journal '" + path +
                        "' does not say which settings its rows were fetched with";
                return std::nullopt;
            }
            const auto conditions = conditionsFromJson(*found, why);
            if (!conditions) {
                error = "the journal '" + path + "' " + why.detail + " (line " +
                        std::to_string(number) + ")";
                return std::nullopt;
            }
            contents.conditions = *conditions;
            settings = true;
            continue;
        }
        const auto row = line.is_object() ? line.find("row") : line.end();
        std::optional<RowRecord> record;
        // The row number must be a JSON integer; when it is missing or has another type, the
        // line's own number is reported and reading stops.
        if (row == line.end() || !row->is_number_integer())
            why.detail = "has no row number";
        else
            record = recordFromJson(line, why);
        if (!record) {
            error =
                "line " + std::to_string(number) + " of the journal '" + path + "' " + why.detail;
            return std::nullopt;
        }
        const auto index = row->get<std::int64_t>();
        // Rows numbered below zero or beyond int's range are dropped without an error, while the
        // rest of the journal is still read.
        if (index >= 0 && index <= std::numeric_limits<int>::max())
            contents.rows.emplace_back(static_cast<int>(index), std::move(*record));
    }
    if (!settings) {
        error = "the journal '" + path + "' does not say which settings its rows were fetched with";
        return std::nullopt;
    }
    return contents;
}

int restoreFromJournal(const JournalContents& journal, ResultsTable& table) {
    int restored = 0;
    for (const auto& [row, record] : journal.rows) {
        // A row past the table's end, or one whose keyword has changed since the journal was
        // written, is left to be asked afresh.
        if (row >= table.rowCount() || table.cellText(row, KeywordColumn) != record.keyword)
            continue;
        RowState state;
        state.queried = record.queried;
        state.status = record.status;
        // A record whose own queried flag and status would be asked again, such as a failure, is
        // not applied at all.
        if (asksAgain(state))
            continue;
        // Only rows that the table would otherwise ask again count as restored; rows already
        // settled are still overwritten by the record, but are not counted.
        if (asksAgain(table.rowState(row)))
            ++restored;
        applyRecord(table, row, record);
    }
    return restored;
}

} // namespace corvanta::cli
