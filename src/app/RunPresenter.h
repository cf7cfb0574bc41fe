#pragma once

// Between the core and the main window: owns the results table and its list model, the
// engine, the query, daily-series and cookie-test runs and the list kept in the store. It
// takes the runs' events on the window thread and turns them into the list's changes, the
// caption, status line and button states the window shows, and the messages it opens.

#include "app/WindowEventQueue.h"
#include "app/WindowSettings.h"
#include "core/CookieTestRun.h"
#include "core/ExportCommand.h"
#include "core/QueryRun.h"
#include "core/RunSettings.h"
#include "core/SeriesRun.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

class ListKeeper;
class ResultsModel;
class ResultsTable;
class Store;
class WindowInputs;
struct StoredListRow;

class RunPresenter : public QObject {
    Q_OBJECT
public:
    // `serviceBase`: the index service's base address; `store`: where runs keep their
    // answers and the list (none: nothing is kept).
    RunPresenter(QString serviceBase, std::shared_ptr<Store> store, QObject* parent = nullptr);
    // Stops every run at once (requests in flight are cancelled) and keeps the list.
    ~RunPresenter() override;

    std::shared_ptr<ResultsTable> table() const { return table_; }
    ResultsModel* model() const { return model_; }
    QueryEngine& engine() { return *engine_; }
    // Where the runs tell their events (from any thread); tests tell it scripted ones.
    RunEventListener& events() { return *events_; }
    // What the engine reads of the window's boxes; the window keeps it up to date.
    WindowInputs& inputs() { return *inputs_; }
    const std::shared_ptr<Store>& store() const { return store_; }

    // A new engine for `advanced`'s settings (it asks every row again).
    void makeEngine(const AdvancedSettings& advanced);
    // The rows move to a table with (or without) the trend columns, their outcomes with them;
    // a new model shows it (modelReplaced).
    void rebuildTable(bool trendColumns);

    // Whether rows are posted and not all done, or a press is posting.
    bool running() const;
    // Whether a press is posting rows (the window's events are pumped meanwhile).
    bool posting() const { return posting_; }
    // Whether the not-indexed check before a run goes.
    bool checking() const { return queryRun_ && queryRun_->checking(); }
    bool seriesRunning() const { return seriesRun_ != nullptr; }
    bool stopping() const { return engine_->stopping(); }
    bool cookieTesting() const { return cookieTest_.running(); }
    bool importing() const { return imports_->load() > 0; }
    // Whether a run, a check, a daily fetch or an import goes: the list and the settings
    // stay as they are meanwhile.
    bool busy() const { return running() || checking() || seriesRunning() || importing(); }

    // "Corvanta", with the run's progress or its outcome.
    QString captionText() const;
    // The status line: the run's progress or its end; `idle` before any run.
    QString statusText(const QString& idle) const;
    // The query button's text: 查询, 停止 or 正在停止 (disabled while stopping).
    QString queryButtonText() const;

    // A press of 查询: the rows given (all that need asking when null) with the checked
    // settings; the not-indexed check first when `run` asks for it and no run goes.
    void startRun(const std::vector<int>* rows, const RunSettings& run);
    // A press of 停止: the check and a daily fetch send nothing more, a run keeps the answers
    // of the requests already sent (awaited off the window thread).
    void stop();
    // The daily figures of `keywords` over [from, to]; false when none is left to fetch. The
    // series go out through seriesFetched.
    bool startSeries(const std::vector<std::string>& keywords, std::chrono::sys_days from,
                     std::chrono::sys_days to, const RequestForm& form);
    // The cookie test of `account` in its turn of the store's ledger; false while one goes.
    bool testCookie(const Account& account, double requestsPerSecond, const std::string& proxy);
    // Imports the files one after another on a thread of their own; failures are said.
    void importFiles(const std::vector<std::string>& paths);
    // Removes rows (table indices), an action undoRemoval can undo; false while a run goes
    // (nothing removed).
    bool removeRows(const std::vector<int>& rows);

