#pragma once

// The per-user store: one SQLite file that keeps every answer the service gave (so nothing
// fetched is asked twice), the daily figures of series, the window's lists and each
// account's ledger (its pace, blocks and rests). Several processes may use one store at once
// (write-ahead log, waits on a busy file). It never holds a cookie or a header value:
// accounts appear only by their one-way label. Safe to share between threads.

#include "util/Error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace corvanta {

// The exact conditions that decide an answer's figures: "30 days" asked on two days are two
// answers, since they cover different days.
struct AnswerKey {
    std::string keyword;
    int area = 0;         // region code; 0 the whole country
    std::string firstDay; // YYYY-MM-DD, the first day the figures cover
    std::string lastDay;  // YYYY-MM-DD, the last
    bool operator==(const AnswerKey&) const = default;
};

// One outcome as the service gave it.
struct StoredAnswer {
    AnswerKey key;
    std::string status; // "ok", or the row's mark ("未收录", ...)
    std::optional<std::int64_t> pc, mobile, overall;
    std::vector<std::string> trends; // the six trend cells in list order; empty when not asked
    std::string reason;
    std::int64_t fetchedAt = 0; // seconds since 1970 (UTC)
    std::string account;        // the account's label, never its cookie
    bool operator==(const StoredAnswer&) const = default;
};

// One day of a keyword's daily series.
struct StoredDay {
    std::string keyword;
    int area = 0;
    std::string series;                // "all", "pc" or "wise"
    std::string day;                   // YYYY-MM-DD
    std::optional<std::int64_t> value; // none: the service had no figure that day
    bool operator==(const StoredDay&) const = default;
};

// A row of a list the window shows: its keyword, the cells by title and, when it has one,
// its outcome as the JSON object of a saved row.
struct StoredListRow {
    std::string keyword;
    std::string record; // the row's saved form (JSON), as the list keeps it
    bool operator==(const StoredListRow&) const = default;
};

struct StoredListInfo {
    std::int64_t id = 0;
    std::string name;
    std::int64_t updatedAt = 0; // seconds since 1970
    std::int64_t rows = 0;
};

// What the ledger knows of an account.
struct AccountState {
    std::int64_t nextTurnMs = 0; // the earliest time its next request may go (ms since 1970)
    std::int64_t restUntil = 0;  // seconds since 1970: blocked, resting until then; 0 none
    std::string refusedCookie;   // label of the cookie the service refused; "" none
    std::int64_t requestsToday = 0;
    std::string today; // the day requestsToday counts (YYYY-MM-DD, UTC)
};

class Store {
public:
    // How opening went beyond success or failure.
    struct Opened {
        std::unique_ptr<Store> store;
        std::string setAside; // a damaged file was moved here and a new store begun
    };
    // Opens the store at `path` (UTF-8), creating it and its folder when missing. A file
    // that is not a store, or a damaged one, is kept aside under a new name (never deleted)
    // and a new store begun in its place. Nothing, with the error, when it cannot be opened
    // or created (a read-only folder, a full disk, a file another program holds).
    static std::optional<Opened> open(const std::string& path, Error& error);

    // The store's place for this user: $XDG_DATA_HOME/Corvanta/store.sqlite (default
    // ~/.local/share/...), %LOCALAPPDATA%\Corvanta\store.sqlite on Windows.
    static std::string defaultPath();

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& path() const { return path_; }

    // --- Answers -------------------------------------------------------------------------
    // Keeps answers, each replacing one of the same key, in one transaction.
    bool putAnswers(const std::vector<StoredAnswer>& answers, Error& error);
    // The answer kept for exactly these conditions.
    std::optional<StoredAnswer> answer(const AnswerKey& key, Error& error);
    // The answers kept for these conditions, one place per key (none where nothing is kept).
    std::vector<std::optional<StoredAnswer>> answers(const std::vector<AnswerKey>& keys,
                                                     Error& error);
    std::int64_t answerCount();

    // --- Daily series ----------------------------------------------------------------------
    bool putDays(const std::vector<StoredDay>& days, Error& error);
    // The kept days of one series from `first` to `last` (YYYY-MM-DD, both included), in order.
    std::vector<StoredDay> days(const std::string& keyword, int area, const std::string& series,
                                const std::string& first, const std::string& last, Error& error);

    // --- Lists -----------------------------------------------------------------------------
    // A new empty list; its id.
    std::optional<std::int64_t> newList(const std::string& name, Error& error);
    // Replaces the list's rows by these, in order.
    bool saveList(std::int64_t id, const std::vector<StoredListRow>& rows, Error& error);
    // Writes some rows of a list by their position and cuts it to `rowCount` rows, in one
    // transaction.
    bool putListRows(std::int64_t id,
                     const std::vector<std::pair<std::int64_t, StoredListRow>>& rows,
                     std::int64_t rowCount, Error& error);
    std::optional<std::vector<StoredListRow>> list(std::int64_t id, Error& error);
    // The lists, the most recently changed first.
    std::vector<StoredListInfo> lists(Error& error);

    // --- Accounts --------------------------------------------------------------------------
    // Takes the account's next turn at one request every `gapMs`: the time (ms since 1970) at
    // which its request may go out, at the earliest `nowMs`; the turn after it is then at
    // least `gapMs` later, for every process sharing the store. Counts the request for today.
    std::optional<std::int64_t> takeTurn(const std::string& account, std::int64_t gapMs,
                                         std::int64_t nowMs, Error& error);
    // The account was blocked: it sends nothing until `until` (seconds since 1970).
    bool restAccount(const std::string& account, std::int64_t until, Error& error);
    // The service refused the account's cookie (its label): not used again until it changes.
    bool refuseCookie(const std::string& account, const std::string& cookieLabel, Error& error);
    // Forgets a rest and a refusal (the user chose to use the account anyway, or logged in).
    bool clearAccount(const std::string& account, Error& error);
    std::optional<AccountState> account(const std::string& account, Error& error);

    // Runs SQLite's integrity check: "ok", or what it found.
    std::string integrityCheck();

private:
    Store(sqlite3* db, std::string path);

    // One connection for every thread of the process: each call holds it whole, so that a
    // transaction of one thread never takes in another thread's statements.
    std::mutex mutex_;
    sqlite3* db_;
    std::string path_;
};

// Which store a run uses: the user's, another file, or none.
struct StoreChoice {
    bool use = true;    // false: nothing kept and nothing reused (--no-store)
    std::string path;   // "": the user's store (Store::defaultPath())
    bool fresh = false; // asks the service again for what the store holds (--fresh)
    // Sends with accounts the store's ledger says rest after a block or hold a refused
    // cookie (--use-resting-accounts, the window's 仍然使用).
    bool useRestingAccounts = false;
    bool operator==(const StoreChoice&) const = default;
};

// Opens the chosen store: nothing, with no error, when the choice is none. `setAside` says
// where a damaged file was moved.
std::shared_ptr<Store> openChosenStore(const StoreChoice& choice, Error& error,
                                       std::string* setAside = nullptr);

// The one-way label of a secret (an account's BDUSS, a cookie): the store and the window
// name accounts by it; the secret cannot be found from it.
std::string secretLabel(const std::string& secret);

} // namespace corvanta
