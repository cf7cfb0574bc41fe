#include "app/ResultsModel.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace corvanta {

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

int ResultsModel::tableRow(int listRow) const {
    if (listRow < 0 || listRow >= shownRows_)
        return -1;
    return sortColumn_ < 0 ? listRow : order_[static_cast<std::size_t>(listRow)];
}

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
        const RowState state = table_->rowState(row);
        if (!state.queried || state.status == QueryStatus::Ok)
            return {};
        return QString::fromStdString(state.reason);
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
    if (error == std::errc() && end == figure.data() + figure.size() && !figure.empty()) {
        key.kind = 0;
        key.text.clear();
    }
    return key;
}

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
    resort();
}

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
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ResultsModel::resort() {
    std::vector<int> order(static_cast<std::size_t>(shownRows_));
    std::iota(order.begin(), order.end(), 0);
    const bool ascending = sortOrder_ == Qt::AscendingOrder;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Key& x = keys_[static_cast<std::size_t>(a)];
        const Key& y = keys_[static_cast<std::size_t>(b)];
        if (x.kind != y.kind)
            return x.kind < y.kind;
        if (x.kind == 0)
            return ascending ? x.number < y.number : y.number < x.number;
        if (x.kind == 1)
            return ascending ? x.text < y.text : y.text < x.text;
        return false;
    });
    if (order == order_)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> position(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        position[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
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

void ResultsModel::sync() {
    const int rows = table_->rowCount();
    bool sortAgain = false;
    if (rows > shownRows_) {
        // New rows show at the end first; a sorted list places them on this tick's sort.
        beginInsertRows({}, shownRows_, rows - 1);
        for (int row = shownRows_; row < rows && sortColumn_ >= 0; ++row) {
            order_.push_back(row);
            position_.push_back(row);
        }
        const int first = shownRows_;
        shownRows_ = rows;
        if (sortColumn_ >= 0) {
            for (int row = first; row < rows; ++row)
                keys_.push_back(keyOf(row));
        }
        endInsertRows();
        sortAgain = sortColumn_ >= 0;
    }
    int first = -1, last = -1;
    {
        std::lock_guard lock(changedMutex_);
        std::swap(first, changedFirst_);
        std::swap(last, changedLast_);
    }
    last = std::min(last, shownRows_ - 1);
    if (first >= 0 && first <= last) {
        if (sortColumn_ < 0) {
            emit dataChanged(index(first, 0), index(last, columnCount() - 1));
        } else {
            for (int row = first; row <= last; ++row)
                keys_[static_cast<std::size_t>(row)] = keyOf(row);
            emit dataChanged(index(0, 0), index(shownRows_ - 1, columnCount() - 1));
            sortAgain = true;
        }
    }
    if (sortAgain)
        resort();
}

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
    if (sortColumn_ >= 0) {
        for (int row = 0; row < shownRows_; ++row) {
            order_.push_back(row);
            position_.push_back(row);
            keys_.push_back(keyOf(row));
        }
    }
    endResetModel();
    if (sortColumn_ >= 0)
        resort();
}

void ResultsModel::rowsAppended(int, int) {
    // The next tick reads the new row count.
}

void ResultsModel::rowChanged(int row) {
    std::lock_guard lock(changedMutex_);
    changedFirst_ = changedFirst_ < 0 ? row : std::min(changedFirst_, row);
    changedLast_ = std::max(changedLast_, row);
}

} // namespace corvanta
