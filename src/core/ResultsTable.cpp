/*
 * Keeps the thread-safe store of result rows: a deque guarded by mutex_, each row stamped with the
 * version_ value of its last change so that rowsChangedSince can find what changed. Appends number
 * their rows on from the last row's number. Appends, cell writes and outcome writes tell the
 * listener under a separate listenerMutex_, only after the row lock is released. takeRows,
 * removeRows and putBack move rows, raise layoutVersion_ and tell the listener nothing; TakenRows
 * carries the rows with their former indices so that putBack can merge them back in one pass. The
 * column layout is fixed at construction.
 */
#include "core/ResultsTable.h"

#include <algorithm>

namespace corvanta {

namespace {

// Indexed by ResultsColumn, so the five base titles sit at indices 0 to 4.
constexpr std::array<const char*, ResultsColumnCount> kTitles = {"序号", "关键词", "PC指数",
                                                                 "移动指数", "总指数"};
// In the order of the outcome's trends array, so column FirstTrendColumn + i shows trends[i].
constexpr std::array<const char*, TrendColumnCount> kTrendTitles = {
    "总指数同比", "总指数环比", "PC同比", "PC环比", "移动同比", "移动环比"};

} // namespace

ResultsTable::ResultsTable(bool trendColumns, std::vector<std::string> userColumns)
    : trendColumns_(trendColumns), userTitles_(std::move(userColumns)) {}

// With trend columns the user columns start at 11 (5 + 6); without them they start at 5.
int ResultsTable::firstUserColumn() const {
    return trendColumns_ ? ResultsColumnCount + TrendColumnCount : ResultsColumnCount;
}

// A linear scan over every list column; the first match wins, so a title held by two columns gives
// the lower index.
int ResultsTable::columnOf(const std::string& title) const {
    for (int column = 0; column < listColumnCount(); ++column)
        if (columnTitle(column) == title)
            return column;
    return -1;
}

int ResultsTable::rowCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

int ResultsTable::listColumnCount() const {
    return firstUserColumn() + static_cast<int>(userTitles_.size());
}

// Takes no lock because titles depend only on members fixed at construction. Without trend
// columns, index 5 fails the trend test and falls to the user range, which then starts at 5.
std::string ResultsTable::columnTitle(int column) const {
    if (column >= 0 && column < ResultsColumnCount)
        return kTitles[static_cast<std::size_t>(column)];
    if (trendColumns_ && column >= FirstTrendColumn && column < FirstTrendColumn + TrendColumnCount)
        return kTrendTitles[static_cast<std::size_t>(column - FirstTrendColumn)];
    if (column >= firstUserColumn() && column < listColumnCount())
        return userTitles_[static_cast<std::size_t>(column - firstUserColumn())];
    return "";
}

// The column is checked before locking because the layout never changes. A trend cell whose array
// was never allocated reads as empty, and so does a user cell past the row's userCells, which stay
// empty until one is written.
std::string ResultsTable::cellText(int row, int column) const {
    if (column < 0 || column >= listColumnCount())
        return {};
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return {};
    const Row& target = rows_[static_cast<std::size_t>(row)];
    if (column < ResultsColumnCount)
        return target.cells[static_cast<std::size_t>(column)];
    if (column >= firstUserColumn()) {
        const auto at = static_cast<std::size_t>(column - firstUserColumn());
        return at < target.userCells.size() ? target.userCells[at] : std::string();
    }
    // Only trend columns reach this point, and only in a table that has them, because otherwise
    // firstUserColumn() equals ResultsColumnCount.
    return target.trends ? (*target.trends)[static_cast<std::size_t>(column - FirstTrendColumn)]
                         : std::string();
}

// The new index is the size before the append, read under the same lock. The listener is told only
// after the lock is released, as ResultsTableListener requires.
int ResultsTable::insertRow() {
    int row = 0;
    {
        std::lock_guard lock(mutex_);
        row = static_cast<int>(rows_.size());
        // Stamping the row with the raised version makes rowsChangedSince(an earlier version())
        // include the new row.
        rows_.emplace_back().changed = ++version_;
    }
    notifyAppended(row, 1);
    return row;
}

// Returns rowCount() when `keywords` is empty; no listener call is made in that case.
int ResultsTable::appendKeywords(const std::vector<std::string>& keywords) {
    int first = 0;
    {
        std::lock_guard lock(mutex_);
        first = static_cast<int>(rows_.size());
        // For example, if the last row is numbered "7", the keywords a and b get "8" and "9".
        int number = lastRowNumberLocked();
        for (const std::string& keyword : keywords) {
            Row& row = rows_.emplace_back();
            row.changed = ++version_;
            row.cells[NumberColumn] = std::to_string(++number);
            row.cells[KeywordColumn] = keyword;
        }
    }
    if (!keywords.empty())
        notifyAppended(first, static_cast<int>(keywords.size()));
    return first;
}

// The source is locked and emptied first, and its lock is released before this table's lock is
// taken, so the two mutexes are never held together.
int ResultsTable::appendRowsOf(ResultsTable& source) {
    std::deque<Row> moved;
    {
        std::lock_guard lock(source.mutex_);
        moved.swap(source.rows_);
        // Only the source's layoutVersion_ rises; its version_ and its listener are left as they
        // were.
        ++source.layoutVersion_;
    }
    int first = 0;
    {
        std::lock_guard lock(mutex_);
        first = static_cast<int>(rows_.size());
        int number = lastRowNumberLocked();
        for (Row& row : moved) {
            row.changed = ++version_;
            row.cells[NumberColumn] = std::to_string(++number);
            // Cells this table has no column for are dropped: trends when it has no trend columns,
            // and user cells beyond its count of user titles, matched by position.
            if (!trendColumns_)
                row.trends.reset();
            row.userCells.resize(std::min(row.userCells.size(), userTitles_.size()));
            rows_.push_back(std::move(row));
        }
    }
    if (!moved.empty())
        notifyAppended(first, static_cast<int>(moved.size()));
    return first;
}

// Parses the last row's number cell as decimal and falls back to the row count when the cell is
// empty, holds a non-digit, or passes 100,000,000 before the next digit. That cap keeps number *
// 10 + 9 within int. For example, "12" gives 12, while "12a" or "" in a table of 30 rows gives 30.
int ResultsTable::lastRowNumberLocked() const {
    if (rows_.empty())
        return 0;
    const std::string& text = rows_.back().cells[NumberColumn];
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || number > 100'000'000)
            return static_cast<int>(rows_.size());
        number = number * 10 + (c - '0');
    }
    return text.empty() ? static_cast<int>(rows_.size()) : number;
}

