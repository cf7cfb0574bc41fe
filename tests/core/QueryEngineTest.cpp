#include "core/QueryEngine.h"

#include "CoreTestSupport.h"
#include "FakeIndexService.h"
#include "core/QueryRun.h"
#include "core/ResultsTable.h"
#include "core/RunEvents.h"
#include "core/SeriesRun.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace corvanta {
namespace {

using fake::FakeIndexService;
using namespace std::chrono_literals;

QueryEngineOptions engineOptions(std::string base, int timeoutSeconds) {
    QueryEngineOptions options;
    options.base = std::move(base);
    options.timeoutSeconds = timeoutSeconds;
    return options;
}

// One keyword per request, so that each of the fake service's faults meets one row; the
// site's list form, the default, has tests of its own.
RequestShape plainShape() {
    RequestShape shape;
    shape.form.wordForm = WordForm::Plain;
    shape.perRequest = 1;
    return shape;
}

// Every event a run tells, in the order told.
class RunEventLog : public RunEventListener {
public:
    void runEvent(const RunEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        cv_.notify_all();
    }
    std::vector<RunEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until an event of type T has come; false after the time-out.
    template <typename T>
    bool waitFor(std::chrono::seconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            return std::any_of(events_.begin(), events_.end(),
                               [](const RunEvent& e) { return std::holds_alternative<T>(e); });
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<RunEvent> events_;
};

class QueryEngineTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        inputs = std::make_shared<test::TestInputs>();
        table = std::make_shared<ResultsTable>();
        engine = std::make_unique<QueryEngine>(table, inputs, engineOptions(service.baseUrl(), 5),
                                               plainShape());
        engine->setListener(&recorder);
    }
    void TearDown() override { engine.reset(); }

    void addKeywords(int count, const std::string& prefix = "kw") {
        std::vector<std::string> keywords;
        for (int i = 0; i < count; ++i)
            keywords.push_back(prefix + std::to_string(i));
        table->appendKeywords(keywords);
    }

    std::string days(const fake::RecordedRequest& request) const {
        return request.requestLine.substr(request.requestLine.find("&days=") + 6);
    }

    FakeIndexService service;
    std::shared_ptr<test::TestInputs> inputs;
    std::shared_ptr<ResultsTable> table;
    std::unique_ptr<QueryEngine> engine;
    test::RunRecorder recorder;
};

TEST_F(QueryEngineTest, EveryRowGetsTheAveragesOfTheChosenPeriod) {
    addKeywords(30);
    table->appendKeywords({"\xE4\xB8\xAD\xE5\x9B\xBD", "a b"});
    int run = 0;
    for (int period : {0, 1, 2}) {
        inputs->set(15, "BDUSS=corvanta-demo", period);
        service.clearRequests();
        EXPECT_EQ(engine->runQuery(), 32);
        ASSERT_TRUE(recorder.waitFinished(++run));
        const int daysAsked = period == 0 ? 7 : period == 1 ? 30 : 365;
        for (int row = 0; row < table->rowCount(); ++row) {
            const auto expected =
                FakeIndexService::expectedAverages(table->cellText(row, KeywordColumn), daysAsked);
            EXPECT_EQ(table->cellText(row, OverallColumn), std::to_string(expected.all));
            EXPECT_EQ(table->cellText(row, PcColumn), std::to_string(expected.pc));
            EXPECT_EQ(table->cellText(row, MobileColumn), std::to_string(expected.wise));
        }
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 32u);
        for (const auto& request : requests)
            EXPECT_EQ(days(request), std::to_string(daysAsked) + " HTTP/1.1");
        const RunProgress progress = recorder.last();
        EXPECT_EQ(progress.posted, 32);
        EXPECT_EQ(progress.succeeded(), 32);
        EXPECT_EQ(progress.failed(), 0);
    }
}

TEST_F(QueryEngineTest, EachRunStartsWithTheWorkerCountTypedThen) {
    service.setLatencyMs(150);
    addKeywords(24);
    inputs->set(3, "BDUSS=corvanta-demo", 0);
    engine->runQuery();
    // A press during the run changes nothing for it.
    inputs->set(10, "BDUSS=corvanta-demo", 0);
    engine->runQuery();
    ASSERT_TRUE(recorder.waitFinished());
    EXPECT_LE(service.mostConcurrentAnswers(), 3);
    EXPECT_GE(service.mostConcurrentAnswers(), 2); // the pool did grow
    EXPECT_EQ(engine->maxWorkers(), 3);

    // The next run reads the count again: fewer workers after a limit takes effect.
    inputs->set(2, "BDUSS=corvanta-demo", 0);
    service.resetMostConcurrentAnswers();
    std::vector<int> all(24);
    for (int row = 0; row < 24; ++row)
        all[static_cast<std::size_t>(row)] = row;
    engine->runRows(all);
    ASSERT_TRUE(recorder.waitFinished(2));
    EXPECT_LE(service.mostConcurrentAnswers(), 2);
    EXPECT_EQ(engine->maxWorkers(), 2);
}

