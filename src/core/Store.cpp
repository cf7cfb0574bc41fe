/*
 * Keeps fetched answers, daily figures, saved keyword lists and per-account pacing in one SQLite
 * file that several processes may share. Store::open creates and checks the file, and sets it
 * aside when it is damaged. Each Store then holds one connection, and every public method holds
 * mutex_ for its whole use of it. Writes of several rows run in one IMMEDIATE transaction, through
 * putAll or Transaction, so a failure keeps none of them. Account turns are handed out inside such
 * a transaction, so processes sharing an account see each other's turns.
 */
#include "core/Store.h"

#include "util/Platform.h"
#include "util/Sha256.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sqlite3.h>
#include <system_error>
#include <thread>

namespace corvanta {

namespace {

// Waits this long for another process's transaction before giving up on a busy file.
constexpr int kBusyTimeoutMs = 10000;

// There are five tables: answers keyed by keyword, area and day range; daily values keyed by
// keyword, area, series and day; lists, and their rows, which go with their list on delete while
// foreign keys are on; and one row per account label. Every statement is IF NOT EXISTS, so the
// schema runs on each open without touching a store that already has the tables.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS answers (
    keyword TEXT NOT NULL, area INTEGER NOT NULL,
    first_day TEXT NOT NULL, last_day TEXT NOT NULL,
    status TEXT NOT NULL, pc INTEGER, mobile INTEGER, overall INTEGER,
    trends TEXT NOT NULL, reason TEXT NOT NULL,
    fetched_at INTEGER NOT NULL, account TEXT NOT NULL,
    PRIMARY KEY (keyword, area, first_day, last_day)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS days (
    keyword TEXT NOT NULL, area INTEGER NOT NULL, series TEXT NOT NULL, day TEXT NOT NULL,
    value INTEGER,
    PRIMARY KEY (keyword, area, series, day)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS lists (
    id INTEGER PRIMARY KEY, name TEXT NOT NULL, updated_at INTEGER NOT NULL,
    changed INTEGER NOT NULL -- orders the lists by their last change, also within a second
);
CREATE TABLE IF NOT EXISTS list_rows (
    list_id INTEGER NOT NULL REFERENCES lists(id) ON DELETE CASCADE,
    position INTEGER NOT NULL, keyword TEXT NOT NULL, record TEXT NOT NULL,
    PRIMARY KEY (list_id, position)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS accounts (
    label TEXT PRIMARY KEY, next_turn_ms INTEGER NOT NULL DEFAULT 0,
    rest_until INTEGER NOT NULL DEFAULT 0, refused_cookie TEXT NOT NULL DEFAULT '',
    today TEXT NOT NULL DEFAULT '', requests_today INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

// A prepared statement that finalizes itself.
class Statement {
public:
    // A failed prepare leaves a null statement, which operator bool reports and step() answers
    // with SQLITE_ERROR.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    Statement& bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as joinTrends' result
        // may be bound.
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    Statement& bind(int index, const std::optional<std::int64_t>& value) {
        // An empty optional is stored as NULL, and optionalInteger reads it back as nothing.
        if (value)
            sqlite3_bind_int64(statement_, index, *value);
        else
            sqlite3_bind_null(statement_, index);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
    bool run() {
        // The statement is reset and its bindings cleared after each run, so the same statement
        // takes the next item's bindings; a statement that returns a row also counts as done.
        const int code = step();
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        return code == SQLITE_DONE || code == SQLITE_ROW;
    }
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        // Copies by byte count rather than up to a zero byte; a NULL column gives an empty string.
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::optional<std::int64_t> optionalInteger(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
            return std::nullopt;
        return integer(column);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// The error for SQLite's last failure on `db`, about the store at `path`.
Error storeError(sqlite3* db, const std::string& path, int code = 0) {
    // With no code given, the connection's last extended code is used.
    if (code == 0 && db)
        code = sqlite3_extended_errcode(db);
    Error error;
    error.subject = path;
    error.detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    // The low byte is the primary code, so an extended busy code such as SQLITE_BUSY_SNAPSHOT
    // (517) maps to InUse, because 517 & 0xff is 5.
    switch (code & 0xff) {
    case SQLITE_FULL:
        error.kind = ErrorKind::DiskFull;
        break;
    case SQLITE_READONLY:
        error.kind = ErrorKind::ReadOnly;
        break;
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        error.kind = ErrorKind::NoPermission;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        error.kind = ErrorKind::InUse;
        break;
    default:
        error.kind = ErrorKind::StoreFailed;
        break;
    }
    return error;
}

// A transaction that rolls back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at once, so that a read and the write that depends on
    // it see no other process's write between them.
    explicit Transaction(sqlite3* db) : db_(db) {
        // When BEGIN fails, begun_ stays false: callers check operator bool, and the destructor
        // then sends no ROLLBACK.
        begun_ = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction() {
        if (begun_ && !committed_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    explicit operator bool() const { return begun_; }
    bool commit() {
        // A failed COMMIT leaves committed_ false, so the destructor rolls back.
        committed_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return committed_;
    }

private:
    sqlite3* db_;
    bool begun_ = false;
    bool committed_ = false;
};

// Trend cells are joined with tabs and split back by splitTrends: {"a", "", "b"} becomes "a\t\tb"
// and comes back as three cells. An empty vector and a vector holding one empty cell both give an
// empty string, which splits to no cells.
std::string joinTrends(const std::vector<std::string>& trends) {
    std::string joined;
    for (size_t i = 0; i < trends.size(); ++i) {
        if (i)
            joined += '\t';
        joined += trends[i];
    }
    return joined;
}

std::vector<std::string> splitTrends(const std::string& joined) {
    std::vector<std::string> trends;
    if (joined.empty())
        return trends;
    size_t begin = 0;
    for (;;) {
        const size_t end = joined.find('\t', begin);
        // With no tab left, end is npos and substr takes the rest of the string.
        trends.push_back(joined.substr(begin, end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return trends;
}

std::int64_t nowSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string utcDay(std::int64_t ms) {
    // Milliseconds are cut to whole seconds and read as UTC, so 0 ms and 86,399,999 ms give the
    // same day.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    platform::utcTime(seconds, tm);
    char day[48];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return day;
}

// Opens and prepares the file; SQLITE_NOTADB or SQLITE_CORRUPT say it is no store.
int openAndPrepare(const std::string& path, sqlite3** db) {
    // FULLMUTEX serialises use of the connection inside SQLite as well. A failed open may still
    // return a handle, which the caller closes.
    int code = sqlite3_open_v2(path.c_str(), db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
    if (code != SQLITE_OK)
        return code;
    sqlite3_busy_timeout(*db, kBusyTimeoutMs);
    // Extended codes let storeError, isBusy and isDamage see the full code; each masks it back to
    // the primary one.
    sqlite3_extended_result_codes(*db, 1);
    // WAL lets readers in other processes go on while one process writes; foreign_keys is needed
    // for the ON DELETE CASCADE on list_rows.
    for (const char* sql :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
        code = sqlite3_exec(*db, sql, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK)
            return code;
    }
    // A quick look at the pages: a file damaged inside fails here rather than mid-run.
    {
        Statement check(*db, "PRAGMA quick_check");
        if (!check)
            return sqlite3_extended_errcode(*db);
        code = check.step();
        if (code != SQLITE_ROW)
            return code;
        // The first row of quick_check is "ok" only for a sound file; any other text is taken as
        // damage.
        if (check.text(0) != "ok")
            return SQLITE_CORRUPT;
    }
    // The schema runs last, and only on a file that passed the check.
    return sqlite3_exec(*db, kSchema, nullptr, nullptr, nullptr);
}

// Runs `sql` once for each item, its parameters bound by `bind`, all in one transaction:
// every item is kept, or none.
template <typename Item, typename Bind>
bool putAll(sqlite3* db, const std::string& path, const char* sql, const std::vector<Item>& items,
            Bind bind, Error& error) {
    // The transaction is begun before the statement is prepared. Any return before the commit lets
    // the destructor roll back every item already run.
    Transaction transaction(db);
    Statement put(db, sql);
    if (!transaction || !put) {
        error = storeError(db, path);
        return false;
    }
    for (const Item& item : items) {
        bind(put, item);
        if (!put.run()) {
            error = storeError(db, path);
            return false;
        }
    }
    if (!transaction.commit()) {
        error = storeError(db, path);
        return false;
    }
    return true;
}

// Busy and damage are judged by the primary code, whatever extended code the connection gave.
bool isBusy(int code) {
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

bool isDamage(int code) {
    return (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT;
}

} // namespace

// The first 16 hex characters of the SHA-256, that is 64 bits, label a secret so it can be told
// apart without keeping its text.
std::string secretLabel(const std::string& secret) {
    return sha256Hex(secret).substr(0, 16);
}

std::shared_ptr<Store> openChosenStore(const StoreChoice& choice, Error& error,
                                       std::string* setAside) {
    error = {};
    // An unused store is no error: the result is nullptr with error cleared. An empty path means
    // defaultPath().
    if (!choice.use)
        return nullptr;
    std::optional<Store::Opened> opened =
        Store::open(choice.path.empty() ? Store::defaultPath() : choice.path, error);
    if (!opened)
        return nullptr;
    if (setAside)
        *setAside = opened->setAside;
    return std::shared_ptr<Store>(std::move(opened->store));
}

std::string Store::defaultPath() {
    // The store lives in a folder of the program's own under the user's data folder.
    return platform::utf8FromPath(platform::pathFromUtf8(platform::userDataFolder()) / "Corvanta" /
                                  "store.sqlite");
}

std::optional<Store::Opened> Store::open(const std::string& path, Error& error) {
    namespace fs = std::filesystem;
    error = {};
    std::error_code ec;
    const fs::path file = platform::pathFromUtf8(path);
    // Directories are made first; if that fails, the failure shows up as the open's own error.
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);

    Opened opened;
    sqlite3* db = nullptr;
    // Two processes making a new store at once: one of them may find the file busy while
    // the other sets it up (switching to the write-ahead log is not waited for by SQLite's
    // busy handler). It tries again rather than going on without the store.
    int code = openAndPrepare(path, &db);
    // Retries for up to kBusyTimeoutMs in steps of 50 ms, that is at most 200 more tries, each on
    // a fresh handle.
    for (int waited = 0; isBusy(code) && waited < kBusyTimeoutMs; waited += 50) {
        sqlite3_close_v2(db);
        db = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        code = openAndPrepare(path, &db);
    }
    if (isDamage(code)) {
        // Kept aside under a new name, never deleted: what it held may still be recovered.
        sqlite3_close_v2(db);
        db = nullptr;
        char stamp[32];
        std::tm tm{};
        platform::utcTime(std::time(nullptr), tm);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        // The stamp is UTC to the second; when that name is taken, -2, -3 and so on are appended.
        std::string aside = path + ".damaged-" + stamp;
        for (int n = 2; fs::exists(platform::pathFromUtf8(aside), ec); ++n)
            aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
        fs::rename(file, platform::pathFromUtf8(aside), ec);
        if (ec) {
            error = {ErrorKind::StoreFailed, path, ec.message()};
            return std::nullopt;
        }
        // The log and shared-memory files follow the main file, so a new store does not start with
        // them.
        for (const char* suffix : {"-wal", "-shm"})
            fs::rename(platform::pathFromUtf8(path + suffix),
                       platform::pathFromUtf8(aside + suffix), ec);
        opened.setAside = aside;
        // A fresh, empty store is then made at the old path.
        code = openAndPrepare(path, &db);
    }
    if (code != SQLITE_OK) {
        error = storeError(db, path, code);
        // A file still damaged after being set aside is reported as a general store failure.
        if (isDamage(code))
            error.kind = ErrorKind::StoreFailed;
        sqlite3_close_v2(db);
        return std::nullopt;
    }
    // The Store owns db from here and closes it in its destructor.
    opened.store.reset(new Store(db, path));
    return opened;
}

Store::Store(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

Store::~Store() {
    sqlite3_close_v2(db_);
}

bool Store::putAnswers(const std::vector<StoredAnswer>& answers, Error& error) {
    std::lock_guard lock(mutex_);
    // INSERT OR REPLACE works on the key (keyword, area, first day, last day), so a later answer
    // replaces the earlier one. The binding positions follow the table's column order.
    return putAll(
        db_, path_, "INSERT OR REPLACE INTO answers VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", answers,
        [](Statement& put, const StoredAnswer& a) {
            put.bind(1, a.key.keyword)
                .bind(2, std::int64_t{a.key.area})
                .bind(3, a.key.firstDay)
                .bind(4, a.key.lastDay)
                .bind(5, a.status)
                .bind(6, a.pc)
                .bind(7, a.mobile)
                .bind(8, a.overall)
                .bind(9, joinTrends(a.trends))
                .bind(10, a.reason)
                .bind(11, a.fetchedAt)
                .bind(12, a.account);
        },
        error);
}

std::optional<StoredAnswer> Store::answer(const AnswerKey& key, Error& error) {
    // One key gives a vector of one, so front() always exists; the answer is nothing when it is
    // absent or on an error.
    return answers({key}, error).front();
}

std::vector<std::optional<StoredAnswer>> Store::answers(const std::vector<AnswerKey>& keys,
                                                        Error& error) {
    std::lock_guard lock(mutex_);
    // found keeps the keys' order, with nothing where no answer is stored.
    std::vector<std::optional<StoredAnswer>> found(keys.size());
    if (keys.empty())
        return found;
    // One statement and one read transaction for the lot: a list of 100,000 rows is looked
    // up in well under a second.
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    Statement get(db_, "SELECT status, pc, mobile, overall, trends, reason, fetched_at, account "
                       "FROM answers WHERE keyword=? AND area=? AND first_day=? AND last_day=?");
    if (!get) {
        error = storeError(db_, path_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return found;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const AnswerKey& key = keys[i];
        get.bind(1, key.keyword)
            .bind(2, std::int64_t{key.area})
            .bind(3, key.firstDay)
            .bind(4, key.lastDay);
        const int code = get.step();
        if (code == SQLITE_ROW) {
            StoredAnswer a;
            a.key = key;
            a.status = get.text(0);
            a.pc = get.optionalInteger(1);
            a.mobile = get.optionalInteger(2);
            a.overall = get.optionalInteger(3);
            a.trends = splitTrends(get.text(4));
            a.reason = get.text(5);
            a.fetchedAt = get.integer(6);
            a.account = get.text(7);
            found[i] = std::move(a);
        } else if (code != SQLITE_DONE) {
            error = storeError(db_, path_);
            get.reset();
            break;
        }
        get.reset();
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return found;
}

std::int64_t Store::answerCount() {
    std::lock_guard lock(mutex_);
    Statement count(db_, "SELECT count(*) FROM answers");
    // Any failure counts as 0, the same as an empty table.
    return count.step() == SQLITE_ROW ? count.integer(0) : 0;
}

bool Store::putDays(const std::vector<StoredDay>& days, Error& error) {
    std::lock_guard lock(mutex_);
    // Days are keyed by keyword, area, series and day, so fetching a day again replaces its value;
    // a missing value is stored as NULL.
    return putAll(
        db_, path_, "INSERT OR REPLACE INTO days VALUES (?,?,?,?,?)", days,
        [](Statement& put, const StoredDay& d) {
            put.bind(1, d.keyword)
                .bind(2, std::int64_t{d.area})
                .bind(3, d.series)
                .bind(4, d.day)
                .bind(5, d.value);
        },
        error);
}

std::vector<StoredDay> Store::days(const std::string& keyword, int area, const std::string& series,
                                   const std::string& first, const std::string& last,
                                   Error& error) {
    std::lock_guard lock(mutex_);
    std::vector<StoredDay> found;
    // BETWEEN is inclusive and compares text, so first and last must be written in the same form
    // as the stored days for the range to hold.
    Statement get(db_, "SELECT day, value FROM days WHERE keyword=? AND area=? AND series=? "
                       "AND day BETWEEN ? AND ? ORDER BY day");
    if (!get) {
        error = storeError(db_, path_);
        return found;
    }
    get.bind(1, keyword).bind(2, std::int64_t{area}).bind(3, series).bind(4, first).bind(5, last);
    int code;
    while ((code = get.step()) == SQLITE_ROW)
        found.push_back({keyword, area, series, get.text(0), get.optionalInteger(1)});
    if (code != SQLITE_DONE)
        error = storeError(db_, path_);
    return found;
}

std::optional<std::int64_t> Store::newList(const std::string& name, Error& error) {
    std::lock_guard lock(mutex_);
    // changed is one more than the largest so far (1 for the first list). It is worked out inside
    // the insert, so lists made within one second still keep their order.
    Statement add(db_, "INSERT INTO lists (name, updated_at, changed) VALUES "
                       "(?, ?, (SELECT coalesce(max(changed), 0) + 1 FROM lists))");
    if (!add || !add.bind(1, name).bind(2, nowSeconds()).run()) {
        error = storeError(db_, path_);
        return std::nullopt;
    }
    // id is INTEGER PRIMARY KEY, so the last rowid is the new list's id; the lock keeps any other
    // insert on this connection from coming between.
    return sqlite3_last_insert_rowid(db_);
}

bool Store::saveList(std::int64_t id, const std::vector<StoredListRow>& rows, Error& error) {
    // Every position written, and the rest of the list cut off.
    std::vector<std::pair<std::int64_t, StoredListRow>> placed;
    placed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        placed.emplace_back(static_cast<std::int64_t>(i), rows[i]);
    return putListRows(id, placed, static_cast<std::int64_t>(rows.size()), error);
}

bool Store::putListRows(std::int64_t id,
                        const std::vector<std::pair<std::int64_t, StoredListRow>>& rows,
                        std::int64_t rowCount, Error& error) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    Statement put(db_, "INSERT OR REPLACE INTO list_rows VALUES (?,?,?,?)");
    Statement cut(db_, "DELETE FROM list_rows WHERE list_id=? AND position>=?");
    Statement touch(db_, "UPDATE lists SET updated_at=?, changed=(SELECT max(changed) + 1 "
                         "FROM lists) WHERE id=?");
    if (!transaction || !put || !cut || !touch) {
        error = storeError(db_, path_);
        return false;
    }
    for (const auto& [position, row] : rows) {
        // A row at or past rowCount is skipped, because the cut below would delete it anyway.
        if (position >= rowCount)
            continue;
        if (!put.bind(1, id).bind(2, position).bind(3, row.keyword).bind(4, row.record).run()) {
            error = storeError(db_, path_);
            return false;
        }
    }
    // The cut drops positions from rowCount on, and the touch moves the list to the front of
    // lists(). A change count other than 1 means no list has this id, and the whole write rolls
    // back.
    if (!cut.bind(1, id).bind(2, rowCount).run() ||
        !touch.bind(1, nowSeconds()).bind(2, id).run() || sqlite3_changes(db_) != 1) {
        error = storeError(db_, path_);
        if (!error)
            error = {ErrorKind::StoreFailed, path_, "no list " + std::to_string(id)};
        return false;
    }
    if (!transaction.commit()) {
        error = storeError(db_, path_);
        return false;
    }
    return true;
}

std::optional<std::vector<StoredListRow>> Store::list(std::int64_t id, Error& error) {
    std::lock_guard lock(mutex_);
    Statement exists(db_, "SELECT 1 FROM lists WHERE id=?");
    Statement get(db_, "SELECT keyword, record FROM list_rows WHERE list_id=? ORDER BY position");
    if (!exists || !get) {
        error = storeError(db_, path_);
        return std::nullopt;
    }
    // A missing list gives nothing with no error. An existing empty list gives an empty vector
    // instead.
    if (exists.bind(1, id).step() != SQLITE_ROW)
        return std::nullopt;
    std::vector<StoredListRow> rows;
    get.bind(1, id);
    int code;
    while ((code = get.step()) == SQLITE_ROW)
        rows.push_back({get.text(0), get.text(1)});
    if (code != SQLITE_DONE) {
        error = storeError(db_, path_);
        return std::nullopt;
    }
    return rows;
}

std::vector<StoredListInfo> Store::lists(Error& error) {
    std::lock_guard lock(mutex_);
    std::vector<StoredListInfo> found;
    // Lists come most recently changed first, each with its row count.
    Statement get(db_, "SELECT id, name, updated_at, (SELECT count(*) FROM list_rows r WHERE "
                       "r.list_id = lists.id) FROM lists ORDER BY changed DESC");
    if (!get) {
        error = storeError(db_, path_);
        return found;
    }
    int code;
    while ((code = get.step()) == SQLITE_ROW)
        found.push_back({get.integer(0), get.text(1), get.integer(2), get.integer(3)});
    if (code != SQLITE_DONE)
        error = storeError(db_, path_);
    return found;
}

std::optional<std::int64_t> Store::takeTurn(const std::string& account, std::int64_t gapMs,
                                            std::int64_t nowMs, Error& error) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    // The row is made first so that a new label starts from its defaults: next turn 0 and no
    // requests counted.
    Statement ensure(db_, "INSERT OR IGNORE INTO accounts (label) VALUES (?)");
    Statement get(db_, "SELECT next_turn_ms, today, requests_today FROM accounts WHERE label=?");
    Statement set(db_, "UPDATE accounts SET next_turn_ms=?, today=?, requests_today=? "
                       "WHERE label=?");
    if (!transaction || !ensure || !get || !set || !ensure.bind(1, account).run()) {
        error = storeError(db_, path_);
        return std::nullopt;
    }
    get.bind(1, account);
    if (get.step() != SQLITE_ROW) {
        error = storeError(db_, path_);
        return std::nullopt;
    }
    // The turn is now or the account's booked next turn, whichever is later. The next turn is
    // booked one gap later, and a negative gap counts as 0. For example, with 10,000 booked, now
    // at 4,000 and a gap of 10,000, the turn is 10,000 and 20,000 is booked.
    const std::int64_t turn = std::max(nowMs, get.integer(0));
    const std::string today = utcDay(turn);
    // Requests are counted per UTC day of the turn; a turn on a new day starts the count again at
    // 1.
    const std::int64_t requests = (get.text(1) == today ? get.integer(2) : 0) + 1;
    get.reset();
    if (!set.bind(1, turn + std::max<std::int64_t>(gapMs, 0))
             .bind(2, today)
             .bind(3, requests)
             .bind(4, account)
             .run() ||
        !transaction.commit()) {
        error = storeError(db_, path_);
        return std::nullopt;
    }
    return turn;
}

bool Store::restAccount(const std::string& account, std::int64_t until, Error& error) {
    std::lock_guard lock(mutex_);
    // This upsert keeps the later rest: with rest_until at 500, a rest until 300 leaves 500.
    Statement set(db_, "INSERT INTO accounts (label, rest_until) VALUES (?1, ?2) "
                       "ON CONFLICT(label) DO UPDATE SET rest_until=max(rest_until, ?2)");
    if (!set || !set.bind(1, account).bind(2, until).run()) {
        error = storeError(db_, path_);
        return false;
    }
    return true;
}

bool Store::refuseCookie(const std::string& account, const std::string& cookieLabel, Error& error) {
    std::lock_guard lock(mutex_);
    // The refused cookie's label replaces any earlier one.
    Statement set(db_, "INSERT INTO accounts (label, refused_cookie) VALUES (?1, ?2) "
                       "ON CONFLICT(label) DO UPDATE SET refused_cookie=?2");
    if (!set || !set.bind(1, account).bind(2, cookieLabel).run()) {
        error = storeError(db_, path_);
        return false;
    }
    return true;
}

bool Store::clearAccount(const std::string& account, Error& error) {
    std::lock_guard lock(mutex_);
    // Only rests and refusals are cleared; turns and counts stay. A label with no row is no error.
    Statement set(db_, "UPDATE accounts SET rest_until=0, refused_cookie='' WHERE label=?");
    if (!set || !set.bind(1, account).run()) {
        error = storeError(db_, path_);
        return false;
    }
    return true;
}

std::optional<AccountState> Store::account(const std::string& account, Error& error) {
    std::lock_guard lock(mutex_);
    Statement get(db_, "SELECT next_turn_ms, rest_until, refused_cookie, requests_today, today "
                       "FROM accounts WHERE label=?");
    if (!get) {
        error = storeError(db_, path_);
        return std::nullopt;
    }
    get.bind(1, account);
    const int code = get.step();
    if (code != SQLITE_ROW) {
        if (code != SQLITE_DONE)
            error = storeError(db_, path_);
        return std::nullopt;
    }
    // The values come in the SELECT's order: next turn, rest until, refused cookie, requests
    // today, today.
    return AccountState{get.integer(0), get.integer(1), get.text(2), get.integer(3), get.text(4)};
}

std::string Store::integrityCheck() {
    std::lock_guard lock(mutex_);
    Statement check(db_, "PRAGMA integrity_check");
    std::string result;
    // Each row of integrity_check is one finding, and the findings are joined with "; "; a sound
    // file gives the single row "ok".
    while (check.step() == SQLITE_ROW) {
        if (!result.empty())
            result += "; ";
        result += check.text(0);
    }
    // No row at all, as when the statement could not be prepared, gives "no answer".
    return result.empty() ? "no answer" : result;
}

} // namespace corvanta
