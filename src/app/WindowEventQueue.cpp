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
    // A row done after a count still waiting replaces it: only the latest count is shown.
    if (!pending.empty() && std::holds_alternative<RowDoneEvent>(event) &&
        (std::holds_alternative<RowDoneEvent>(pending.back()) ||
         std::holds_alternative<RowsPostedEvent>(pending.back()))) {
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