TEST_F(QueryEngineTest, EachRunTakesTheWorkerCountItIsGiven) {
    addKeywords(2);
    int run = 0;
    for (const int workers : {7, 1, 100, 12}) {
        SCOPED_TRACE(workers);
        inputs->set(workers, "BDUSS=corvanta-demo", run % 2);
        EXPECT_EQ(engine->runQuery(), 2);
        ASSERT_TRUE(recorder.waitFinished(++run));
        EXPECT_EQ(engine->maxWorkers(), workers);
    }
}

// Every failure ends with its mark in the three value cells and its reason on the row.
TEST_F(QueryEngineTest, FailuresAreMarkedNeverShownAsValues) {
    struct Case {
        const char* name;
        fake::Fault fault;
        std::string cookie;
        QueryStatus status;
        std::string mark;
    };
    const Case cases[] = {
        {"refused cookie", fake::Fault::None, "BDUSS=wrong", QueryStatus::CookieRefused,
         "cookie无效"},
        {"request block", fake::Fault::RateLimited, "BDUSS=corvanta-demo",
         QueryStatus::RequestBlocked, "请求受限"},
        {"server error", fake::Fault::ServerError, "BDUSS=corvanta-demo", QueryStatus::Failed,
         "失败"},
        {"malformed json", fake::Fault::MalformedJson, "BDUSS=corvanta-demo", QueryStatus::Failed,
         "失败"},
        {"truncated json", fake::Fault::TruncatedJson, "BDUSS=corvanta-demo", QueryStatus::Failed,
         "失败"},
        {"reset", fake::Fault::ResetConnection, "BDUSS=corvanta-demo", QueryStatus::Failed, "失败"},
        {"unknown keyword", fake::Fault::UnknownKeyword, "BDUSS=corvanta-demo",
         QueryStatus::NotIndexed, "未收录"},
    };
    addKeywords(1);
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setFault(c.fault);
        inputs->set(2, c.cookie, 0);
        engine->runRows({0});
        ASSERT_TRUE(recorder.waitFinished(++run));
        for (int column : {PcColumn, MobileColumn, OverallColumn})
            EXPECT_EQ(table->cellText(0, column), c.mark);
        const RowState state = table->rowState(0);
        EXPECT_EQ(state.status, c.status);
        EXPECT_FALSE(state.reason.empty());
        EXPECT_EQ(recorder.last().count(c.status), 1);
    }
}

// A series the service left out of a status-0 answer is no value: the row fails and says
// which series it lacks, rather than showing a 0 the service never sent.
TEST_F(QueryEngineTest, AMissingSeriesOfASuccessfulAnswerFailsTheRowNamingIt) {
    fake::FaultConfig config;
    config.fault = fake::Fault::MissingSeries;
    config.missingSeries = fake::Series::Pc;
    service.setFault(config);
    addKeywords(1);
    engine->runQuery();
    ASSERT_TRUE(recorder.waitFinished());
    EXPECT_EQ(table->cellText(0, PcColumn), "失败");
    EXPECT_EQ(table->cellText(0, OverallColumn), "失败");
    EXPECT_TRUE(table->rowState(0).status == QueryStatus::Failed);
    EXPECT_NE(table->rowState(0).reason.find("pc"), std::string::npos) << table->rowState(0).reason;
}

TEST_F(QueryEngineTest, EachTaskSendsTheCookieOfItsOwnMoment) {
    service.setLatencyMs(100);
    service.setAcceptedCookie("");
    addKeywords(12);
    inputs->set(1, "BDUSS=first", 0);
    engine->runQuery();
    ASSERT_TRUE(service.waitForRequests(2, 10s));
    inputs->setCookie("BDUSS=second");
    ASSERT_TRUE(recorder.waitFinished());
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 12u);
    auto cookieOf = [](const fake::RecordedRequest& r) {
        for (const auto& line : r.headerLines)
            if (line.starts_with("Cookie: "))
                return line.substr(8);
        return std::string();
    };
    EXPECT_EQ(cookieOf(requests.front()), "BDUSS=first");
    EXPECT_EQ(cookieOf(requests.back()), "BDUSS=second");
}

