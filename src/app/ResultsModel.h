#pragma once

#include "core/ResultsTable.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvanta {

// The list's view of the results table, with no copy of its cells. Workers change the table
// on their own threads; the model learns of it through the table's listener and tells the
// view on the window thread, coalesced once per tick. Sorted by a column, it keeps one sort
// key per row; after rows changed it takes out the rows whose key changed and merges them
// back in, so that a long sorted list costs the window thread little while answers arrive.
class ResultsModel : public QAbstractTableModel, private ResultsTableListener {
    Q_OBJECT
public:
    static constexpr int kTickMs = 50;

    explicit ResultsModel(std::shared_ptr<ResultsTable> table, QObject* parent = nullptr);
    ~ResultsModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Figures sort as numbers; marks ("失败", "未查询", ...) come after every figure and empty
    // cells last, in either order. Rows that compare equal keep the table's order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Back to the table's order.
    void unsort();
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }

    // The table row shown at a list row, and back; -1 when there is none.
    int tableRow(int listRow) const;
    int listRow(int tableRow) const;

    // Brings the view up to date with the table (the tick does it every kTickMs); a sorted
    // list is sorted again at most every kSortEveryMs.
    void sync();
    // Like sync, and sorts a sorted list now.
    void flush();
    static constexpr int kSortEveryMs = 250;
    // Shows the table anew after rows were removed from it (on the window thread).
    void reload();

private:
    struct Key {
        int kind = 0; // 0 a figure, 1 a mark or text, 2 empty
        double number = 0;
        std::string text;
        bool operator==(const Key&) const = default;
    };
    Key keyOf(int tableRow) const;
    // A row's place in a sorted list: its key's kind and figure beside its table row, so that
    // a pass over the list reads them in order instead of looking each row's key up.
    struct Placed {
        int kind = 0;
        double number = 0;
        int row = 0;
    };
    Placed placedOf(int tableRow) const;
    // The list's order while sorted: by key, then by table row (a total order, so that a
    // merge of moved rows gives the same list as a sort of them all).
    bool sortsBefore(const Placed& a, const Placed& b) const;
    void markMoved(int tableRow);
    void resort(bool everyRow);
    void flushSort();

    void rowsAppended(int first, int count) override;
    void rowChanged(int row) override;

    std::shared_ptr<ResultsTable> table_;
    int shownRows_ = 0;
    std::mutex changedMutex_;
    int changedFirst_ = -1; // rows changed since the last sync, as one range
    int changedLast_ = -1;
    QTimer tick_;

    int sortColumn_ = -1; // -1: the table's order
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<int> order_;     // list row -> table row, while sorted
    std::vector<int> position_;  // table row -> list row, while sorted
    std::vector<Key> keys_;      // by table row, while sorted
    std::vector<Placed> placed_; // by list row as of the last sort, while sorted
    std::vector<int> moved_;     // rows new or with a new key since the last sort
    std::vector<bool> isMoved_;  // by table row: in moved_
    bool resortPending_ = false;
    QElapsedTimer sortClock_; // since the last sort
};

} // namespace corvanta
