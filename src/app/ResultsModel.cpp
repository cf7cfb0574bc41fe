/*
 * Presents a shared ResultsTable to Qt views and lets the view's row count lag behind the table
 * until a timer tick. The table reports changed rows through rowChanged, which widens one range
 * under a mutex, and does nothing in rowsAppended. Each tick, sync inserts the new rows and
 * announces the changed range. In a sorted list, keys_ holds one key per table row, and rows whose
 * key changes are marked as moved. The list is sorted again at most every kSortEveryMs. order_
 * maps list rows to table rows and position_ maps them back.
 */
#include "app/ResultsModel.h"

#include "app/ErrorText.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <numeric>

namespace corvanta {

// Rows already in the table show at once. Registering as listener makes the table report its
// changes here, and the destructor unregisters.
ResultsModel::ResultsModel(std::shared_ptr<ResultsTable> table, QObject* parent)
    : QAbstractTableModel(parent), table_(std::move(table)) {
    shownRows_ = table_->rowCount();
    table_->setListener(this);
    connect(&tick_, &QTimer::timeout, this, &ResultsModel::sync);
    tick_.start(kTickMs);
}

ResultsModel::~ResultsModel() {
    table_->setListener(nullptr);
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows_;
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : table_->listColumnCount();
}

// Unsorted, list and table rows are the same. Out of range gives -1.
int ResultsModel::tableRow(int listRow) const {
    if (listRow < 0 || listRow >= shownRows_)
        return -1;
    return sortColumn_ < 0 ? listRow : order_[static_cast<std::size_t>(listRow)];
}

// Table rows are checked against shownRows_ too: the rows not yet shown have no list position.
int ResultsModel::listRow(int tableRow) const {
    if (tableRow < 0 || tableRow >= shownRows_)
        return -1;
    return sortColumn_ < 0 ? tableRow : position_[static_cast<std::size_t>(tableRow)];
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shownRows_)
        return {};
    const int row = tableRow(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(table_->cellText(row, index.column()));
    case Qt::ToolTipRole: {
        // A tooltip only for rows that were queried and did not end Ok; it shows the reason's
        // text.
        const RowState state = table_->rowState(row);
        if (!state.queried || state.status == QueryStatus::Ok)
            return {};
        return reasonText(state.reason);
    }
    case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(table_->columnTitle(section));
    if (role == Qt::TextAlignmentRole)
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

// Kind 0 is a number, 1 is text and 2 is an empty cell. The keyword column is always text. "12%"
// loses its '%' and parses as 12, so kind 0 with the text cleared. "12a" does not parse fully and
// stays text.
ResultsModel::Key ResultsModel::keyOf(int tableRow) const {
    Key key;
    key.text = table_->cellText(tableRow, sortColumn_);
    if (key.text.empty()) {
        key.kind = 2;
        return key;
    }
    key.kind = 1;
    if (sortColumn_ == KeywordColumn)
        return key;
    std::string_view figure = key.text;
    if (figure.ends_with('%'))
        figure.remove_suffix(1);
    const auto [end, error] =
        std::from_chars(figure.data(), figure.data() + figure.size(), key.number);
    // The whole figure must parse, and a lone "%" leaves an empty figure that stays text.
    if (error == std::errc() && end == figure.data() + figure.size() && !figure.empty()) {
        key.kind = 0;
        key.text.clear();
    }
    return key;
}

// On the first sort an identity order is seeded, so resort has a previous order to compare with
// and to map the persistent indexes from. Every key is read again and the list is sorted in full.
void ResultsModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount())
        return;
    if (sortColumn_ < 0) {
        order_.resize(static_cast<std::size_t>(shownRows_));
        std::iota(order_.begin(), order_.end(), 0);
        position_ = order_;
    }
    sortColumn_ = column;
    sortOrder_ = order;
    keys_.clear();
    keys_.reserve(static_cast<std::size_t>(shownRows_));
    for (int row = 0; row < shownRows_; ++row)
        keys_.push_back(keyOf(row));
    moved_.clear();
    isMoved_.assign(static_cast<std::size_t>(shownRows_), false);
    resort(true);
}

