#pragma once

#include "export/ListSource.h"
#include "query/QueryTask.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvanta {

enum ResultsColumn : int {
    NumberColumn = 0, // the row's number: imports go on from the last row's number
    KeywordColumn = 1,
    PcColumn = 2,
    MobileColumn = 3,
    OverallColumn = 4,
    ResultsColumnCount = 5,
    // The trend columns of a table made with them (see ResultsTable's constructor): the
    // outcome's trends in their order, overall yoy and qoq, PC yoy and qoq, mobile yoy and qoq.
    FirstTrendColumn = 5,
    TrendColumnCount = 6,
};

// Told what changed in a ResultsTable. Called on the thread that made the change, after
// the table's lock is released; it must return quickly and never wait for another thread.
class ResultsTableListener {
public:
    virtual ~ResultsTableListener() = default;
    virtual void rowsAppended(int first, int count) = 0;
    virtual void rowChanged(int row) = 0;
};

// What the last query of a row ended with.
struct RowState {
    bool queried = false; // false until a query has written the row
    QueryStatus status = QueryStatus::Ok;
    std::string reason; // why it failed; empty when it did not
};

// The program's one store of results: rows of five text cells (number, keyword, PC, mobile,
// overall), six trend cells after them in a table made with trend columns, then the user's
// columns, that are only ever appended during a run, so a row index stays valid for the whole
// run (rows are removed only between runs). Every operation is atomic and
// may be called from any thread.
class ResultsTable : public ListSource {
    struct Row;

public:
    // The trend columns cost a row nothing until its outcome is written. `userColumns` are
    // the titles of columns a user added to a list read back, kept after the others; a query
    // never writes them.
    explicit ResultsTable(bool trendColumns = false, std::vector<std::string> userColumns = {});
    bool hasTrendColumns() const { return trendColumns_; }
    const std::vector<std::string>& userColumnTitles() const { return userTitles_; }
    // The first user column's index (listColumnCount() when there are none).
    int firstUserColumn() const;
    // The column with this title; -1 when there is none.
    int columnOf(const std::string& title) const;

    int rowCount() const override;
    int listColumnCount() const override;
    std::string columnTitle(int column) const override;
    std::string cellText(int row, int column) const override;

    // Appends a row of empty cells and returns its index.
    int insertRow();
    // Appends one row per keyword, numbered in column 0 on from the last row's number (from
    // 1 in an empty table); the first new row's index.
    int appendKeywords(const std::vector<std::string>& keywords);
    // Moves every row of `source`, a table of the same columns, to the end of this one in
    // one step, so that no other thread (a run) sees them before their cells and outcomes
    // are in; numbered as appendKeywords numbers. `source` is left empty. The first moved
    // row's index.
    int appendRowsOf(ResultsTable& source);
    // Removes the rows at these indices (sorted, without repeats; others are ignored); the
    // rows after them move up. Callers make sure no query holds a row index meanwhile.
    void removeRows(const std::vector<int>& sortedRows);

    // Rows taken out of a table whole (cells, trends, the user's cells, outcome), each with
    // the index it had, so that they can be put back as they were.
    class TakenRows {
    public:
        TakenRows();
        TakenRows(TakenRows&&) noexcept;
        TakenRows& operator=(TakenRows&&) noexcept;
        ~TakenRows();
        int size() const { return static_cast<int>(indices_.size()); }
        bool empty() const { return indices_.empty(); }
        // The index each row had, ascending.
        const std::vector<int>& indices() const { return indices_; }
        // A cell of the i-th taken row, as cellText reads it in the table it came from.
        std::string cellText(int i, int column) const;

    private:
        friend class ResultsTable;
        std::vector<int> indices_;
        std::vector<Row> rows_;
        int firstUserColumn_ = ResultsColumnCount;
    };
    // Removes the rows as removeRows does and hands them over.
    TakenRows takeRows(const std::vector<int>& sortedRows);
    // Puts taken rows back at the indices they had, in order, so that a table that has only
    // had rows appended since the take gets back the order it had, the appended rows after
    // the others (an index beyond the end puts the row at the end). Each row keeps its cells,
    // number and outcome; trend and user cells this table has no column for are dropped.
    // Tells the listener nothing: like a removal it moves rows, and the reader shows the
    // table anew. Callers make sure no query holds a row index meanwhile.
    void putBack(TakenRows rows);
    // Replaces one cell's text; a row or column that does not exist is ignored.
    void setCellText(int row, int column, const std::string& text);

    // Writes a query's outcome into the row's value cells (values, or the failure mark)
    // and keeps its state; a row that does not exist is ignored.
    void setOutcome(int row, const QueryOutcome& outcome);
    RowState rowState(int row) const;
    // How many rows hold an outcome, in all and by status, in one step.
    struct StatusCounts {
        int queried = 0;
        std::array<int, kQueryStatusCount> byStatus{};
        int count(QueryStatus status) const { return byStatus[static_cast<std::size_t>(status)]; }
    };
    StatusCounts statusCounts() const;

    // The listener, or none; it must stay alive until it is replaced or the table is gone.
    void setListener(ResultsTableListener* listener);

    // Changes by number, for a keeper that saves only what changed: every change of a row
    // (appended included) raises version(); a removal, which moves rows, also raises
    // layoutVersion().
    std::uint64_t version() const;
    std::uint64_t layoutVersion() const;
    // The rows changed after `since` (a version() read earlier), in order.
    std::vector<int> rowsChangedSince(std::uint64_t since) const;

private:
    struct Row {
        std::array<std::string, ResultsColumnCount> cells;
        std::unique_ptr<std::array<std::string, TrendColumnCount>> trends;
        std::vector<std::string> userCells; // empty until one is written
        RowState state;
        std::uint64_t changed = 0; // the version of its last change
    };

    int lastRowNumberLocked() const; // the number of the last row; 0 with none
    void notifyAppended(int first, int count);
    void notifyChanged(int row);

    const bool trendColumns_;
    const std::vector<std::string> userTitles_;
    mutable std::mutex mutex_;
    std::deque<Row> rows_; // a deque: appending never moves the rows already held
    std::uint64_t version_ = 0, layoutVersion_ = 0;
    std::mutex listenerMutex_;
    ResultsTableListener* listener_ = nullptr;
};

} // namespace corvanta
