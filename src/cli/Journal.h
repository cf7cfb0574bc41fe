#pragma once

// The journal of a batch run: beside OUT, a first line with the run's settings, then one
// JSON line per finished row (its record: keyword, every column, status, reason), written as
// each row finishes, so that a run stopped in any way (even killed) can be resumed. It never
// holds a cookie.

#include "core/RowRecord.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvanta::cli {

// The longest line a journal is read with: far longer than any row this program writes (a
// keyword is at most 32,767 characters).
inline constexpr std::size_t kMaxJournalLineBytes = std::size_t{16} << 20;

// OUT's journal: OUT + ".journal".
std::string journalPath(const std::string& output);

class Journal {
public:
    // Starts a new journal with the run's settings (an existing plain file is replaced), or,
    // with `append`, goes on with an existing one: a line cut short by a kill is ended first,
    // so that the next row starts a line of its own. Never through a symbolic link: a link
    // or a special file under the journal's name is refused and left as it is. False with
    // the reason on failure.
    bool open(const std::string& path, bool append, const QueryConditions& conditions,
              std::string& error);
    // Appends the row's record and flushes. False when it could not be written; the first
    // failure's reason stays in failure().
    bool write(const ResultsTable& table, int row);
    // Why a write failed; empty while every write succeeded.
    std::string failure() const;
    void close();
    ~Journal();

    // Why a journal's name cannot be used: it holds a link or a special file.
    static std::string notPlainFile(const std::string& path);

private:
    bool put(const std::string& line);

    mutable std::mutex mutex_;
    std::FILE* out_ = nullptr;
    std::string path_;
    std::string failure_;
};

struct JournalContents {
    QueryConditions conditions;
    std::vector<std::pair<int, RowRecord>> rows; // by the row's index in the run
};

// Reads a journal: its settings line and every row line. A line that is not JSON (cut short
// by a kill) is passed over; a journal without settings, or a row line whose fields have the
// wrong type, is an error naming the line.
std::optional<JournalContents> readJournal(const std::string& path, std::string& error);

// Restores the rows that asking again would not change (values, 未收录), where the row's
// keyword is the same as when it was written. Returns the number restored.
int restoreFromJournal(const JournalContents& journal, ResultsTable& table);

} // namespace corvanta::cli