TEST_F(QueryEngineTest, AnEmptyListPostsNothingAndTheRunEndsAtOnce) {
    EXPECT_EQ(engine->runQuery(), 0);
    ASSERT_TRUE(recorder.waitFinished(1, 1s));
    EXPECT_EQ(recorder.last().posted, 0);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(QueryEngineTest, NoSelectedPeriodPostsNoTask) {
    addKeywords(3);
    inputs->set(2, "BDUSS=corvanta-demo", -1);
    EXPECT_EQ(engine->runQuery(), 0);
    EXPECT_EQ(table->cellText(0, PcColumn), "");
}

TEST_F(QueryEngineTest, ShutdownDuringStalledRequestsEndsWithoutWaitingForTimeOuts) {
    fake::FaultConfig config;
    config.fault = fake::Fault::StallBeforeHeaders;
    service.setFault(config);
    QueryEngine slow(table, inputs, engineOptions(service.baseUrl(), 60), plainShape());
    addKeywords(200);
    inputs->set(15, "BDUSS=corvanta-demo", 0);
    slow.runQuery();
    ASSERT_TRUE(service.waitForRequests(15, 10s));
    const auto start = std::chrono::steady_clock::now();
    slow.shutdown();
    // Hang guard only: the requests would take 60 s to time out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(slow.runQuery(), 0); // a closed engine posts nothing
    service.stop();
}

TEST_F(QueryEngineTest, CancelMarksUnfinishedRowsAndKeepsWhatWasFetched) {
    addKeywords(3);
    inputs->set(5, "BDUSS=corvanta-demo", 0);
    engine->runQuery();
    ASSERT_TRUE(recorder.waitFinished());
    const std::string fetched = table->cellText(0, PcColumn);

    addKeywords(100, "new");
    fake::FaultConfig config;
    config.fault = fake::Fault::StallBeforeHeaders;
    service.setFault(config);
    std::vector<int> all(103);
    for (int row = 0; row < 103; ++row)
        all[static_cast<std::size_t>(row)] = row;
    engine->runRows(all);
    ASSERT_TRUE(service.waitForRequests(3 + 5, 10s));
    engine->cancel();
    ASSERT_TRUE(recorder.waitFinished(2, 10s));
    EXPECT_EQ(table->cellText(0, PcColumn), fetched); // a second press is not lost
    for (int row = 3; row < table->rowCount(); ++row)
        EXPECT_EQ(table->cellText(row, PcColumn), "未查询") << row;
    EXPECT_EQ(recorder.last().count(QueryStatus::NotQueried), 103);

    // The engine runs again afterwards, for the rows without an outcome only.
    service.setFault(fake::Fault::None);
    service.clearRequests();
    EXPECT_EQ(engine->runQuery(), 100);
    ASSERT_TRUE(recorder.waitFinished(3));
    EXPECT_EQ(recorder.last().succeeded(), 100);
    EXPECT_EQ(service.requests().size(), 100u);
}

// The keywords asked of the service, one entry per request.
std::multiset<std::string> askedWords(const FakeIndexService& service) {
    std::multiset<std::string> words;
    for (const auto& request : service.requests()) {
        const auto start = request.requestLine.find("word=");
        words.insert(
            request.requestLine.substr(start, request.requestLine.find('&', start) - start));
    }
    return words;
}

TEST_F(QueryEngineTest, StopSendsNothingMoreKeepsResultsAndAPressAsksOnlyTheRest) {
    service.setLatencyMs(60);
    addKeywords(80);
    inputs->set(4, "BDUSS=corvanta-demo", 0);
    engine->runQuery();
    ASSERT_TRUE(service.waitForRequests(12, 10s));
    engine->stop();
    EXPECT_FALSE(engine->running());
    EXPECT_FALSE(engine->stopping());
    const std::size_t sent = service.requests().size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(service.requests().size(), sent); // nothing more is sent

    int kept = 0, stopped = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        const std::string pc = table->cellText(row, PcColumn);
        if (pc == "未查询") {
            ++stopped;
        } else {
            ++kept;
            const auto expected = FakeIndexService::expectedAverages("kw" + std::to_string(row), 7);
            EXPECT_EQ(pc, std::to_string(expected.pc)) << row;
        }
    }
    EXPECT_EQ(kept, static_cast<int>(sent)); // every request sent was paid for: its answer is kept
    EXPECT_EQ(kept + stopped, 80);
    ASSERT_TRUE(recorder.waitFinished(1, 5s));
    EXPECT_EQ(recorder.last().count(QueryStatus::NotQueried), stopped);
    EXPECT_EQ(recorder.last().done, recorder.last().posted);

    // The next press asks only the stopped rows; a new period asks every row again.
    service.setLatencyMs(0);
    service.clearRequests();
    EXPECT_EQ(engine->runQuery(), stopped);
    ASSERT_TRUE(recorder.waitFinished(2));
    EXPECT_EQ(service.requests().size(), static_cast<std::size_t>(stopped));
    inputs->set(4, "BDUSS=corvanta-demo", 1);
    EXPECT_EQ(engine->runQuery(), 80);
    ASSERT_TRUE(recorder.waitFinished(3));
    EXPECT_EQ(engine->runQuery(), 0);
}

