#pragma once

// What a run of `query` or `requery` tells scripts: the one JSON object of --summary-json,
// written when the process ends, and the JSON lines of --progress json.

#include "cli/RunReport.h"
#include "core/QueryEngine.h"
#include "util/Error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::cli {

// Where one of the run's accounts stands when the run ends. Never holds its cookie.
struct AccountEnd {
    std::string label;          // the one-way label the store's ledger keys it by
    int line = 0;               // its first line in the cookie file (1 for --cookie)
    std::string state;          // see AccountStates
    std::int64_t restUntil = 0; // the end of its rest, seconds since 1970; 0: none known
};

// Folds the account events of a run into each account's state at its end: "ready" (nothing
// happened to it), "wants_browser_request" (the service answered 10018), "resting" (the
// store's ledger said it rests after an earlier block: nothing was sent with it), "blocked"
// (a request block, 10001, in this run) or "refused" (the cookie is not logged in, 10000, in
// this run or an earlier one). A block outweighs a rest and a 10018, a refusal everything.
// Not safe on several threads: the caller holds its own lock.
class AccountStates {
public:
    explicit AccountStates(std::size_t accounts);
    void note(const CookieEvent& event);
    // The accounts in the order of the run, with their labels and lines.
    std::vector<AccountEnd> ends(const std::vector<Account>& accounts,
                                 const std::vector<int>& lines) const;

private:
    // The states from the least to the most weighty.
    enum class State { Ready, WantsBrowserRequest, Resting, Blocked, Refused };
    struct Held {
        State state = State::Ready;
        std::int64_t restUntil = 0;
    };
    std::vector<Held> held_;
};

// The summary of a run, as --summary-json writes it.
struct RunSummary {
    RowCounts counts;              // the rows by their mark (none when the run never began)
    std::int64_t requestsSent = 0; // requests this process sent to the service
    int fromStore = 0;             // rows answered from the store without a request
    double elapsedSeconds = 0;
    int exitCode = 0;
    std::string encoding; // how the keyword file was read; empty: it was not read
    std::vector<AccountEnd> accounts;
};

// The summary as one line of JSON (without the line end), its keys always present:
// rows, outcomes {succeeded, not_indexed, failed, not_queried, cookie_refused, blocked},
// requests_sent, from_store, elapsed_seconds, exit_code, encoding (null when the file was
// not read) and accounts [{label, line, state, rest_until}] (rest_until ISO 8601 local time
// with its offset, or null).
std::string summaryJson(const RunSummary& summary);

// Whether a summary can be written at `path` now: a new file can be made in its folder and
// a file there may be replaced. Standard error ("-") always can.
bool summaryWritable(const std::string& path, Error& error);

// Writes the summary: for "-" as one line on standard error, otherwise to the file, replaced
// at once when complete (a reader never sees half of it). False with the error when it
// could not be written.
bool writeSummary(const std::string& path, const RunSummary& summary, Error& error);

// What a run waits for now: its accounts' pace, the service's answers, or nothing.
enum class RunWaiting { Nothing, Pace, Service };
RunWaiting runWaiting(const QueryEngine& engine);

// A progress line of --progress json, the same keys on every line: done, total, succeeded,
// not_indexed, failed (every other mark), waiting_for ("pace", "service" or null),
// elapsed_seconds.
std::string progressJson(const RunProgress& progress, RunWaiting waiting, double elapsedSeconds);

// An instant (seconds since 1970) as ISO 8601 local time with the offset from UTC:
// "2026-12-14T09:30:00+08:00".
std::string localIsoTime(std::int64_t secondsSince1970);

} // namespace corvanta::cli
