/*
 * Runs the `series` command from keyword file to exit code. It reads the keywords into a local
 * ResultsTable, builds a QueryEngine from the run's store and pacing options, and drives a
 * SeriesRun on it. AccountReport is both the engine's listener and the run's: it prints account
 * events and records progress and the end, all under one mutex. The main thread polls every 50 ms
 * for Ctrl-C and progress lines until the finished event. It then waits for the run, shuts the
 * engine down, counts outcomes by status, exports the series and picks the exit code.
 */
#include "cli/SeriesCommand.h"

#include "cli/ConsoleText.h"
#include "cli/RunReport.h"
#include "core/ExportCommand.h"
#include "core/KeywordImport.h"
#include "core/QueryEngine.h"
#include "core/ResultsTable.h"
#include "core/RunEvents.h"
#include "core/SeriesRun.h"
#include "export/ListSource.h"
#include "query/DailySeries.h"
#include "util/Platform.h"
#include "web/ProxyAddress.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

namespace corvanta::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The batch run's inputs: the accounts are the engine's own.
class NoInputs : public QueryInputs {
public:
    int workerCount() const override { return 1; }
    std::string cookieText() const override { return {}; }
    int periodIndex() const override { return 0; }
};

// Takes the run's events: tells what happens to the accounts on standard error, keeps the
// count of keywords done and wakes the waiting main thread when the run has ended.
class AccountReport : public RunEventListener {
public:
    explicit AccountReport(const SeriesSettings& settings) : settings_(settings) {}
    // Events may come from the engine's threads, so every branch locks mutex_. The account branch
    // takes no lock here because accountChanged locks it itself, and std::mutex cannot be locked
    // twice by one thread.
    void runEvent(const RunEvent& event) override {
        if (const auto* account = std::get_if<AccountEvent>(&event)) {
            accountChanged(account->event);
        } else if (const auto* progress = std::get_if<SeriesProgressEvent>(&event)) {
            std::lock_guard lock(mutex_);
            done_ = progress->done;
        } else if (const auto* finished = std::get_if<SeriesFinishedEvent>(&event)) {
            std::lock_guard lock(mutex_);
            done_ = finished->done;
            // finished_ is set under the lock before notify_all. waitFor's predicate then sees it
            // even when the notification comes before the wait begins.
            finished_ = true;
            cv_.notify_all();
        }
    }
    // Waits up to `timeout` for the run's end; whether it has ended.
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate form survives spurious wake-ups. It returns true once finished_ is set and
        // false when the 50 ms pass first.
        return cv_.wait_for(lock, timeout, [&] { return finished_; });
    }
    int done() {
        std::lock_guard lock(mutex_);
        return done_;
    }

private:
    void accountChanged(const CookieEvent& event) {
        // The lock also orders the lines on standard error and guards warned_, which is handed to
        // accountEventText with every event.
        std::lock_guard lock(mutex_);
        std::string which = "the cookie";
        if (event.index >= 0 && settings_.run.accounts.size() > 1) {
            const auto i = static_cast<std::size_t>(event.index);
            which =
                "cookie " + std::to_string(event.index + 1) + " (line " +
                std::to_string(i < settings_.accountLines.size() ? settings_.accountLines[i] : 0) +
                " of the cookie file)";
        }
        std::cerr << accountEventText(event, which, settings_.run.pacing.cooldownSeconds, warned_)
                  << std::flush;
    }

    // A reference, so the settings must outlive the listener. In runSeriesCommand they are its
    // parameter and do.
    const SeriesSettings& settings_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool warned_ = false;
    int done_ = 0;
    bool finished_ = false;
};

} // namespace

