#pragma once

// What a run tells its front end, as one stream of typed events: the rows' progress, the
// accounts, the not-indexed check, the run's end, the cookie test and the daily series. The
// core sends them on the threads of the engine and of the runs; each front end takes them
// through one listener and shows them in its own words.

#include "core/CookieTest.h"
#include "core/ExportCommand.h"
#include "core/QueryEngine.h"

#include <string>
#include <variant>

namespace corvanta {

// Rows were posted: the counts of now.
struct RowsPostedEvent {
    RunProgress progress;
};
// A row got its outcome (in the table already).
struct RowDoneEvent {
    int row = -1;
    RunProgress progress;
};
// Something happened to one of the run's accounts (told once each).
struct AccountEvent {
    CookieEvent event;
};
// The not-indexed check ended, before anything is posted after it; `stopped`: nothing
// is posted (a stop came during the check).
struct WordsCheckedEvent {
    WordCheckResult result;
    bool stopped = false;
};
// Every row posted has an outcome: the run's last counts. Comes after the run's last row.
struct RunFinishedEvent {
    RunProgress progress;
};
// A stop under way (see QueryRun::stopInBackground) has ended: the rows not done are marked.
struct RunStoppedEvent {};
// A file of an import (see startDetachedImport) could not be read: nothing of it was added.
struct ImportFailedEvent {
    std::string path;
    Error error; // that of readKeywordList, the file as its subject
};
// The cookie test's answer.
struct CookieTestedEvent {
    CookieTestResult result;
};
// A keyword of a daily-series run came back (or failed): `done` of `total` keywords have an
// outcome.
struct SeriesProgressEvent {
    KeywordSeries series;
    int done = 0;
    int total = 0;
};
// The daily-series run ended: every keyword has an outcome ("未查询" for those not asked).
struct SeriesFinishedEvent {
    int done = 0;
    int total = 0;
};

using RunEvent = std::variant<RowsPostedEvent, RowDoneEvent, AccountEvent, WordsCheckedEvent,
                              RunFinishedEvent, RunStoppedEvent, ImportFailedEvent,
                              CookieTestedEvent, SeriesProgressEvent, SeriesFinishedEvent>;

// Takes the events of a run. Called from the engine's and the runs' threads, one event at a
// time per sender and in the order things happened; it must return quickly and never wait
// for a window. It is the engine's listener too: the engine's calls arrive as events.
class RunEventListener : public QueryEngineListener {
public:
    virtual void runEvent(const RunEvent& event) = 0;

    void rowsPosted(const RunProgress& progress) final { runEvent(RowsPostedEvent{progress}); }
    void rowDone(int row, const RunProgress& progress) final {
        runEvent(RowDoneEvent{row, progress});
    }
    void runFinished(const RunProgress& progress) final { runEvent(RunFinishedEvent{progress}); }
    void cookieChanged(const CookieEvent& event) final { runEvent(AccountEvent{event}); }
};

} // namespace corvanta