// A stop sends nothing more but waits for the answers of the requests already sent (the
// account paid for them) and keeps them; a request still unanswered after the stop's grace
// is cancelled. In the background the same happens off the caller's thread, which learns of
// the end through `done` and stopping().
TEST_F(QueryEngineTest, AStopKeepsTheAnswersOnTheirWayAndCancelsOnlyAfterItsGrace) {
    struct Case {
        const char* name;
        bool stall; // the service never answers the requests in flight
        bool background;
    };
    for (const Case& c :
         {Case{"answers within the grace", false, false}, Case{"in the background", false, true},
          Case{"a service that never answers", true, false},
          Case{"never answers, in the background", true, true}}) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        fake::FaultConfig config;
        config.fault = c.stall ? fake::Fault::StallBeforeHeaders : fake::Fault::None;
        service.setFault(config);
        service.setLatencyMs(c.stall ? 0 : 800);
        auto rows = std::make_shared<ResultsTable>();
        QueryEngine stopping(rows, inputs, engineOptions(service.baseUrl(), 30), plainShape());
        test::RunRecorder heard;
        stopping.setListener(&heard);
        std::vector<std::string> keywords;
        for (int i = 0; i < 20; ++i)
            keywords.push_back("grace" + std::to_string(i));
        rows->appendKeywords(keywords);
        inputs->set(4, "BDUSS=corvanta-demo", 0);
        stopping.runQuery();
        ASSERT_TRUE(service.waitForRequests(4, 10s));
        const auto grace = c.stall ? 300ms : kStopGrace;
        if (c.background) {
            std::atomic<bool> done{false};
            stopping.stopInBackground([&] { done = true; }, grace);
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(done) << "the stop in the background never ended";
        } else {
            stopping.stop(grace);
        }
        EXPECT_FALSE(stopping.stopping());
        EXPECT_FALSE(stopping.running());
        const std::size_t sent = service.requests().size();
        EXPECT_EQ(sent, 4u); // one request a worker, then nothing more
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(service.requests().size(), sent);

        int kept = 0;
        for (int row = 0; row < rows->rowCount(); ++row) {
            const std::string pc = rows->cellText(row, PcColumn);
            if (pc == "未查询")
                continue;
            ++kept;
            const auto expected =
                FakeIndexService::expectedAverages(rows->cellText(row, KeywordColumn), 7);
            EXPECT_EQ(pc, std::to_string(expected.pc)) << row;
        }
        EXPECT_EQ(kept, c.stall ? 0 : 4);
        ASSERT_TRUE(heard.waitFinished(1, 10s));
        EXPECT_EQ(heard.last().count(QueryStatus::NotQueried), 20 - kept);
        EXPECT_EQ(heard.last().done, 20);
        stopping.setListener(nullptr);
    }
    service.setFault(fake::Fault::None);
    service.setLatencyMs(0);
}

// A daily-series fetch ends where it stands when its stop flag is set, by the caller or by
// the engine's stop: the request in flight is cancelled and nothing more is sent. The
// engine fetches again afterwards.
TEST_F(QueryEngineTest, AStopEndsASeriesFetchInFlightAndSendsNothingMore) {
    inputs->set(15, "BDUSS=corvanta-demo", 0);
    const auto day = [](int d) { return std::chrono::sys_days(2024y / 1 / d); };
    for (const bool byEngine : {false, true}) {
        SCOPED_TRACE(byEngine ? "the engine's stop" : "the caller's flag");
        service.clearRequests();
        service.setLatencyMs(3000);
        std::atomic<bool> stop{false};
        SeriesOutcome outcome;
        std::thread fetch([&] {
            outcome = engine->fetchSeries("kw", day(1), day(3), plainShape().form, 3, &stop);
        });
        ASSERT_TRUE(service.waitForRequests(1, 10s));
        if (byEngine)
            engine->stop();
        else
            stop = true;
        fetch.join();
        EXPECT_EQ(outcome.status, QueryStatus::NotQueried);
        EXPECT_EQ(outcome.reason, "cancelled");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(service.requests().size(), 1u) << "the key request is never sent";
    }
    service.setLatencyMs(0);
    const SeriesOutcome again = engine->fetchSeries("kw", day(1), day(3), plainShape().form, 3);
    EXPECT_TRUE(again.ok()) << again.reason;
    EXPECT_EQ(again.days.size(), 3u);
}

// A series run fetches each keyword of its list in turn (blanks left out, the rest trimmed)
// and tells of each; a stop cancels the request in flight, sends nothing more and leaves the
// keywords not done "未查询".
TEST_F(QueryEngineTest, ASeriesRunFetchesEveryKeywordAndAStopEndsIt) {
    inputs->set(15, "BDUSS=corvanta-demo", 0);
    const auto day = [](int d) { return std::chrono::sys_days(2024y / 1 / d); };
    std::atomic<int> told{0};
    {
        SeriesRun run(*engine, {" a ", "", "  ", "b"}, day(1), day(3), plainShape().form);
        ASSERT_EQ(run.total(), 2);
        RunEventLog log;
        run.start(&log);
        run.wait();
        // Each keyword in turn, then the end.
        const std::vector<RunEvent> events = log.events();
        ASSERT_EQ(events.size(), 3u);
        for (int k = 0; k < 2; ++k) {
            const auto* progress = std::get_if<SeriesProgressEvent>(&events[std::size_t(k)]);
            ASSERT_NE(progress, nullptr);
            EXPECT_EQ(progress->done, k + 1);
            EXPECT_EQ(progress->total, 2);
            EXPECT_EQ(progress->series.keyword, k == 0 ? "a" : "b");
            ++told;
        }
        ASSERT_TRUE(std::holds_alternative<SeriesFinishedEvent>(events[2]));
        ASSERT_TRUE(run.finished());
        const std::vector<KeywordSeries> series = run.series();
        ASSERT_EQ(series.size(), 2u);
        EXPECT_EQ(series[0].keyword, "a");
        EXPECT_EQ(series[1].keyword, "b");
        for (const KeywordSeries& one : series) {
            EXPECT_TRUE(one.outcome.ok()) << one.outcome.reason;
            EXPECT_EQ(one.outcome.days.size(), 3u);
        }
        EXPECT_EQ(told, 2);
    }

    service.clearRequests();
    service.setLatencyMs(3000);
    SeriesRun slow(*engine, {"c", "d", "e"}, day(1), day(3), plainShape().form);
    RunEventLog slowLog;
    slow.start(&slowLog);
    ASSERT_TRUE(service.waitForRequests(1, 10s));
    slow.stop();
    slow.wait();
    const std::vector<RunEvent> slowEvents = slowLog.events();
    ASSERT_FALSE(slowEvents.empty());
    const auto* end = std::get_if<SeriesFinishedEvent>(&slowEvents.back());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->total, 3);
    for (const KeywordSeries& one : slow.series())
        EXPECT_EQ(one.outcome.status, QueryStatus::NotQueried) << one.keyword;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(service.requests().size(), 1u);
}