// The taken rows are discarded when the returned TakenRows goes out of scope.
void ResultsTable::removeRows(const std::vector<int>& sortedRows) {
    takeRows(sortedRows);
}

ResultsTable::TakenRows::TakenRows() = default;
ResultsTable::TakenRows::TakenRows(TakenRows&&) noexcept = default;
ResultsTable::TakenRows& ResultsTable::TakenRows::operator=(TakenRows&&) noexcept = default;
ResultsTable::TakenRows::~TakenRows() = default;

// Knows nothing of the table's layout beyond firstUserColumn_ captured at the take. A trend column
// is read only when the row has trends and the index lies inside the trend range.
std::string ResultsTable::TakenRows::cellText(int i, int column) const {
    if (i < 0 || i >= size() || column < 0)
        return {};
    const Row& row = rows_[static_cast<std::size_t>(i)];
    if (column < ResultsColumnCount)
        return row.cells[static_cast<std::size_t>(column)];
    if (column >= firstUserColumn_) {
        const auto at = static_cast<std::size_t>(column - firstUserColumn_);
        return at < row.userCells.size() ? row.userCells[at] : std::string();
    }
    return row.trends && column < FirstTrendColumn + TrendColumnCount
               ? (*row.trends)[static_cast<std::size_t>(column - FirstTrendColumn)]
               : std::string();
}

// Compacts in a single pass: kept rows slide down to `kept`, and matching rows move into `taken`
// with their indices. `next` walks sortedRows in step, so negative and repeated indices are passed
// over and indices past the end never match. For example, rows 0 to 4 with {1, 3} give taken
// indices {1, 3}, and the rows that were 0, 2 and 4 become 0, 1 and 2. version_ rises once and the
// kept rows keep their stamps, so only layoutVersion_ shows the move.
ResultsTable::TakenRows ResultsTable::takeRows(const std::vector<int>& sortedRows) {
    TakenRows taken;
    taken.firstUserColumn_ = firstUserColumn();
    std::lock_guard lock(mutex_);
    std::size_t kept = 0, next = 0;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        while (next < sortedRows.size() && sortedRows[next] < static_cast<int>(row))
            ++next;
        if (next < sortedRows.size() && sortedRows[next] == static_cast<int>(row)) {
            taken.indices_.push_back(static_cast<int>(row));
            taken.rows_.push_back(std::move(rows_[row]));
            continue;
        }
        if (kept != row)
            rows_[kept] = std::move(rows_[row]);
        ++kept;
    }
    rows_.resize(kept);
    ++version_;
    ++layoutVersion_;
    return taken;
}

