/*
 * Support for core engine tests. TestInputs hands the engine worker count, cookie text and period
 * index behind a mutex, so a test thread may change them while a run reads them. RunRecorder
 * records listener callbacks and lets a test block until a given number of runs have finished.
 * TempFolder and readFile give each test a scratch directory to write and read files in.
 */
#pragma once

#include "core/QueryEngine.h"
#include "core/ResultsTable.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace corvanta::test {

// What a front end would hand the engine: values that a test changes while a run goes.
class TestInputs : public QueryInputs {
public:
    int workerCount() const override {
        std::lock_guard lock(mutex_);
        return workers_;
    }
    std::string cookieText() const override {
        std::lock_guard lock(mutex_);
        return cookie_;
    }
    int periodIndex() const override {
        std::lock_guard lock(mutex_);
        return period_;
    }
    // All three values change under one lock, so a reader never sees a mix of old and new.
    void set(int workers, std::string cookie, int period) {
        std::lock_guard lock(mutex_);
        workers_ = workers;
        cookie_ = std::move(cookie);
        period_ = period;
    }
    void setCookie(std::string cookie) {
        std::lock_guard lock(mutex_);
        cookie_ = std::move(cookie);
    }

private:
    mutable std::mutex mutex_;
    // Tests that never call set run with 15 workers, the demo cookie and period 0.
    int workers_ = 15;
    std::string cookie_ = "BDUSS=corvanta-demo";
    int period_ = 0;
};

// Records the engine's events and lets a test wait for the end of a run.
class RunRecorder : public QueryEngineListener {
public:
    void rowsPosted(const RunProgress&) override {}
    // The row index is ignored; only the count and the latest progress are kept.
    void rowDone(int, const RunProgress& progress) override {
        std::lock_guard lock(mutex_);
        last_ = progress;
        ++rowsDone_;
    }
    void runFinished(const RunProgress& progress) override {
        std::lock_guard lock(mutex_);
        last_ = progress;
        ++finished_;
        cv_.notify_all();
    }
    // Waits for the n-th end of a run; false after the time-out.
    bool waitFinished(int n = 1, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        // Counts are cumulative, so n = 2 waits for a second run; the predicate also covers runs
        // that finished before the wait began.
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return finished_ >= n; });
    }
    RunProgress last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    int rowsDone() const {
        std::lock_guard lock(mutex_);
        return rowsDone_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    RunProgress last_;
    int rowsDone_ = 0;
    int finished_ = 0;
};

// A fresh folder per test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("corvanta-core-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code form keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        const auto p = path_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are flushed
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable or missing file yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace corvanta::test
