#pragma once

// The one way the core's run events reach a window: the threads of the engine and the runs
// hand each event to the queue, and the window thread takes them in the order they came, in
// batches, through a queued call to the receiver. The rows' counts told in a row coalesce
// (the list learns of the rows themselves from the results table), so 100,000 answers cost
// the window thread a handful of calls, not one each.

#include "core/RunEvents.h"

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvanta {

class WindowEventWaker;

class WindowEventQueue : public RunEventListener {
public:
    using Receiver = std::function<void(std::vector<RunEvent>& events)>;
    // `receiver` runs on `context`'s thread with the events that came since its last call;
    // none after close(), which the context's owner calls before the context goes.
    WindowEventQueue(QObject* context, Receiver receiver);

    // From any thread.
    void runEvent(const RunEvent& event) override;
    // On the window thread: hands what waits to the receiver now (the queued call finds
    // nothing then).
    void deliver();
    // No event is delivered any more (the window goes); events told later are dropped.
    void close();

    // What the threads hand over, under its mutex (which orders it for every thread and tool
    // that checks them); the queued call, by name, carries nothing but the wake-up.
    struct Shared {
        std::mutex mutex; // guards pending and closed
        std::vector<RunEvent> pending;
        bool closed = false;
    };
    static void deliverShared(const std::shared_ptr<Shared>& shared, const Receiver& receiver);

private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    Receiver receiver_;
    WindowEventWaker* waker_; // the context's child: goes with it
};

// The object the queued call wakes on the window thread.
class WindowEventWaker : public QObject {
    Q_OBJECT
public:
    WindowEventWaker(QObject* context, std::shared_ptr<WindowEventQueue::Shared> shared,
                     WindowEventQueue::Receiver receiver)
        : QObject(context), shared_(std::move(shared)), receiver_(std::move(receiver)) {}
    Q_INVOKABLE void wake() { WindowEventQueue::deliverShared(shared_, receiver_); }

private:
    std::shared_ptr<WindowEventQueue::Shared> shared_;
    WindowEventQueue::Receiver receiver_;
};

} // namespace corvanta