int runSeriesCommand(const SeriesSettings& settings, const ReportOptions& report) {
    // The handler is installed first so that interruptRequested can be polled in the wait loop
    // below.
    platform::installInterruptHandler();
    const auto start = Clock::now();

    ResultsTable table;
    const ImportResult imported = importKeywords(settings.keywords, table);
    if (!imported.ok) {
        std::cerr << "corvanta-cli: " << errorText(imported.error) << std::endl;
        return ExitBadInput;
    }
    const RequestForm& form = settings.run.shape.form;
    // parseDate's result is dereferenced without a test, so both dates must already parse by the
    // time the settings reach this function.
    const auto from = *parseDate(form.startDate);
    const auto to = *parseDate(form.endDate);
    QueryEngineOptions options = settings.run.engineOptions(openRunStore(settings.run.store));
    options.retryWaitMs = 500;
    // The engine gets a fresh empty table. The imported table stays local and only supplies the
    // keyword texts below.
    QueryEngine engine(std::make_shared<ResultsTable>(), std::make_shared<NoInputs>(), options);
    AccountReport accountReport(settings);
    engine.setListener(&accountReport);

    std::vector<std::string> keywords;
    for (int row = 0; row < table.rowCount(); ++row)
        keywords.push_back(table.cellText(row, KeywordColumn));
    SeriesRun run(engine, keywords, from, to, form);
    // No keywords means bad input, returned before the run is started.
    if (run.total() == 0) {
        std::cerr << "corvanta-cli: keyword file '" << settings.keywords << "' holds no keywords"
                  << std::endl;
        return ExitBadInput;
    }
    if (settings.run.pacing.requestsPerSecond == 0)
        std::cerr << noPaceWarning() << std::endl;
    // An index and a key request per window for each request's worth of keywords (days the
    // store keeps are not asked: this is the most the run sends).
    const std::size_t perRequest =
        form.wordForm == WordForm::List ? static_cast<std::size_t>(kSeriesKeywordsPerRequest) : 1;
    // Rounds up. In plain form perRequest is 1, so 12 keywords make 12 groups, and with 3 windows
    // the line says at most 2 × 12 × 3 = 72 requests.
    const std::size_t groups =
        (static_cast<std::size_t>(run.total()) + perRequest - 1) / perRequest;
    std::cerr << "fetching the daily series of " << run.total() << " keywords (" << form.startDate
              << " to " << form.endDate << ", at most "
              << 2 * groups * seriesWindows(from, to).size() << " request(s), "
              << paceText(settings.run.pacing.requestsPerSecond) << ") at " << settings.run.base
              << (settings.run.proxy.empty() ? std::string()
                                             : " through " + shownProxyAddress(settings.run.proxy))
              << std::endl;

    // The listener was set on the engine before this, so no event of the run goes unseen.
    run.start(&accountReport);
    bool interrupted = false;
    auto lastLine = Clock::now();
    // The wait wakes at the run's end, and now and then for Ctrl-C and the progress line.
    while (!accountReport.waitFor(50ms)) {
        // interrupted makes the stop and its message happen only once, however long the run takes
        // to end afterwards.
        if (!interrupted && platform::interruptRequested()) {
            interrupted = true;
            run.stop(); // the request in flight is cancelled
            std::cerr << "interrupted: stopping; keywords not done are left out" << std::endl;
        }
        // A progressEvery of 0 gives no lines. The steady-clock gap is compared with the setting
        // taken as seconds of a double.
        if (report.progressEvery > 0 &&
            Clock::now() - lastLine >= std::chrono::duration<double>(report.progressEvery)) {
            std::cerr << "progress: " << accountReport.done() << "/" << run.total() << " keywords"
                      << std::endl;
            lastLine = Clock::now();
        }
    }
    // The run is waited for before the engine shuts down, and its series are read only after both.
    run.wait();
    engine.shutdown();
    const std::vector<KeywordSeries> series = run.series();

    int succeeded = 0;
    std::array<int, kQueryStatusCount> byStatus{};
    for (const KeywordSeries& one : series) {
        // The outcome's status is the index, so each status below kQueryStatusCount has its own
        // counter.
        ++byStatus[static_cast<std::size_t>(one.outcome.status)];
        // NotQueried keywords are counted but not named, since they were never asked, for example
        // after Ctrl-C.
        if (one.outcome.ok())
            ++succeeded;
        else if (one.outcome.status != QueryStatus::NotQueried)
            std::cerr << "failed: " << one.keyword << ": " << statusMark(one.outcome.status) << " ("
                      << reasonText(one.outcome.reason) << ")" << std::endl;
    }

    const ExportResult written = exportSeries(series, settings.output);
    // Everything not ok counts as failed, NotQueried included.
    const int failed = static_cast<int>(series.size()) - succeeded;
    std::string summary = std::string(interrupted ? "stopped: " : "done: ") +
                          std::to_string(series.size()) + " keywords, " +
                          std::to_string(succeeded) + " succeeded, " + std::to_string(failed) +
                          " failed";
    std::string marks;
    // From status 1 on, each status with a nonzero count is added as "mark count", joined by
    // commas, and the list is put in parentheses after the summary.
    for (int s = 1; s < kQueryStatusCount; ++s)
        if (byStatus[static_cast<std::size_t>(s)] > 0)
            marks += (marks.empty() ? "" : ", ") +
                     std::string(statusMark(static_cast<QueryStatus>(s))) + " " +
                     std::to_string(byStatus[static_cast<std::size_t>(s)]);
    if (!marks.empty())
        summary += " (" + marks + ")";
    std::cerr << summary << ", "
              << formatDuration(std::chrono::duration<double>(Clock::now() - start).count())
              << std::endl;
    // A write failure outranks both interruption and failed keywords, although the summary line
    // has already been printed.
    if (!written.ok) {
        std::cerr << "corvanta-cli: could not write '" << settings.output
                  << "': " << errorText(written.error) << std::endl;
        return ExitNotWritten;
    }
    if (settings.output != "-")
        std::cerr << "wrote " << settings.output << std::endl;
    // Interruption outranks failed keywords when choosing the exit code.
    if (interrupted)
        return ExitInterrupted;
    return failed > 0 ? ExitSomeFailed : ExitAllSucceeded;
}

} // namespace corvanta::cli