// Unsorted, a table row is its own list row, so each persistent index moves from its list row to
// order_[row].
void ResultsModel::unsort() {
    if (sortColumn_ < 0)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& index : before)
        after << this->index(order_[static_cast<std::size_t>(index.row())], index.column());
    sortColumn_ = -1;
    order_.clear();
    position_.clear();
    keys_.clear();
    placed_.clear();
    moved_.clear();
    isMoved_.clear();
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

ResultsModel::Placed ResultsModel::placedOf(int tableRow) const {
    const Key& key = keys_[static_cast<std::size_t>(tableRow)];
    return {key.kind, key.number, tableRow};
}

// Kind decides first whatever the order, so numbers always precede text and empty cells come last
// even when descending. Ties fall back to the table row in ascending order, which keeps the order
// total and stable.
bool ResultsModel::sortsBefore(const Placed& a, const Placed& b) const {
    if (a.kind != b.kind)
        return a.kind < b.kind;
    const bool ascending = sortOrder_ == Qt::AscendingOrder;
    if (a.kind == 0 && a.number != b.number)
        return ascending ? a.number < b.number : b.number < a.number;
    if (a.kind == 1) {
        const std::string& x = keys_[static_cast<std::size_t>(a.row)].text;
        const std::string& y = keys_[static_cast<std::size_t>(b.row)].text;
        if (x != y)
            return ascending ? x < y : y < x;
    }
    return a.row < b.row;
}

// The flag keeps each row in moved_ once. The flags grow for rows appended past their end.
void ResultsModel::markMoved(int tableRow) {
    const auto row = static_cast<std::size_t>(tableRow);
    if (row >= isMoved_.size())
        isMoved_.resize(row + 1, false);
    if (!isMoved_[row]) {
        isMoved_[row] = true;
        moved_.push_back(tableRow);
    }
}

