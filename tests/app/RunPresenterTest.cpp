/*
 * Tests how run events get from worker threads to the window thread, and how the presenter turns
 * them into messages. WindowEventQueue takes events from any thread through runEvent and hands
 * them in batches to a callback on its context object's thread. The tests check four things: each
 * sender's events keep their order, consecutive counts collapse to the latest, and once the queue
 * is closed or its context is gone, nothing is handed over. RunPresenter's listener gets scripted
 * events from another thread and emits message, restingNotice and changed. waitForEvents runs the
 * event loop until its condition holds.
 */
#include "app/RunPresenter.h"

#include "EventLoopWait.h"
#include "app/WindowEventQueue.h"
#include "app/WindowSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace corvanta {
namespace {

using test::waitForEvents;

// Builds a progress of done out of posted rows; for example, progressOf(3, 1000) means 3 of 1000
// rows are done.
RunProgress progressOf(int done, int posted) {
    RunProgress progress;
    progress.posted = posted;
    progress.done = done;
    return progress;
}

// What the window thread was handed, call by call.
struct EventDeliveries {
    // Holds one entry per callback invocation, each a copy of the batch, so calls.size() counts
    // the handoffs.
    std::vector<std::vector<RunEvent>> calls;
    // Set by |= from the callback, so it stays true once any single batch arrives off the
    // context's thread.
    bool offThread = false;
    // Flattens the batches in the order received, so the order checks do not depend on how events
    // were split between calls.
    std::vector<RunEvent> all() const {
        std::vector<RunEvent> events;
        for (const auto& call : calls)
            events.insert(events.end(), call.begin(), call.end());
        return events;
    }
};

// Several threads tell at once: the window thread gets each one's events in the order told,
// on its own thread; the rows' counts grow, and the end comes after the last of them.
TEST(WindowEventQueueTest, EventsFromManyThreadsArriveOnTheWindowThreadInOrder) {
    QObject context;
    EventDeliveries got;
    // The callback pushes a copy of the batch it is given.
    WindowEventQueue queue(&context, [&](std::vector<RunEvent>& events) {
        got.offThread |= QThread::currentThread() != context.thread();
        got.calls.push_back(events);
    });
    // Four senders of 300 give 1200 failure events, on top of the 1001 told from the rows thread.
    constexpr int kSenders = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&queue, t] {
            for (int i = 0; i < kEach; ++i)
                queue.runEvent(ImportFailedEvent{std::to_string(t) + ":" + std::to_string(i), {}});
        });
    std::thread rows([&queue] {
        for (int done = 1; done <= 1000; ++done)
            queue.runEvent(RowDoneEvent{done - 1, progressOf(done, 1000)});
        queue.runEvent(RunFinishedEvent{progressOf(1000, 1000)});
    });
    // All threads are joined before the event loop runs, so every event is queued before anything
    // is delivered; the single-call check at the end relies on this.
    for (std::thread& sender : senders)
        sender.join();
    rows.join();
    // The wait ends only once the run's end has arrived, and that is the last event told on the
    // rows thread.
    ASSERT_TRUE(waitForEvents([&] {
        const auto events = got.all();
        return std::any_of(events.begin(), events.end(), [](const RunEvent& e) {
            return std::holds_alternative<RunFinishedEvent>(e);
        });
    }));
    EXPECT_FALSE(got.offThread);
    // next[t] is the index expected for sender t's next event.
    std::vector<int> next(kSenders, 0);
    int lastDone = 0;
    bool finished = false;
    for (const RunEvent& event : got.all()) {
        if (const auto* told = std::get_if<ImportFailedEvent>(&event)) {
            // The sender's number is the text before the colon.
            const int t = std::stoi(told->path.substr(0, told->path.find(':')));
            EXPECT_EQ(told->path, std::to_string(t) + ":" + std::to_string(next[t]));
            ++next[t];
        } else if (const auto* row = std::get_if<RowDoneEvent>(&event)) {
            EXPECT_FALSE(finished) << "a row after the run's end";
            // Done counts must strictly grow even where coalescing dropped some of them in
            // between.
            EXPECT_GT(row->progress.done, lastDone);
            lastDone = row->progress.done;
        } else if (const auto* end = std::get_if<RunFinishedEvent>(&event)) {
            EXPECT_EQ(lastDone, 1000) << "the end came before the last row's count";
            EXPECT_EQ(end->progress.done, 1000);
            finished = true;
        }
    }
    for (int t = 0; t < kSenders; ++t)
        EXPECT_EQ(next[t], kEach);
    // Told before the window thread ran, it all came in one call.
    EXPECT_EQ(got.calls.size(), 1u);
}