// A query run with the not-indexed check asks the check first, for the rows the engine would
// ask, and posts only the rest; a stop during the check posts nothing.
TEST_F(QueryEngineTest, AQueryRunChecksFirstAndAStopDuringTheCheckPostsNothing) {
    table->appendKeywords({"a", "nope", "b"});
    service.setUnknownKeywords({"nope"});
    inputs->set(4, "BDUSS=corvanta-demo", 0);
    {
        RunEventLog log;
        QueryRun run(*engine, &log);
        run.start(true, std::nullopt);
        ASSERT_TRUE(recorder.waitFinished(1, 10s));
        run.wait();
        const std::vector<RunEvent> events = log.events();
        ASSERT_EQ(events.size(), 1u);
        const auto* checked = std::get_if<WordsCheckedEvent>(&events.front());
        ASSERT_NE(checked, nullptr);
        EXPECT_FALSE(checked->stopped);
        EXPECT_EQ(checked->result.notIndexed, 1);
    }
    EXPECT_EQ(table->cellText(1, PcColumn), "未收录");
    EXPECT_FALSE(table->cellText(0, PcColumn).empty());
    EXPECT_NE(table->cellText(0, PcColumn), "未收录");
    int indexRequests = 0;
    for (const fake::RecordedRequest& request : service.requests())
        indexRequests += request.target.find("/api/SearchApi/index") != std::string::npos;
    EXPECT_EQ(indexRequests, 2); // a and b; never the keyword not indexed

    // Another period: every row again, but a stop during the check posts none of them.
    service.clearRequests();
    service.setLatencyMs(2000);
    inputs->set(4, "BDUSS=corvanta-demo", 1);
    RunEventLog stoppedLog;
    QueryRun stopped(*engine, &stoppedLog);
    stopped.start(true, std::nullopt);
    EXPECT_TRUE(stopped.checking());
    ASSERT_TRUE(service.waitForRequests(1, 10s));
    stopped.stop();
    stopped.wait();
    const std::vector<RunEvent> stoppedEvents = stoppedLog.events();
    ASSERT_EQ(stoppedEvents.size(), 1u);
    const auto* checked = std::get_if<WordsCheckedEvent>(&stoppedEvents.front());
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->stopped);
    EXPECT_FALSE(stopped.checking());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(service.requests().size(), 1u); // the check's one request, no index request
    EXPECT_FALSE(engine->running());
}

// The engine's calls reach a run's listener as events: every row once, the counts growing,
// and the run's end last, after its last row; a stop in the background ends with its own
// event once the rows not done are marked.
TEST_F(QueryEngineTest, ARunsEventsEndWithItsFinishAfterTheLastRow) {
    addKeywords(40);
    inputs->set(8, "BDUSS=corvanta-demo", 0);
    RunEventLog log;
    engine->setListener(&log);
    QueryRun run(*engine, &log);
    EXPECT_EQ(run.start(false, std::nullopt), 40);
    ASSERT_TRUE(log.waitFor<RunFinishedEvent>());
    const std::vector<RunEvent> events = log.events();
    ASSERT_TRUE(std::holds_alternative<RunFinishedEvent>(events.back()));
    EXPECT_EQ(std::get<RunFinishedEvent>(events.back()).progress.done, 40);
    std::set<int> rows;
    int lastDone = 0;
    for (const RunEvent& event : events) {
        if (const auto* done = std::get_if<RowDoneEvent>(&event)) {
            EXPECT_TRUE(rows.insert(done->row).second) << done->row;
            EXPECT_EQ(done->progress.done, lastDone + 1);
            lastDone = done->progress.done;
        }
    }
    EXPECT_EQ(rows.size(), 40u);

    // Slow answers, then a stop that waits for none of them.
    RunEventLog stopLog;
    engine->setListener(&stopLog);
    QueryRun stopped(*engine, &stopLog);
    service.setLatencyMs(3000);
    inputs->set(8, "BDUSS=corvanta-demo", 1);
    EXPECT_EQ(stopped.start(false, std::nullopt), 40);
    ASSERT_TRUE(service.waitForRequests(1, 10s));
    stopped.stopInBackground();
    ASSERT_TRUE(stopLog.waitFor<RunStoppedEvent>(30s));
    EXPECT_FALSE(engine->running());
    const std::vector<RunEvent> stopEvents = stopLog.events();
    const auto finished = std::find_if(stopEvents.begin(), stopEvents.end(), [](const RunEvent& e) {
        return std::holds_alternative<RunFinishedEvent>(e);
    });
    ASSERT_NE(finished, stopEvents.end());
    EXPECT_EQ(std::get<RunFinishedEvent>(*finished).progress.done, 40);
    // The stop's end comes after the run's: every row is marked by then.
    const auto stoppedAt =
        std::find_if(stopEvents.begin(), stopEvents.end(),
                     [](const RunEvent& e) { return std::holds_alternative<RunStoppedEvent>(e); });
    EXPECT_LT(finished, stoppedAt);
    engine->setListener(&recorder);
}

