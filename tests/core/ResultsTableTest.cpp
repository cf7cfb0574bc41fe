/*
 * Tests ResultsTable, the grid that keeps a run's keywords and results. The grid has five fixed
 * columns and can also have trend columns and user columns. Rows are appended in numbered batches,
 * and an outcome fills a row's value cells and its RowState. A listener is told of appends and
 * changes, and rows can be taken out and put back in place. Each test builds its own table. The
 * threaded test installs a listener before the work starts and clears it once the threads are
 * done.
 */
#include "core/ResultsTable.h"

#include "support/OnManyThreads.h"

#include <gtest/gtest.h>
#include <mutex>
#include <set>

namespace corvanta {
namespace {

// appendKeywords returns the index of the first row it adds. An empty keyword still takes a row
// and a number.
TEST(ResultsTable, KeepsFiveTitledColumnsAndAppendsNumberedRows) {
    ResultsTable table;
    EXPECT_EQ(table.listColumnCount(), 5);
    EXPECT_EQ(table.columnTitle(0), "序号");
    EXPECT_EQ(table.columnTitle(4), "总指数");
    EXPECT_EQ(table.columnTitle(5), "");

    // The three rows are 0 to 2. The empty "" at row 1 still gets the number "2", because the
    // number column holds the 1-based row position as text.
    EXPECT_EQ(table.appendKeywords({"a", "", "b"}), 0);
    EXPECT_EQ(table.appendKeywords({"c"}), 3); // the numbers go on across imports
    EXPECT_EQ(table.rowCount(), 4);
    // Row 1 is the second row, so its number reads "2" even though its keyword is empty.
    EXPECT_EQ(table.cellText(1, NumberColumn), "2");
    EXPECT_EQ(table.cellText(1, KeywordColumn), "");
    EXPECT_EQ(table.cellText(3, NumberColumn), "4");
    EXPECT_EQ(table.cellText(3, KeywordColumn), "c");
    EXPECT_EQ(table.cellText(0, PcColumn), "");

    // Cells that do not exist read as empty and ignore writes.
    table.setCellText(9, 1, "x");
    // Column 5 is one past the last of the five columns 0 to 4, so this write lands nowhere, just
    // as row 9 and row -1 do.
    table.setCellText(0, 5, "x");
    table.setCellText(-1, 1, "x");
    EXPECT_EQ(table.cellText(9, 1), "");
    EXPECT_EQ(table.cellText(0, -1), "");
    // insertRow returns the index of the row it adds, here 4 after four rows. Unlike
    // appendKeywords, it leaves the number cell empty.
    EXPECT_EQ(table.insertRow(), 4);
    EXPECT_EQ(table.cellText(4, NumberColumn), "");
}

// A failed outcome puts its status mark in the value cells instead of figures. A later outcome for
// the same row replaces it entirely.
TEST(ResultsTable, AnOutcomeWritesTheValueCellsAndTheRowsState) {
    ResultsTable table;
    table.appendKeywords({"k"});
    EXPECT_FALSE(table.rowState(0).queried);

    // The value cells show the status mark, the row becomes queried, and the service's reason is
    // kept in the state and not in a cell.
    table.setOutcome(0, failedOutcome(QueryStatus::RequestBlocked, "服务返回 status 10001"));
    EXPECT_EQ(table.cellText(0, PcColumn), "请求受限");
    EXPECT_EQ(table.cellText(0, OverallColumn), "请求受限");
    EXPECT_TRUE(table.rowState(0).queried);
    EXPECT_EQ(table.rowState(0).status, QueryStatus::RequestBlocked);
    EXPECT_EQ(table.rowState(0).reason, "服务返回 status 10001");

    QueryOutcome ok;
    ok.status = QueryStatus::Ok;
    ok.pc = "1";
    ok.mobile = "2";
    ok.overall = "3";
    // The Ok outcome overwrites both the mark cells and the state, so the reason from the earlier
    // block is cleared to "".
    table.setOutcome(0, ok);
    EXPECT_EQ(table.cellText(0, PcColumn), "1");
    EXPECT_EQ(table.cellText(0, MobileColumn), "2");
    EXPECT_EQ(table.cellText(0, OverallColumn), "3");
    EXPECT_EQ(table.rowState(0).reason, "");
}

// The listener hears of every change and may read the table while it is told.
class ReadingListener : public ResultsTableListener {
public:
    explicit ReadingListener(ResultsTable& table) : table_(table) {}
    // By the time the listener is told, the appended rows must already be readable: first + count
    // cannot exceed rowCount.
    void rowsAppended(int first, int count) override {
        // The table calls the listener from whichever thread made the change, so the counters are
        // guarded.
        std::lock_guard lock(mutex);
        appended += count;
        lastSeenRows = std::max(lastSeenRows, table_.rowCount());
        EXPECT_GE(table_.rowCount(), first + count);
    }
    // Every row written by setOutcome is recorded here; reading a cell from inside the callback is
    // part of what is checked.
    void rowChanged(int row) override {
        std::lock_guard lock(mutex);
        changed.insert(row);
        (void)table_.cellText(row, PcColumn);
    }
    std::mutex mutex;
    int appended = 0;
    int lastSeenRows = 0;
    std::set<int> changed;

private:
    ResultsTable& table_;
};

// 8 threads each run 200 rounds. Each round appends two rows and writes an outcome into the first
// of them, giving 3200 rows and 1600 changed rows.
TEST(ResultsTable, ManyThreadsAppendAndWriteWhileTheListenerReads) {
    ResultsTable table;
    ReadingListener listener(table);
    table.setListener(&listener);
    const int failures = test::failuresOnThreads(8, 200, [&](int t, int round) {
        const int row = table.appendKeywords({"k" + std::to_string(t), "x"});
        QueryOutcome outcome = failedOutcome(QueryStatus::Failed, "r");
        outcome.pc = std::to_string(round);
        table.setOutcome(row, outcome);
        // This passes only if the two rows from one append call are adjacent and this thread's
        // outcome landed on its own row. Another thread's rows slipping in between would make it
        // false.
        return table.cellText(row, KeywordColumn) == "k" + std::to_string(t) &&
               table.cellText(row + 1, KeywordColumn) == "x" &&
               table.cellText(row, PcColumn) == std::to_string(round);
    });
    // The listener is cleared before the counts are read and before the listener, which is
    // declared after the table, is destroyed.
    table.setListener(nullptr);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(table.rowCount(), 8 * 200 * 2);
    EXPECT_EQ(listener.appended, 8 * 200 * 2);
    // Each round writes a different row, so the set holds exactly one entry per round: 8 × 200.
    EXPECT_EQ(listener.changed.size(), 8u * 200u);
}

// Trend columns exist only in a table made with them, follow the five, and take an
// outcome's trends (or its mark).
TEST(ResultsTable, TrendColumnsFollowTheFiveWhenAskedFor) {
    ResultsTable plain;
    EXPECT_EQ(plain.listColumnCount(), 5);
    EXPECT_EQ(plain.columnTitle(FirstTrendColumn), "");
    // Passing true adds the six trend columns after the five fixed ones, giving 5 + 6 = 11.
    ResultsTable table(true);
    ASSERT_EQ(table.listColumnCount(), 11);
    const char* titles[] = {"总指数同比", "总指数环比", "PC同比", "PC环比", "移动同比", "移动环比"};
    for (int i = 0; i < TrendColumnCount; ++i)
        EXPECT_EQ(table.columnTitle(FirstTrendColumn + i), titles[i]);
    table.appendKeywords({"a", "b"});
    EXPECT_EQ(table.cellText(0, FirstTrendColumn), "") << "nothing before an outcome";
    QueryOutcome ok;
    ok.status = QueryStatus::Ok;
    ok.pc = "1";
    ok.trends = {"-3", "5", "2", "-1", "7", ""};
    table.setOutcome(0, ok);
    plain.appendKeywords({"a"});
    // A table without trend columns accepts the same outcome but has no place for its trends, so
    // column FirstTrendColumn still reads empty.
    plain.setOutcome(0, ok);
    EXPECT_EQ(plain.cellText(0, FirstTrendColumn), "");
    for (int i = 0; i < TrendColumnCount; ++i)
        EXPECT_EQ(table.cellText(0, FirstTrendColumn + i), ok.trends[static_cast<std::size_t>(i)]);
    // A not-indexed outcome has no trends, and its mark fills the trend cells as it fills the
    // value cells.
    table.setOutcome(1, failedOutcome(QueryStatus::NotIndexed, "10002"));
    EXPECT_EQ(table.cellText(1, FirstTrendColumn + 5), "未收录");
    // Trend cells accept user writes like other cells. Column FirstTrendColumn + 6 is index 11,
    // one past the end, so it reads empty.
    table.setCellText(1, FirstTrendColumn + 5, "x");
    EXPECT_EQ(table.cellText(1, FirstTrendColumn + 5), "x");
    EXPECT_EQ(table.cellText(1, FirstTrendColumn + 6), "");
}

// Rows taken out go back where they were with all they held (number, outcome, trends, the
// user's cells), rows appended meanwhile staying after them; every put-back moves rows, so
// a keeper of the list sees a new layout.
TEST(ResultsTable, TakenRowsGoBackWhereTheyWereWithAllTheyHeld) {
    // taken lists the rows to remove in ascending order. appendBetween adds a row after the take
    // and before the put-back.
    struct Case {
        std::vector<int> taken;
        bool appendBetween; // a row appended between the take and the put-back
    };
    // The cases cover scattered rows, all five rows, the first row, the last row, two rows, and
    // none at all, each with or without a row appended meanwhile.
    const Case cases[] = {
        {{1, 3}, false}, {{0, 1, 2, 3, 4}, false}, {{0}, true},
        {{4}, true},     {{2, 4}, true},           {{}, true},
    };
    for (const Case& c : cases) {
        // This table has trend columns plus one user column, so a row carries 12 cells besides its
        // state.
        ResultsTable table(true, {"备注"});
        table.appendKeywords({"a", "b", "c", "d", "e"});
        QueryOutcome ok;
        ok.pc = "10";
        ok.mobile = "20";
        ok.overall = "30";
        ok.trends = {"1", "2", "3", "4", "5", "6"};
        table.setOutcome(1, ok);
        table.setOutcome(3, failedOutcome(QueryStatus::Failed, "HTTP 503"));
        table.setOutcome(4, failedOutcome(QueryStatus::NotIndexed, "10002"));
        table.setCellText(2, table.columnOf("备注"), "mine");
        // Each row becomes one string: every cell, then the queried flag, the status number and
        // the reason. The put-back is then compared against the whole table at once.
        const auto snapshot = [&table] {
            std::vector<std::string> rows;
            for (int row = 0; row < table.rowCount(); ++row) {
                std::string line;
                for (int column = 0; column < table.listColumnCount(); ++column)
                    line += table.cellText(row, column) + "|";
                const RowState state = table.rowState(row);
                line += std::to_string(state.queried) +
                        std::to_string(static_cast<int>(state.status)) + state.reason;
                rows.push_back(line);
            }
            return rows;
        };
        std::vector<std::string> expected = snapshot();

        // takeRows removes the rows and returns them together with their original indices, which
        // must equal the request.
        ResultsTable::TakenRows taken = table.takeRows(c.taken);
        ASSERT_EQ(taken.indices(), c.taken);
        EXPECT_EQ(table.rowCount(), 5 - static_cast<int>(c.taken.size()));
        for (int i = 0; i < taken.size(); ++i)
            EXPECT_EQ(
                taken.cellText(i, KeywordColumn),
                std::string(1, static_cast<char>('a' + c.taken[static_cast<std::size_t>(i)])));
        if (c.appendBetween) {
            table.appendKeywords({"new"});
            // The row appended meanwhile must end up after the restored rows. For {2, 4}: a,b,d
            // then new, and after the put-back a,b,c,d,e,new.
            expected.push_back(snapshot().back());
        }
        // Both versions are read just before the put-back, so the changes they measure are only
        // those the put-back makes.
        const std::uint64_t layout = table.layoutVersion();
        const std::uint64_t version = table.version();
        table.putBack(std::move(taken));
        EXPECT_EQ(snapshot(), expected);
        if (!c.taken.empty()) {
            EXPECT_GT(table.layoutVersion(), layout);
            // Only the restored indices count as changed rows, even when a row appended meanwhile
            // was moved down past them.
            EXPECT_EQ(table.rowsChangedSince(version), c.taken);
        }
    }

    // Into a table without trend columns (the settings changed meanwhile): the trends stay
    // behind, the figures and the outcome come along.
    ResultsTable trends(true);
    trends.appendKeywords({"a"});
    QueryOutcome ok;
    ok.overall = "7";
    ok.trends = {"1", "2", "3", "4", "5", "6"};
    trends.setOutcome(0, ok);
    ResultsTable plain;
    // Rows taken from a table with trend columns go into one without them. The figures and the
    // state come along and the trends are dropped, so writing a trend cell afterwards has no
    // effect.
    plain.putBack(trends.takeRows({0}));
    ASSERT_EQ(plain.rowCount(), 1);
    EXPECT_EQ(plain.cellText(0, OverallColumn), "7");
    EXPECT_TRUE(plain.rowState(0).queried);
    plain.setCellText(0, FirstTrendColumn, "x");
    EXPECT_EQ(plain.cellText(0, FirstTrendColumn), "");
}

} // namespace
} // namespace corvanta