    // What 撤销 (Ctrl+Z) can undo: the last deletes, clears and dedupes, newest last. At most
    // kUndoActions of them, and the rows of those before the newest at most kUndoRows in all
    // (the oldest go first), so that a few clears of a long list hold no more than that.
    static constexpr int kUndoActions = 20;
    static constexpr int kUndoRows = 200'000;
    int undoCount() const { return static_cast<int>(undo_.size()); }
    enum class Undo {
        Done,         // the rows are back
        Nothing,      // nothing to undo
        Busy,         // a run or the check goes
        Importing,    // an import is still appending rows
        NumbersTaken, // rows imported since took the removed rows' 序号: the stack is forgotten
    };
    // Puts back the rows of the last removal where they were; `restored` receives their
    // table indices.
    Undo undoRemoval(std::vector<int>& restored);
    void forgetUndo();
    // Every row goes; the caption forgets the last run.
    bool clearList();

    // The list kept in the store: the last one at start (or a new one); a new one; one
    // opened again. Each says its store problem through `message`.
    void restoreList();
    bool newList(const std::string& name);
    bool openList(std::int64_t id);
    std::int64_t listId() const;
    // Writes what changed in the list to the store now.
    void flushList();

    // Takes the events that came and brings the list up to date now (sorted now too).
    void refresh();
    // The window closes: every run ends at once, no more events are shown.
    void close();

signals:
    // The caption, the status line or a button's state may have changed.
    void changed();
    // Messages for the window to show (see showMessages).
    void message(const QStringList& texts, const QString& group);
    // An account rests or was refused before: the message with the 仍然使用 button.
    void restingNotice(const QString& text);
    // The daily export's fetch ended: what it fetched, for the save dialog.
    void seriesFetched(const std::vector<KeywordSeries>& series);
    // The table and its model were replaced (the list shows model()).
    void modelReplaced();

private:
    void takeEvents(std::vector<RunEvent>& events);
    void accountChanged(const CookieEvent& event);
    void seriesEnded();
    void showList(std::int64_t id, const std::vector<StoredListRow>& rows);
    // While something runs the caption follows the clock (rate, time left, waits).
    void followClock();

    QString serviceBase_;
    std::shared_ptr<Store> store_;
    std::shared_ptr<ResultsTable> table_;
    std::shared_ptr<WindowInputs> inputs_;
    ResultsModel* model_ = nullptr;
    // The runs' events on their way to the window thread; made before and gone after every
    // run and engine that tells it (import threads hold it too).
    std::shared_ptr<WindowEventQueue> events_;
    std::unique_ptr<QueryEngine> engine_;
    std::unique_ptr<QueryRun> queryRun_;
    std::unique_ptr<SeriesRun> seriesRun_;
    CookieTestRun cookieTest_;
    std::unique_ptr<ListKeeper> listKeeper_; // none without a store
    std::shared_ptr<std::atomic<int>> imports_ = std::make_shared<std::atomic<int>>(0);

    double requestsPerSecond_ = 0; // the accounts' pace, for the status line
    bool ranOnce_ = false;
    bool posting_ = false; // a press is posting rows (events are pumped meanwhile)
    bool closing_ = false;
    QElapsedTimer runClock_;     // since the run started
    bool stoppedByUser_ = false; // the last run ended at a press of 停止
    qint64 runMs_ = -1;          // the last run's length once it ended; -1 while it goes
    QTimer clock_;

    // A removal 撤销 can undo: the rows with what the engine knew of them, and the state that
    // went with them.
    struct Removal {
        QueryEngine::RemovedRows removed;
        int rowsLeft = 0;     // the table's rows right after the removal
        bool ranOnce = false; // the caption showed a run's outcome before (a clear ends that)
    };
    std::deque<Removal> undo_;
};

} // namespace corvanta
