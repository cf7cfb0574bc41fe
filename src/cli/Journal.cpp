#include "cli/Journal.h"

#include "core/ResultsTable.h"
#include "util/FilePermissions.h"
#include "util/Platform.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

namespace corvanta::cli {

namespace {

std::string reasonOf(int number) {
    return std::generic_category().message(number != 0 ? number : EIO);
}

} // namespace

std::string journalPath(const std::string& output) {
    return output + ".journal";
}

bool Journal::open(const std::string& path, bool append, const QueryConditions& conditions,
                   std::string& error) {
    std::lock_guard lock(mutex_);
    path_ = path;
    failure_.clear();
    bool endLine = false;
    if (append) {
        std::ifstream in(platform::pathFromUtf8(path), std::ios::binary | std::ios::ate);
        if (in.is_open() && in.tellg() > 0) {
            in.seekg(-1, std::ios::end);
            endLine = in.get() != '\n';
        }
    }
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
    }
    // Only a plain file is replaced or continued: a link planted under the journal's name
    // would have the run write, or create, the file it points to.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(platform::pathFromUtf8(path), ec);
    const bool exists = !ec && status.type() != std::filesystem::file_type::not_found;
    if (exists && status.type() != std::filesystem::file_type::regular) {
        error = notPlainFile(path);
        return false;
    }
    if (exists && !append)
        std::filesystem::remove(platform::pathFromUtf8(path), ec);
    errno = 0;
    out_ = platform::openWithoutLinks(path, append && exists);
    if (out_ == nullptr) {
        error = "cannot write the journal '" + path + "': " + reasonOf(errno);
        return false;
    }
    nlohmann::ordered_json settings;
    settings["settings"] = conditionsJson(conditions);
    const std::string first = append ? std::string() : settings.dump() + "\n";
    if (!put((endLine ? "\n" : "") + first)) {
        error = failure_;
        return false;
    }
    // The journal holds what OUT holds: nobody may read it who may not read OUT.
    const std::string suffix = journalPath("");
    if (path.ends_with(suffix))
        limitPermissionsTo(path, path.substr(0, path.size() - suffix.size()));
    return true;
}

bool Journal::write(const ResultsTable& table, int row) {
    const nlohmann::ordered_json record = recordJson(recordOfRow(table, row));
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["row"] = row;
    for (auto item = record.begin(); item != record.end(); ++item)
        line[item.key()] = item.value();
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    return put(text);
}

bool Journal::put(const std::string& text) {
    if (path_.empty())
        return true; // no journal is kept
    if (out_ == nullptr || !failure_.empty())
        return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0) {
        failure_ = "the journal '" + path_ + "' could not be written (" + reasonOf(errno) + ")";
        return false;
    }
    return true;
}

std::string Journal::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void Journal::close() {
    std::lock_guard lock(mutex_);
    if (out_ != nullptr)
        std::fclose(out_);
    out_ = nullptr;
}

Journal::~Journal() {
    close();
}

std::string Journal::notPlainFile(const std::string& path) {
    return "the journal '" + path +
           "' is a symbolic link or a special file, not a plain file; it was left as it is "
           "(remove it, or give another OUT)";
}

std::optional<JournalContents> readJournal(const std::string& path, std::string& error) {
    // Only a plain file is read: a pipe or a device under the name would never end.
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(platform::pathFromUtf8(path), ec).type();
    if (type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::not_found) {
        error = Journal::notPlainFile(path);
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
    std::streambuf* buffer = in.rdbuf();
    // The next line without its line end; false at the end of the file. A line is never
    // taken in beyond kMaxJournalLineBytes: `tooLong` says so, and the rest is not read.
    const auto nextLine = [&](std::string& text, bool& tooLong) {
        text.clear();
        tooLong = false;
        for (int c; (c = buffer->sbumpc()) != std::char_traits<char>::eof();) {
            if (c == '\n')
                return true;
            if (text.size() >= kMaxJournalLineBytes) {
                tooLong = true;
                return true;
            }
            text.push_back(static_cast<char>(c));
        }
        return !text.empty();
    };
    bool tooLong = false;
    for (std::string text; nextLine(text, tooLong);) {
        ++number;
        if (tooLong) {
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
        if (row >= table.rowCount() || table.cellText(row, KeywordColumn) != record.keyword)
            continue;
        RowState state;
        state.queried = record.queried;
        state.status = record.status;
        if (asksAgain(state))
            continue;
        if (asksAgain(table.rowState(row)))
            ++restored;
        applyRecord(table, row, record);
    }
    return restored;
}

} // namespace corvanta::cli
