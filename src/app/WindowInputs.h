#pragma once

#include "core/QueryEngine.h"
#include "core/RunSettings.h"

#include <mutex>
#include <string>

namespace corvanta {

// The window's inputs as the engine reads them: a copy that the window thread updates as
// the user edits, so that a worker reading the cookie never waits for the window.
class WindowInputs : public QueryInputs {
public:
    int workerCount() const override;
    std::string cookieText() const override;
    int periodIndex() const override;

    void setWorkerCount(int count);
    void setCookieText(std::string text);
    void setPeriodIndex(int index);

private:
    mutable std::mutex mutex_;
    int workerCount_ = kDefaultThreads;
    std::string cookie_;
    int period_ = -1;
};

} // namespace corvanta