// A task that throws (here: its inputs cannot be read) ends its rows as "失败" with a reason
// instead of leaving them in flight, so that the run still finishes.
TEST_F(QueryEngineTest, ATaskThatThrowsFailsItsRowsAndTheRunFinishes) {
    class ThrowingInputs : public test::TestInputs {
    public:
        std::string cookieText() const override { throw std::runtime_error("no cookie"); }
    };
    auto throwing = std::make_shared<ThrowingInputs>();
    QueryEngine broken(table, throwing, engineOptions(service.baseUrl(), 5), plainShape());
    test::RunRecorder events;
    broken.setListener(&events);
    addKeywords(3);
    EXPECT_EQ(broken.runQuery(), 3);
    ASSERT_TRUE(events.waitFinished(1, 10s));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(table->cellText(row, PcColumn), "失败");
        EXPECT_EQ(table->rowState(row).status, QueryStatus::Failed);
        EXPECT_FALSE(table->rowState(row).reason.empty());
    }
    EXPECT_FALSE(broken.running());
    broken.shutdown();
}

TEST_F(QueryEngineTest, AStopWhilePostingMarksTheRowsNotPostedYet) {
    service.setLatencyMs(20);
    addKeywords(2000);
    inputs->set(2, "BDUSS=corvanta-demo", 0);
    int pumps = 0;
    const int posted = engine->runQuery([&] {
        if (++pumps == 2)
            engine->stop(); // as a click on the stop button during posting would
    });
    EXPECT_LT(posted, 2000);
    ASSERT_TRUE(recorder.waitFinished(1, 10s));
    const RunProgress last = recorder.last();
    EXPECT_EQ(last.posted, 2000);
    EXPECT_EQ(last.done, 2000);
    EXPECT_EQ(table->cellText(1999, PcColumn), "未查询");
    EXPECT_LE(service.requests().size(), static_cast<std::size_t>(posted));
}

TEST_F(QueryEngineTest, NoRowIsInFlightTwice) {
    service.setLatencyMs(30);
    addKeywords(60);
    inputs->set(3, "BDUSS=corvanta-demo", 0);
    EXPECT_EQ(engine->runQuery(), 60);
    ASSERT_TRUE(service.waitForRequests(3, 10s));
    // A second press and a requery of every row during the run take no row it posted,
    // whether its answer came already or not.
    EXPECT_EQ(engine->runQuery(), 0);
    std::vector<int> all(60);
    for (int row = 0; row < 60; ++row)
        all[static_cast<std::size_t>(row)] = row;
    EXPECT_EQ(engine->runRows(all), 0);
    ASSERT_TRUE(recorder.waitFinished());
    const std::multiset<std::string> words = askedWords(service);
    EXPECT_EQ(words.size(), 60u);
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), 60u);
    EXPECT_EQ(recorder.last().posted, 60);
    EXPECT_EQ(recorder.last().done, 60);
    // After the run, a requery takes the rows again.
    EXPECT_EQ(engine->runRows({0, 1}), 2);
    ASSERT_TRUE(recorder.waitFinished(2));
}

TEST_F(QueryEngineTest, RowsAddedDuringARunAreAskedBeforeItEnds) {
    service.setLatencyMs(40);
    addKeywords(20);
    inputs->set(2, "BDUSS=corvanta-demo", 0);
    engine->runQuery();
    ASSERT_TRUE(service.waitForRequests(2, 10s));
    addKeywords(7, "late");
    ASSERT_TRUE(recorder.waitFinished());
    EXPECT_EQ(recorder.last().posted, 27);
    EXPECT_EQ(recorder.last().succeeded(), 27);
    for (int row = 0; row < 27; ++row)
        EXPECT_TRUE(table->rowState(row).queried) << row;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(service.requests().size(), 27u);
}

TEST_F(QueryEngineTest, RowsAreRemovedOnlyBetweenRuns) {
    service.setLatencyMs(30);
    addKeywords(10);
    inputs->set(2, "BDUSS=corvanta-demo", 0);
    engine->runQuery();
    EXPECT_FALSE(engine->removeRows({0}));
    ASSERT_TRUE(recorder.waitFinished());
    EXPECT_TRUE(engine->removeRows({0, 5, 5, 9, 42}));
    ASSERT_EQ(table->rowCount(), 7);
    EXPECT_EQ(table->cellText(0, KeywordColumn), "kw1");
    EXPECT_EQ(table->cellText(6, KeywordColumn), "kw8");
    // The rows kept keep their outcome and the engine's record of it.
    addKeywords(1, "new");
    service.clearRequests();
    EXPECT_EQ(engine->runQuery(), 1);
    ASSERT_TRUE(recorder.waitFinished(2));
    EXPECT_EQ(askedWords(service), std::multiset<std::string>{"word=%6E%65%77%30"});
}