// Counts told in a row reach the window as their latest; every other event stays, in order.
TEST(WindowEventQueueTest, CountsInARowCoalesceAroundTheOtherEvents) {
    QObject context;
    EventDeliveries got;
    WindowEventQueue queue(&context,
                           [&](std::vector<RunEvent>& events) { got.calls.push_back(events); });
    // One thread tells the whole sequence and is joined before the wait, so all of it is queued
    // together.
    std::thread([&queue] {
        queue.runEvent(RowsPostedEvent{progressOf(0, 2000)});
        for (int done = 1; done <= 1000; ++done)
            queue.runEvent(RowDoneEvent{done - 1, progressOf(done, 2000)});
        queue.runEvent(AccountEvent{{CookieEvent::Kind::Blocked, 0, 1, 0}});
        for (int done = 1001; done <= 2000; ++done)
            queue.runEvent(RowDoneEvent{done - 1, progressOf(done, 2000)});
        queue.runEvent(RunFinishedEvent{progressOf(2000, 2000)});
    }).join();
    ASSERT_TRUE(waitForEvents([&] { return !got.calls.empty(); }));
    const std::vector<RunEvent> events = got.all();
    // 2003 events are told: the posted count and 1000 rows collapse to the row count of 1000, the
    // account event stays, the next 1000 rows collapse to 2000, and the end stays, which leaves 4.
    ASSERT_EQ(events.size(), 4u);
    ASSERT_TRUE(std::holds_alternative<RowDoneEvent>(events[0]));
    EXPECT_EQ(std::get<RowDoneEvent>(events[0]).progress.done, 1000);
    EXPECT_TRUE(std::holds_alternative<AccountEvent>(events[1]));
    ASSERT_TRUE(std::holds_alternative<RowDoneEvent>(events[2]));
    EXPECT_EQ(std::get<RowDoneEvent>(events[2]).progress.done, 2000);
    EXPECT_TRUE(std::holds_alternative<RunFinishedEvent>(events[3]));
}

// A closed queue hands nothing over, even what was told before it closed, and a call queued
// for a context that went is dropped.
TEST(WindowEventQueueTest, NothingArrivesOnceClosed) {
    // The context is on the heap so it can be destroyed partway through the test.
    auto context = std::make_unique<QObject>();
    int calls = 0;
    WindowEventQueue queue(context.get(), [&](std::vector<RunEvent>&) { ++calls; });
    // This event is told while the queue is still open, yet it must not arrive either.
    std::thread([&queue] { queue.runEvent(ImportFailedEvent{"before", {}}); }).join();
    queue.close();
    std::thread([&queue] { queue.runEvent(ImportFailedEvent{"after", {}}); }).join();
    context.reset();
    // Gives any call already queued for the destroyed context the chance to run.
    QTest::qWait(20);
    // Delivering by hand after close must still hand over nothing.
    queue.deliver();
    EXPECT_EQ(calls, 0);
}

// The presenter's words for a scripted run, without a network: each event, told from another
// thread, becomes its message in the order told; NoneLeft says nothing of its own.
TEST(RunPresenterTest, ScriptedEventsBecomeTheWindowsMessagesInOrder) {
    RunPresenter presenter("http://127.0.0.1:9", nullptr);
    presenter.makeEngine(AdvancedSettings{});
    QStringList said;
    // The lambdas have the presenter as their context, so they run on its thread.
    QObject::connect(&presenter, &RunPresenter::message, &presenter,
                     [&](const QStringList& texts, const QString& group) {
                         for (const QString& text : texts)
                             said << group + "|" + text;
                     });
    QObject::connect(&presenter, &RunPresenter::restingNotice, &presenter,
                     [&](const QString& text) { said << "resting|" + text; });
    int changes = 0;
    QObject::connect(&presenter, &RunPresenter::changed, &presenter, [&] { ++changes; });

    // The rest end is in seconds since the epoch and is formatted in local time below, so the
    // expectation holds in any time zone.
    const std::int64_t restUntil = 1'900'000'000;
    WordCheckResult check;
    // Two failed batches are where the count in the first message comes from.
    check.failedBatches = 2;
    check.failureStatus = QueryStatus::Failed;
    CookieTestResult accepted;
    accepted.accepted = true;
    std::thread([&] {
        RunEventListener& events = presenter.events();
        events.runEvent(WordsCheckedEvent{check, false});
        events.runEvent(AccountEvent{{CookieEvent::Kind::Refused, 0, 1, 0}});
        events.runEvent(AccountEvent{{CookieEvent::Kind::Resting, 1, 0, restUntil}});
        // NoneLeft emits nothing, so the six events told give five messages.
        events.runEvent(AccountEvent{{CookieEvent::Kind::NoneLeft, -1, 0, 0}});
        events.runEvent(
            ImportFailedEvent{"list.txt", Error{ErrorKind::FileMissing, "list.txt", {}}});
        events.runEvent(CookieTestedEvent{accepted});
    }).join();
    ASSERT_TRUE(waitForEvents([&] { return said.size() >= 5; })) << said.join("\n").toStdString();
    // Waiting a little longer catches a sixth message before the exact size is checked.
    QTest::qWait(20);
    ASSERT_EQ(said.size(), 5) << said.join("\n").toStdString();
    EXPECT_TRUE(said[0].startsWith("checkWords|检查未收录的关键词时有2次请求失败（失败："))
        << said[0].toStdString();
    EXPECT_TRUE(said[1].startsWith("|cookie无效（服务返回 10000")) << said[1].toStdString();
    const QString until = QDateTime::fromSecsSinceEpoch(restUntil).toString("yyyy-MM-dd HH:mm");
    // The account index 1 appears as 2 in the text.
    EXPECT_TRUE(said[2].startsWith("resting|账号（第2个）请求受限后休息到" + until))
        << said[2].toStdString();
    EXPECT_EQ(said[3], "|导入失败：“list.txt”不存在。");
    EXPECT_EQ(said[4], "cookieTest|验证成功，可以使用该cookie进行查询");
    EXPECT_GT(changes, 0);
    // Nothing ran: the caption and the button say so.
    EXPECT_EQ(presenter.captionText(), "Corvanta");
    EXPECT_EQ(presenter.queryButtonText(), "查询");
}

} // namespace
} // namespace corvanta
