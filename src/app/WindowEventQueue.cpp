#include "app/WindowEventQueue.h"

#include <QMetaObject>

namespace corvanta {

WindowEventQueue::WindowEventQueue(QObject* context, Receiver receiver)
    : receiver_(std::move(receiver)), waker_(new WindowEventWaker(context, shared_, receiver_)) {}

void WindowEventQueue::runEvent(const RunEvent& event) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed)
        return;
    std::vector<RunEvent>& pending = shared_->pending;
    // A count of rows posted or done after a count still waiting replaces it: only the
    // latest is shown (the counts only grow within a run).
    const auto isCount = [](const RunEvent& e) {
        return std::holds_alternative<RowDoneEvent>(e) ||
               std::holds_alternative<RowsPostedEvent>(e);
    };
    if (!pending.empty() && isCount(event) && isCount(pending.back())) {
        pending.back() = event;
        return;
    }
    pending.push_back(event);
    // One queued call per batch: the first event wakes the window thread, which takes all
    // that came until it runs. The call is queued under the lock, so that none is queued
    // once close() has returned (the context may go then; Qt drops the calls queued to it).
    if (pending.size() == 1)
        QMetaObject::invokeMethod(waker_, "wake", Qt::QueuedConnection);
}

void WindowEventQueue::deliver() {
    deliverShared(shared_, receiver_);
}

void WindowEventQueue::close() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->pending.clear();
}

void WindowEventQueue::deliverShared(const std::shared_ptr<Shared>& shared,
                                     const Receiver& receiver) {
    std::vector<RunEvent> events;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed)
            return;
        events.swap(shared->pending);
    }
    if (!events.empty())
        receiver(events);
}

} // namespace corvanta
