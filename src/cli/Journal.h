#pragma once

// The journal an earlier version of the batch mode kept beside OUT: a first line with the
// run's settings, then one JSON line per finished row (its record: keyword, every column,
// status, reason). Runs now keep their answers in the store; such a journal is still read
// once, by --resume.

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