// A partial sort is used when at most one row in eight moved. With 1000 rows, 125 moved rows are
// merged back in, while 126 moved rows mean a full sort.
void ResultsModel::resort(bool everyRow) {
    const auto less = [this](const Placed& a, const Placed& b) { return sortsBefore(a, b); };
    const auto rows = static_cast<std::size_t>(shownRows_);
    std::vector<Placed> placed;
    placed.reserve(rows);
    bool merged = false;
    if (!everyRow && moved_.size() * 8 <= rows) {
        // The rows whose key did not change are still in order: take the moved ones out,
        // sort them, and merge them back in.
        std::vector<Placed> kept;
        kept.reserve(rows);
        for (const Placed& place : placed_) {
            if (!isMoved_[static_cast<std::size_t>(place.row)])
                kept.push_back(place);
        }
        // The partial sort needs placed_ plus the moved rows to cover every row exactly once;
        // otherwise the full sort runs.
        if (kept.size() + moved_.size() == rows) {
            std::vector<Placed> moved;
            moved.reserve(moved_.size());
            for (const int row : moved_)
                moved.push_back(placedOf(row));
            std::sort(moved.begin(), moved.end(), less);
            std::merge(kept.begin(), kept.end(), moved.begin(), moved.end(),
                       std::back_inserter(placed), less);
            merged = true;
        }
    }
    if (!merged) {
        for (std::size_t row = 0; row < rows; ++row)
            placed.push_back(placedOf(static_cast<int>(row)));
        std::sort(placed.begin(), placed.end(), less);
    }
    std::vector<int> order(rows);
    for (std::size_t i = 0; i < rows; ++i)
        order[i] = placed[i].row;
    placed_ = std::move(placed);
    for (const int row : moved_)
        isMoved_[static_cast<std::size_t>(row)] = false;
    moved_.clear();
    // When the order is the same, no layout signals go out. The moved flags are already cleared.
    if (order == order_)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> position(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        position[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    // Each persistent index maps from its old list row to its table row through the old order_,
    // then to its new list row. For this reason order_ is replaced only after this loop.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        const int row = tableRow(index.row());
        after << (row < 0 ? QModelIndex()
                          : this->index(position[static_cast<std::size_t>(row)], index.column()));
    }
    order_ = std::move(order);
    position_ = std::move(position);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Runs every kTickMs, and flush also calls it.
void ResultsModel::sync() {
    const int rows = table_->rowCount();
    bool sortAgain = false;
    if (rows > shownRows_) {
        // New rows show at the end first; a sorted list places them on this tick's sort.
        beginInsertRows({}, shownRows_, rows - 1);
        // New rows sit at list rows equal to their table rows until the resort places them, since
        // they are marked as moved below.
        for (int row = shownRows_; row < rows && sortColumn_ >= 0; ++row) {
            order_.push_back(row);
            position_.push_back(row);
        }
        const int first = shownRows_;
        shownRows_ = rows;
        if (sortColumn_ >= 0) {
            for (int row = first; row < rows; ++row) {
                keys_.push_back(keyOf(row));
                markMoved(row);
            }
        }
        endInsertRows();
        sortAgain = sortColumn_ >= 0;
    }
    int first = -1, last = -1;
    {
        std::lock_guard lock(changedMutex_);
        // Taking the range and resetting it to -1 under the lock means changes reported from now
        // on go to the next tick.
        std::swap(first, changedFirst_);
        std::swap(last, changedLast_);
    }
    // Changes to rows not yet shown are cut off. Those rows get their key and show when a later
    // tick inserts them.
    last = std::min(last, shownRows_ - 1);
    if (first >= 0 && first <= last) {
        if (sortColumn_ < 0) {
            emit dataChanged(index(first, 0), index(last, columnCount() - 1));
        } else {
            for (int row = first; row <= last; ++row) {
                Key key = keyOf(row);
                if (key != keys_[static_cast<std::size_t>(row)]) {
                    keys_[static_cast<std::size_t>(row)] = std::move(key);
                    markMoved(row);
                    sortAgain = true;
                }
            }
            // In a sorted list the changed table rows can stand anywhere, so the whole list is
            // announced as changed.
            emit dataChanged(index(0, 0), index(shownRows_ - 1, columnCount() - 1));
        }
    }
    // While answers keep arriving a sorted list is sorted again at most every kSortEveryMs,
    // so that the sorting never takes much of the window thread's time.
    resortPending_ = resortPending_ || sortAgain;
    // The clock is invalid until the first flush, so the first pending sort runs at once.
    if (resortPending_ && (!sortClock_.isValid() || sortClock_.elapsed() >= kSortEveryMs))
        flushSort();
}

void ResultsModel::flushSort() {
    if (!resortPending_)
        return;
    resortPending_ = false;
    sortClock_.start();
    if (sortColumn_ >= 0)
        resort(false);
}

// Syncs and sorts now, without waiting for kSortEveryMs.
void ResultsModel::flush() {
    sync();
    flushSort();
}

// All rows are read again, so the pending changed range is dropped. A sort column that was set
// stays: the identity order is seeded and then the list is sorted in full.
void ResultsModel::reload() {
    beginResetModel();
    {
        std::lock_guard lock(changedMutex_);
        changedFirst_ = changedLast_ = -1;
    }
    shownRows_ = table_->rowCount();
    order_.clear();
    position_.clear();
    keys_.clear();
    placed_.clear();
    moved_.clear();
    isMoved_.assign(static_cast<std::size_t>(shownRows_), false);
    if (sortColumn_ >= 0) {
        for (int row = 0; row < shownRows_; ++row) {
            order_.push_back(row);
            position_.push_back(row);
            keys_.push_back(keyOf(row));
        }
    }
    endResetModel();
    if (sortColumn_ >= 0)
        resort(true);
}

void ResultsModel::rowsAppended(int, int) {
    // The next tick reads the new row count.
}

// The range is a single span. Changes to rows 7 and then 3 give 3..7, so the rows between them are
// refreshed too.
void ResultsModel::rowChanged(int row) {
    std::lock_guard lock(changedMutex_);
    changedFirst_ = changedFirst_ < 0 ? row : std::min(changedFirst_, row);
    changedLast_ = std::max(changedLast_, row);
}

} // namespace corvanta
