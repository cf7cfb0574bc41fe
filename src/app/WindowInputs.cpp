/*
 * Holds the window's worker count, cookie text and period index behind one mutex. The window
 * thread calls the setters while engine threads call the getters; every call holds the lock only
 * to copy one value.
 */
#include "app/WindowInputs.h"

namespace corvanta {

int WindowInputs::workerCount() const {
    std::lock_guard lock(mutex_);
    return workerCount_;
}

// Returns a copy, so the caller never keeps a reference into the guarded string.
std::string WindowInputs::cookieText() const {
    std::lock_guard lock(mutex_);
    return cookie_;
}

int WindowInputs::periodIndex() const {
    std::lock_guard lock(mutex_);
    return period_;
}

void WindowInputs::setWorkerCount(int count) {
    std::lock_guard lock(mutex_);
    workerCount_ = count;
}

void WindowInputs::setCookieText(std::string text) {
    std::lock_guard lock(mutex_);
    cookie_ = std::move(text);
}

void WindowInputs::setPeriodIndex(int index) {
    std::lock_guard lock(mutex_);
    period_ = index;
}

} // namespace corvanta