// Rebuilds the order in `merged`, moving current rows in until the merged size reaches a taken
// row's old index, then placing that row. For example, A X B Y C with X taken at 1 and Y at 3
// leaves A B C; the merge pushes A, X, B, Y, then C. When the current rows run out first, a row
// with an index beyond the end lands at the end.
void ResultsTable::putBack(TakenRows taken) {
    if (taken.empty())
        return;
    std::lock_guard lock(mutex_);
    // One pass that merges the two, rather than an insertion (and a shift) per row.
    std::deque<Row> merged;
    std::size_t from = 0;
    for (std::size_t i = 0; i < taken.rows_.size(); ++i) {
        // A negative index is clamped to 0, which puts that row first.
        const auto at = static_cast<std::size_t>(std::max(0, taken.indices_[i]));
        while (merged.size() < at && from < rows_.size())
            merged.push_back(std::move(rows_[from++]));
        Row& row = merged.emplace_back(std::move(taken.rows_[i]));
        // Each restored row gets a fresh stamp, so rowsChangedSince reports it at its new place.
        row.changed = ++version_;
        if (!trendColumns_)
            row.trends.reset();
        row.userCells.resize(std::min(row.userCells.size(), userTitles_.size()));
    }
    while (from < rows_.size())
        merged.push_back(std::move(rows_[from++]));
    rows_.swap(merged);
    ++layoutVersion_;
}

// Any write restamps the row and notifies rowChanged. The trend array is allocated on the first
// trend write, and userCells grows to the full count of user columns on the first user write.
void ResultsTable::setCellText(int row, int column, const std::string& text) {
    if (column < 0 || column >= listColumnCount())
        return;
    {
        std::lock_guard lock(mutex_);
        if (row < 0 || row >= static_cast<int>(rows_.size()))
            return;
        Row& target = rows_[static_cast<std::size_t>(row)];
        target.changed = ++version_;
        if (column < ResultsColumnCount) {
            target.cells[static_cast<std::size_t>(column)] = text;
        } else if (column >= firstUserColumn()) {
            target.userCells.resize(userTitles_.size());
            target.userCells[static_cast<std::size_t>(column - firstUserColumn())] = text;
        } else {
            if (!target.trends)
                target.trends = std::make_unique<std::array<std::string, TrendColumnCount>>();
            (*target.trends)[static_cast<std::size_t>(column - FirstTrendColumn)] = text;
        }
    }
    notifyChanged(row);
}

// Trends are kept only in a table with trend columns. The reason is cleared on success, so a row
// that failed and is then asked again keeps no stale reason.
void ResultsTable::setOutcome(int row, const QueryOutcome& outcome) {
    {
        std::lock_guard lock(mutex_);
        if (row < 0 || row >= static_cast<int>(rows_.size()))
            return;
        Row& target = rows_[static_cast<std::size_t>(row)];
        target.changed = ++version_;
        target.cells[PcColumn] = outcome.pc;
        target.cells[MobileColumn] = outcome.mobile;
        target.cells[OverallColumn] = outcome.overall;
        if (trendColumns_) {
            if (!target.trends)
                target.trends = std::make_unique<std::array<std::string, TrendColumnCount>>();
            *target.trends = outcome.trends;
        }
        target.state.queried = true;
        target.state.status = outcome.status;
        target.state.reason = outcome.ok() ? std::string() : outcome.reason;
    }
    notifyChanged(row);
}

// A row that does not exist gives a default state: not queried, status Ok.
RowState ResultsTable::rowState(int row) const {
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return {};
    return rows_[static_cast<std::size_t>(row)].state;
}

// A single lock covers the whole count, so `queried` always equals the sum of byStatus.
ResultsTable::StatusCounts ResultsTable::statusCounts() const {
    StatusCounts counts;
    std::lock_guard lock(mutex_);
    for (const Row& row : rows_) {
        if (row.state.queried) {
            ++counts.queried;
            ++counts.byStatus[static_cast<std::size_t>(row.state.status)];
        }
    }
    return counts;
}

// Because notify calls hold the same mutex while calling, the old listener is no longer called
// once this returns; a listener that calls setListener from its callback would deadlock.
void ResultsTable::setListener(ResultsTableListener* listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = listener;
}

std::uint64_t ResultsTable::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

std::uint64_t ResultsTable::layoutVersion() const {
    std::lock_guard lock(mutex_);
    return layoutVersion_;
}

// The comparison is strict, so passing the value version() returned before some changes yields
// only rows changed after that read.
std::vector<int> ResultsTable::rowsChangedSince(std::uint64_t since) const {
    std::vector<int> changed;
    std::lock_guard lock(mutex_);
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row].changed > since)
            changed.push_back(static_cast<int>(row));
    return changed;
}

// The listener mutex is held during the call, which serialises notifications from different
// threads.
void ResultsTable::notifyAppended(int first, int count) {
    std::lock_guard lock(listenerMutex_);
    if (listener_)
        listener_->rowsAppended(first, count);
}

void ResultsTable::notifyChanged(int row) {
    std::lock_guard lock(listenerMutex_);
    if (listener_)
        listener_->rowChanged(row);
}

} // namespace corvanta