// Rows put back keep what the engine knew of them: the engine that took them asks them no
// more and counts their period, an engine of other settings asks them again; nothing goes
// back during a run.
TEST_F(QueryEngineTest, RowsPutBackAreAskedAgainOnlyUnderOtherSettings) {
    addKeywords(6);
    inputs->set(2, "BDUSS=corvanta-demo", 0);
    engine->runQuery();
    ASSERT_TRUE(recorder.waitFinished());
    auto removed = engine->takeRows({4, 1});
    ASSERT_TRUE(removed);
    EXPECT_EQ(table->rowCount(), 4);
    EXPECT_EQ(removed->rows.indices(), (std::vector<int>{1, 4}));
    ASSERT_TRUE(engine->putBackRows(*removed));
    EXPECT_TRUE(removed->rows.empty());
    ASSERT_EQ(table->rowCount(), 6);
    EXPECT_EQ(table->cellText(1, KeywordColumn), "kw1");
    EXPECT_EQ(table->cellText(4, KeywordColumn), "kw4");
    EXPECT_TRUE(engine->rowsToAsk().empty());
    EXPECT_EQ(engine->periodOfOutcomes(), std::optional<int>(0));
    service.clearRequests();
    EXPECT_EQ(engine->runQuery(), 0);
    EXPECT_TRUE(service.requests().empty());

    // Refused while a run goes, the rows kept for later.
    removed = engine->takeRows({1, 4});
    ASSERT_TRUE(removed);
    addKeywords(3, "more");
    service.setLatencyMs(100);
    engine->runQuery();
    EXPECT_FALSE(engine->putBackRows(*removed));
    EXPECT_EQ(removed->rows.size(), 2);
    ASSERT_TRUE(recorder.waitFinished(3));
    service.setLatencyMs(0);

    // Another engine (the settings changed), which has asked every row it holds, asks the
    // rows put back again, and only them.
    QueryEngine other(table, inputs, engineOptions(service.baseUrl(), 5), plainShape());
    test::RunRecorder otherRecorder;
    other.setListener(&otherRecorder);
    other.runQuery();
    ASSERT_TRUE(otherRecorder.waitFinished());
    ASSERT_TRUE(other.putBackRows(*removed));
    EXPECT_EQ(table->cellText(4, KeywordColumn), "kw4");
    EXPECT_EQ(table->cellText(8, KeywordColumn), "more2");
    EXPECT_EQ(other.rowsToAsk(), (std::vector<int>{1, 4}));
}

// Long runs: retries, several cookies, pacing.
class LongRunTest : public QueryEngineTest {
protected:
    std::unique_ptr<QueryEngine> longEngine(QueryEngineOptions options) {
        options.base = service.baseUrl();
        options.timeoutSeconds = 5;
        auto made = std::make_unique<QueryEngine>(table, inputs, std::move(options), plainShape());
        made->setListener(&recorder);
        return made;
    }
    void expectEveryRowAValue() {
        for (int row = 0; row < table->rowCount(); ++row) {
            const auto expected =
                FakeIndexService::expectedAverages(table->cellText(row, KeywordColumn), 7);
            EXPECT_EQ(table->cellText(row, OverallColumn), std::to_string(expected.all)) << row;
        }
    }
};

TEST_F(LongRunTest, RetriesOvercomeTransientFailures) {
    fake::AccountRules rules;
    rules.transientShare = 0.2;
    rules.transientRepeats = 2;
    service.setAccountRules(rules);
    addKeywords(60);
    QueryEngineOptions options;
    options.retries = 2;
    options.retryWaitMs = 10;
    auto run = longEngine(options);
    run->runQuery();
    ASSERT_TRUE(recorder.waitFinished());
    EXPECT_GT(service.transientAnswers(), 0);
    expectEveryRowAValue();
    EXPECT_EQ(recorder.last().succeeded(), 60);

    // Without retries the same kind of failure stays marked.
    table = std::make_shared<ResultsTable>();
    addKeywords(40, "again");
    test::RunRecorder onceRecorder;
    QueryEngine once(table, inputs, engineOptions(service.baseUrl(), 5), plainShape());
    once.setListener(&onceRecorder);
    once.runQuery();
    ASSERT_TRUE(onceRecorder.waitFinished());
    EXPECT_GT(onceRecorder.last().count(QueryStatus::Failed), 0);
}

// Records the cookie events.
class CookieEvents : public test::RunRecorder {
public:
    void cookieChanged(const CookieEvent& event) override {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::mutex mutex;
    std::vector<CookieEvent> events;
};

TEST_F(LongRunTest, ARefusedCookiesRowsGoToTheOthers) {
    service.setAcceptedCookie("");
    fake::AccountRules rules;
    rules.expireAfter["BDUSS=first"] = 3;
    service.setAccountRules(rules);
    addKeywords(40);
    QueryEngineOptions options;
    options.accounts = {Account{"BDUSS=first", {}}, Account{"BDUSS=second", {}}};
    auto run = longEngine(options);
    CookieEvents events;
    run->setListener(&events);
    inputs->set(4, "", 0);
    run->runQuery();
    ASSERT_TRUE(events.waitFinished());
    expectEveryRowAValue();
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].kind, CookieEvent::Kind::Refused);
    EXPECT_EQ(events.events[0].index, 0);
    EXPECT_EQ(events.events[0].usable, 1);
}

TEST_F(LongRunTest, WithEveryCookieBlockedTheRestIsNotQueried) {
    service.setAcceptedCookie("");
    fake::AccountRules rules;
    rules.requestsPerSecond = 3;
    service.setAccountRules(rules);
    addKeywords(60);
    QueryEngineOptions options;
    options.accounts = {Account{"BDUSS=a", {}}, Account{"BDUSS=b", {}}};
    auto run = longEngine(options);
    CookieEvents events;
    run->setListener(&events);
    run->runQuery();
    ASSERT_TRUE(events.waitFinished());
    const RunProgress progress = events.last();
    EXPECT_EQ(progress.done, 60);
    EXPECT_GT(progress.count(QueryStatus::NotQueried), 0);
    EXPECT_EQ(progress.succeeded() + progress.count(QueryStatus::NotQueried) +
                  progress.count(QueryStatus::RequestBlocked),
              60);
    int blocked = 0, noneLeft = 0;
    for (const CookieEvent& e : events.events) {
        blocked += e.kind == CookieEvent::Kind::Blocked;
        noneLeft += e.kind == CookieEvent::Kind::NoneLeft;
    }
    EXPECT_EQ(blocked, 2);
    EXPECT_EQ(noneLeft, 1);
}

TEST_F(LongRunTest, APaceBelowTheServicesLimitGetsNoBlock) {
    service.setAcceptedCookie("");
    fake::AccountRules rules;
    rules.requestsPerSecond = 10;
    service.setAccountRules(rules);
    addKeywords(40);
    QueryEngineOptions options;
    options.accounts = {Account{"BDUSS=a", {}}, Account{"BDUSS=b", {}}};
    // Half the service's limit: a request the machine held up may reach the service close to
    // the next one, and a busy or sanitized run must not read that as a pace too fast.
    options.pacing.requestsPerSecond = 5;
    auto run = longEngine(options);
    run->runQuery();
    ASSERT_TRUE(recorder.waitFinished());
    EXPECT_EQ(service.blockedAnswers(), 0);
    expectEveryRowAValue();
}

// Rows grouped per request: a group never mixes periods, each row gets its own keyword's
// values and trends, and one unindexed keyword costs only its own row.
TEST_F(QueryEngineTest, SeveralRowsPerRequestEachGetTheirOwnOutcome) {
    engine.reset();
    table = std::make_shared<ResultsTable>(true);
    RequestShape shape;
    shape.form.wordForm = WordForm::List;
    shape.perRequest = 5;
    engine =
        std::make_unique<QueryEngine>(table, inputs, engineOptions(service.baseUrl(), 5), shape);
    engine->setListener(&recorder);
    service.setUnknownKeywords({"kw7"});
    addKeywords(12);
    inputs->set(3, "BDUSS=corvanta-demo", 1);
    EXPECT_EQ(engine->runQuery(), 12);
    ASSERT_TRUE(recorder.waitFinished(1));
    EXPECT_EQ(recorder.last().done, 12);
    EXPECT_EQ(recorder.last().count(QueryStatus::NotIndexed), 1);
    // Three groups (5, 5, 2); the group holding kw7 asked again one keyword at a time.
    EXPECT_EQ(service.requests().size(), 3u + 5u);
    for (int row = 0; row < 12; ++row) {
        const std::string keyword = table->cellText(row, KeywordColumn);
        if (keyword == "kw7") {
            EXPECT_EQ(table->rowState(row).status, QueryStatus::NotIndexed);
            EXPECT_EQ(table->cellText(row, FirstTrendColumn), "未收录");
            continue;
        }
        const auto expected = FakeIndexService::expectedAverages(keyword, 30);
        EXPECT_EQ(table->cellText(row, OverallColumn), std::to_string(expected.all)) << keyword;
        EXPECT_EQ(table->cellText(row, MobileColumn), std::to_string(expected.wise)) << keyword;
        EXPECT_EQ(table->cellText(row, FirstTrendColumn + 3), std::to_string(expected.pcQoq));
    }

    // A period change during posting starts a new group.
    class SwitchingInputs : public test::TestInputs {
    public:
        int periodIndex() const override { return asked_++ < 3 ? 0 : 2; }

    private:
        mutable std::atomic<int> asked_{0};
    };
    auto switching = std::make_shared<SwitchingInputs>();
    switching->set(3, "BDUSS=corvanta-demo", 0);
    engine =
        std::make_unique<QueryEngine>(table, switching, engineOptions(service.baseUrl(), 5), shape);
    test::RunRecorder second;
    engine->setListener(&second);
    service.clearRequests();
    EXPECT_EQ(engine->runRows({0, 1, 2, 3, 4, 5}), 6);
    ASSERT_TRUE(second.waitFinished(1));
    std::multiset<std::string> daysAsked;
    for (const auto& request : service.requests())
        daysAsked.insert(days(request));
    EXPECT_EQ(daysAsked, (std::multiset<std::string>{"7 HTTP/1.1", "365 HTTP/1.1"}));
}

} // namespace
} // namespace corvanta
