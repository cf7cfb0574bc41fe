#include "cli/BatchCommands.h"

#include "cli/ConsoleText.h"
#include "cli/Journal.h"
#include "cli/RunReport.h"
#include "cli/RunSummary.h"
#include "core/CookieTest.h"
#include "core/ExportCommand.h"
#include "core/KeywordImport.h"
#include "core/QueryEngine.h"
#include "core/QueryRun.h"
#include "core/ResultsTable.h"
#include "core/RunEvents.h"
#include "core/RunSettings.h"
#include "core/Store.h"
#include "export/ListReader.h"
#include "export/ListText.h"
#include "query/FailureReason.h"
#include "query/KeywordGroups.h"
#include "util/Platform.h"
#include "util/TextSearch.h"
#include "web/ProxyAddress.h"
#include "web/SystemProxy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>

namespace corvanta::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the system's proxy settings make of the run's requests when neither --proxy nor the
// environment names a proxy: the proxy they give, or why they give none (Windows' settings
// may name only a configuration script); "" when they say nothing.
std::string systemProxyText(const std::string& base) {
    const size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos || environmentNamesProxy(base.substr(0, schemeEnd)))
        return {};
    const platform::SystemProxySettings settings = platform::systemProxySettings();
    if (const std::string proxy = systemProxyFor(settings, base); !proxy.empty())
        return " through " +
               (proxy.find('@') == std::string::npos ? proxy : shownProxyAddress(proxy)) +
               " (the system's proxy settings)";
    if (const std::string script = unfollowedProxyScript(settings); !script.empty())
        return "; the system's proxy settings name only a configuration script (" + script +
               "), which corvanta-cli cannot follow: requests go direct (--proxy URL names a "
               "proxy)";
    return {};
}

// How often the run looks at Ctrl-C and redraws the terminal's progress bar.
constexpr auto kTick = 100ms;

// The inputs of a batch run: fixed for its whole length.
class FixedInputs : public QueryInputs {
public:
    FixedInputs(int workers, std::string cookie, int period)
        : workers_(workers), cookie_(std::move(cookie)), period_(period) {}
    int workerCount() const override { return workers_; }
    std::string cookieText() const override { return cookie_; }
    int periodIndex() const override { return period_; }

private:
    const int workers_;
    const std::string cookie_;
    const int period_;
};

// Takes the run's events: keeps its counts for the progress view, tells of what happens to
// the cookies and of the not-indexed check, and wakes the waiting main thread when the run
// has finished.
class FinishSignal : public RunEventListener {
public:
    explicit FinishSignal(const QuerySettings& settings)
        : settings_(settings), states_(settings.run.accounts.size()) {}

    // What the check's end prints (set before the run starts).
    std::function<void(const WordsCheckedEvent&)> checked;

    void runEvent(const RunEvent& event) override {
        if (const auto* posted = std::get_if<RowsPostedEvent>(&event))
            keep(posted->progress);
        else if (const auto* done = std::get_if<RowDoneEvent>(&event))
            keep(done->progress);
        else if (const auto* account = std::get_if<AccountEvent>(&event))
            accountChanged(account->event);
        else if (const auto* check = std::get_if<WordsCheckedEvent>(&event); check && checked)
            checked(*check);
        else if (const auto* finished = std::get_if<RunFinishedEvent>(&event))
            finish(finished->progress);
    }
    // The run ends without a row posted.
    void finish(const RunProgress& progress) {
        std::lock_guard lock(mutex_);
        progress_ = progress;
        finished_ = true;
        cv_.notify_all();
    }
    // The run's counts as its events last told them.
    RunProgress progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return finished_; });
    }
    // Whether the run ran out of accounts.
    bool noneLeft() {
        std::lock_guard lock(mutex_);
        return noneLeft_;
    }
    // Where each account stands after what the run told of it.
    std::vector<AccountEnd> accountEnds() {
        std::lock_guard lock(mutex_);
        return states_.ends(settings_.run.accounts, settings_.accountLines);
    }

private:
    void keep(const RunProgress& progress) {
        std::lock_guard lock(mutex_);
        progress_ = progress;
    }
    void accountChanged(const CookieEvent& event) {
        std::lock_guard lock(mutex_);
        if (event.kind == CookieEvent::Kind::NoneLeft)
            noneLeft_ = true;
        states_.note(event);
        std::cerr << "\r";
        const std::string which = event.index < 0 ? std::string() : cookieName(event.index);
        std::cerr << accountEventText(event, which, settings_.run.pacing.cooldownSeconds,
                                      warnedOfBlock_)
                  << std::flush;
    }
    // An account as the user knows it: never its text, which must not reach a log.
    std::string cookieName(int index) const {
        const std::size_t i = static_cast<std::size_t>(index);
        if (settings_.run.accounts.size() == 1)
            return "the cookie";
        return "cookie " + std::to_string(index + 1) + " (line " +
               std::to_string(i < settings_.accountLines.size() ? settings_.accountLines[i] : 0) +
               " of the cookie file)";
    }

    const QuerySettings& settings_;
    bool warnedOfBlock_ = false;
    AccountStates states_;
    std::mutex mutex_;
    std::condition_variable cv_;
    RunProgress progress_;
    bool finished_ = false;
    bool noneLeft_ = false;
};

// Progress on standard error: a bar redrawn in place on a terminal, otherwise a line every
// few seconds; with --progress json a JSON line every few seconds, terminal or not, and one
// more at the end.
class ProgressView {
public:
    ProgressView(bool terminal, double every, bool json)
        : terminal_(terminal && !json), json_(json), every_(every) {}

    // `progress`: the counts the run's events last told.
    void update(const QueryEngine& engine, const RunProgress& progress, double elapsed) {
        const auto now = Clock::now();
        if (terminal_) {
            draw(progressBar(progress, elapsed));
        } else if (every_ > 0 && now - lastLine_ >= std::chrono::duration<double>(every_)) {
            std::cerr << line(engine, progress, elapsed) << std::endl;
            lastLine_ = now;
        }
    }
    // Ends the bar's line, so that what follows starts on a line of its own; a JSON line
    // with the run's last counts.
    void finish(const QueryEngine& engine, const RunProgress& progress, double elapsed) {
        if (json_ && every_ > 0)
            std::cerr << line(engine, progress, elapsed) << std::endl;
        if (!terminal_ || drawn_ == 0)
            return;
        draw(progressBar(progress, elapsed));
        std::cerr << std::endl;
        drawn_ = 0;
    }

private:
    std::string line(const QueryEngine& engine, const RunProgress& progress, double elapsed) const {
        return json_ ? progressJson(progress, runWaiting(engine), elapsed)
                     : progressLine(progress, elapsed);
    }
    void draw(const std::string& text) {
        std::string line = "\r" + text;
        if (text.size() < drawn_)
            line.append(drawn_ - text.size(), ' '); // blank out the end of a longer bar
        std::cerr << line << std::flush;
        drawn_ = text.size();
    }

    const bool terminal_;
    const bool json_;
    const double every_;
    Clock::time_point lastLine_ = Clock::now();
    std::size_t drawn_ = 0;
};

bool isTextListPath(const std::string& path) {
    const std::string extension =
        asciiLowercase(platform::utf8FromPath(platform::pathFromUtf8(path).extension()));
    return extension == ".txt" || extension == ".csv";
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

std::shared_ptr<Store> openRunStore(const StoreChoice& choice) {
    Error error;
    std::string setAside;
    std::shared_ptr<Store> store = openChosenStore(choice, error, &setAside);
    if (!setAside.empty())
        std::cerr << "corvanta-cli: the store " << printable(store ? store->path() : choice.path)
                  << " was damaged: kept aside as " << printable(setAside)
                  << ", and a new store begun" << std::endl;
    if (!store && choice.use)
        std::cerr << "corvanta-cli: " << errorText(error)
                  << "; this run goes on without the store (nothing is kept or taken from it)"
                  << std::endl;
    return store;
}

namespace {

// The run of runQueryCommand; fills in the summary as far as the run got.
int runQuery(const QuerySettings& given, const ReportOptions& report, Clock::time_point start,
             RunSummary& summary) {
    QuerySettings settings = given;

    // The rows: a keyword file, or a list exported earlier with every column it has.
    std::shared_ptr<ResultsTable> table;
    if (settings.requery) {
        Error error;
        // Ctrl-C during a long read ends it within moments.
        const std::optional<LoadedList> list =
            loadList(settings.keywords, error, [] { return platform::interruptRequested(); });
        if (!list) {
            std::cerr << "corvanta-cli: " << errorText(error) << std::endl;
            return ExitBadInput;
        }
        if (const std::string why = adoptListConditions(settings.arguments, *list, settings);
            !why.empty()) {
            std::cerr << "corvanta-cli: " << why << std::endl;
            return ExitBadInput;
        }
        summary.encoding = list->encoding;
        table = std::make_shared<ResultsTable>(settings.run.trends, list->userTitles);
        std::vector<std::string> keywords;
        // Keywords are asked for trimmed; a row without one is not asked (see the engine).
        for (const RowRecord& record : list->records)
            keywords.push_back(trimmedKeyword(record.keyword));
        const int first = table->appendKeywords(keywords);
        for (std::size_t i = 0; i < list->records.size(); ++i)
            applyRecord(*table, first + static_cast<int>(i), list->records[i]);
    } else {
        table = std::make_shared<ResultsTable>(settings.run.trends);
        const ImportResult imported = importKeywords(settings.keywords, *table);
        if (!imported.ok) {
            std::cerr << "corvanta-cli: " << errorText(imported.error) << std::endl;
            return ExitBadInput;
        }
        summary.encoding = imported.encoding;
    }
    summary.counts = countRows(*table);
    if (table->rowCount() == 0) {
        std::cerr << "corvanta-cli: keyword file '" << settings.keywords << "' holds no keywords"
                  << std::endl;
        return ExitBadInput;
    }
    const RunSettings& run = settings.run;
    const QueryConditions conditions = run.conditions();

    // One run at a time on OUT: a second would write over the first's file. The lock goes
    // with the process, however it ends.
    const bool toStandardOutput = settings.output == "-";
    platform::FileLock outputLock;
    if (!toStandardOutput &&
        outputLock.take(settings.output + ".lock") == platform::FileLock::Result::HeldElsewhere) {
        std::cerr << "corvanta-cli: another run is writing " << printable(settings.output)
                  << " (it holds " << printable(settings.output + ".lock")
                  << "): wait for it to end, or write to another file" << std::endl;
        return ExitBadInput;
    }
    // The lock's file goes at the end of the run; a crash leaves it, never its lock.
    struct LockFileRemoval {
        platform::FileLock& lock;
        std::string path;
        ~LockFileRemoval() {
            if (!lock.held())
                return;
            std::error_code ignored;
            std::filesystem::remove(platform::pathFromUtf8(path), ignored);
            lock.release();
        }
    } lockFileRemoval{outputLock, settings.output + ".lock"};

    // Answers are kept in the store as they come, so a run that was stopped, killed or left
    // failures is simply run again. The journal an earlier version kept beside OUT is still
    // read once, with --resume.
    const std::string journalFile = toStandardOutput ? std::string() : journalPath(settings.output);
    std::error_code ec;
    const bool journalExists =
        !journalFile.empty() && std::filesystem::exists(platform::pathFromUtf8(journalFile), ec);
    bool resumedFromJournal = false;
    if (settings.resume && journalExists) {
        std::string error;
        const std::optional<JournalContents> journal = readJournal(journalFile, error);
        if (!journal) {
            std::cerr << "corvanta-cli: " << error << " (--restart starts afresh, removing it)"
                      << std::endl;
            return ExitBadInput;
        }
        if (const auto field = firstDifference(journal->conditions, conditions)) {
            std::cerr << "corvanta-cli: --resume: " << journalFile << " holds rows fetched with "
                      << conditionText(journal->conditions, *field) << "; this run asks "
                      << conditionText(conditions, *field)
                      << ": run with the settings of the stopped run, or --restart to start "
                         "afresh"
                      << std::endl;
            return ExitBadInput;
        }
        const int restored = restoreFromJournal(*journal, *table);
        resumedFromJournal = true;
        std::cerr << "resuming: " << restored << " rows already have an outcome (from "
                  << journalFile << ")" << std::endl;
    } else if (journalExists && settings.restart) {
        std::filesystem::remove(platform::pathFromUtf8(journalFile), ec);
    } else if (journalExists) {
        std::cerr << "note: " << journalFile
                  << " (the journal of an earlier version) is not read: --resume takes its "
                     "rows, --restart removes it"
                  << std::endl;
    }
    // A cell that a text list cannot hold (a line break, the separator) is said now: after
    // every request the output could not be written.
    if (!settings.jsonLines && isTextListPath(settings.output)) {
        if (const Error refused = textListRefusal(*table, settings.output, "|")) {
            std::cerr << "corvanta-cli: " << printable(settings.keywords) << ", row "
                      << refused.line << ": a cell " << refused.detail << " (output "
                      << printable(settings.output) << ")" << std::endl;
            return ExitBadInput;
        }
    }
    std::vector<int> rows = rowsToAskAgain(*table);

    auto inputs = std::make_shared<FixedInputs>(run.threads, "", static_cast<int>(run.period));
    // One roster for every request of the run: a refused or blocked account is set aside and
    // its rows go to the others; with none left the run ends.
    QueryEngine engine(table, inputs, run.engineOptions(openRunStore(run.store)), run.shape);
    FinishSignal finish(settings);
    engine.setListener(&finish);

    const auto sayQuerying = [&](std::size_t count) {
        if (run.pacing.requestsPerSecond == 0)
            std::cerr << noPaceWarning() << std::endl;
        std::cerr << "querying " << count << " keywords (" << summary.encoding << "; "
                  << conditionText(conditions, ConditionField::Period) << ", " << run.threads
                  << " threads";
        if (run.shape.perRequest > 1)
            std::cerr << ", " << run.shape.perRequest << " per request";
        if (run.accounts.size() > 1)
            std::cerr << ", " << run.accounts.size() << " cookies in turn";
        std::cerr << ", " << paceText(run.pacing.requestsPerSecond);
        if (run.retries > 0)
            std::cerr << ", " << run.retries << " retries";
        std::cerr << ") at " << run.base;
        if (!run.proxy.empty())
            std::cerr << " through " << shownProxyAddress(run.proxy);
        else
            std::cerr << systemProxyText(run.base);
        std::cerr << std::endl;
    };
    // The not-indexed check is the run's: it goes first when asked, then the rest is posted.
    std::atomic<int> checkedNotIndexed{0};
    finish.checked = [&](const WordsCheckedEvent& event) {
        const WordCheckResult& check = event.result;
        checkedNotIndexed = check.notIndexed;
        if (check.failedBatches > 0)
            std::cerr << "corvanta-cli: checkWordsExists failed for " << check.failedBatches
                      << " batch(es) (" << statusMark(check.failureStatus) << ": "
                      << reasonText(check.failureReason) << "); querying those keywords anyway"
                      << std::endl;
        std::cerr << "checked the keywords: " << check.notIndexed << " not indexed ("
                  << statusMark(QueryStatus::NotIndexed) << ")" << std::endl;
        if (!event.stopped)
            sayQuerying(check.rest.size());
    };
    const bool check = run.checkWords;
    if (!check)
        sayQuerying(rows.size());

    ProgressView view(platform::isTerminal(platform::StandardStream::Error), report.progressEvery,
                      report.jsonProgress);
    QueryRun queryRun(engine, &finish);

    bool interrupted = platform::interruptRequested();
    if (!interrupted && engine.accountsLeft())
        queryRun.start(check, rows);
    else
        finish.finish(engine.progress());
    while (!interrupted && !finish.waitFor(kTick)) {
        interrupted = platform::interruptRequested();
        view.update(engine, finish.progress(), secondsSince(start));
    }
    view.finish(engine, finish.progress(), secondsSince(start));
    if (interrupted) {
        std::cerr << "interrupted: sending nothing more; waiting up to "
                  << kStopGrace.count() / 1000
                  << " s for the answers of requests already sent; rows not done are marked "
                  << statusMark(QueryStatus::NotQueried)
                  << " (Ctrl-C again quits at once, without writing the output)" << std::endl;
        queryRun.stop();
    }
    queryRun.wait();
    engine.shutdown();
    // Rows that never got an outcome (a run stopped before they were posted).
    for (int row = 0; row < table->rowCount(); ++row)
        if (!table->rowState(row).queried)
            table->setOutcome(
                row, failedOutcome(QueryStatus::NotQueried, keptReason(ErrorKind::QueryCancelled)));

    const RowCounts counts = countRows(*table);
    summary.counts = counts;
    summary.requestsSent = engine.requestsSent();
    summary.fromStore = engine.progress().fromStore;
    summary.accounts = finish.accountEnds();
    // A run in which no request got a usable answer from the service (none reached it, every
    // answer was an error, or every account was refused or blocked) knows nothing new: an existing OUT, perhaps the good
    // list of an earlier run, is not written over with its failure marks. The answers of
    // earlier runs are in the store, and a run that gets answers writes them all.
    const RunProgress finalProgress = engine.progress();
    const int answered = finalProgress.count(QueryStatus::Ok) +
                         finalProgress.count(QueryStatus::NotIndexed) - finalProgress.fromStore +
                         checkedNotIndexed.load();
    std::error_code existsError;
    const bool keepOutput =
        !toStandardOutput && answered <= 0 && counts.failed() > 0 &&
        std::filesystem::exists(platform::pathFromUtf8(settings.output), existsError);
    // The output's extension chooses its writer; "-" is JSON Lines on standard output.
    const ExportResult written =
        keepOutput ? ExportResult{true, {}} : exportResults(*table, settings.output, conditions);
    // When the file could not be written the table is the only place the results go;
    // standard output that carries the JSON Lines takes nothing else.
    if (!toStandardOutput &&
        (!written.ok || report.table || platform::isTerminal(platform::StandardStream::Output)))
        std::cout << resultsTable(*table) << std::flush;
    std::cerr << summaryLine(counts, secondsSince(start), interrupted) << std::endl;
    if (const int wants = engine.progress().wantsBrowserRequest; wants > 0)
        std::cerr << wants
                  << " row(s) failed with status 10018: the service wants the request as the "
                     "browser sends it. Copy the browser's request to the index service as "
                     "cURL (developer tools, Network) into the --cookie-file and run requery."
                  << std::endl;
    // The old journal's rows are in OUT now, and the answers in the store.
    if (resumedFromJournal && written.ok && !keepOutput && !interrupted)
        std::filesystem::remove(platform::pathFromUtf8(journalFile), ec);
    if (const int fromStore = engine.progress().fromStore; fromStore > 0)
        std::cerr << fromStore << " row(s) took the answer kept in the store (--fresh asks again)"
                  << std::endl;
    if (keepOutput)
        std::cerr << "corvanta-cli: no request got a usable answer from the service: "
                  << printable(settings.output)
                  << " is left as it was, not written over with these failure marks" << std::endl;
    else if (written.ok && !toStandardOutput)
        std::cerr << "wrote " << settings.output << std::endl;
    else if (!written.ok)
        std::cerr << "corvanta-cli: could not write '" << settings.output
                  << "': " << errorText(written.error) << std::endl;
    std::cerr << failureAdvice(counts) << std::flush;

    if (!written.ok)
        return ExitNotWritten;
    if (interrupted)
        return ExitInterrupted;
    if (finish.noneLeft() && counts.count(QueryStatus::NotQueried) > 0)
        return ExitAccountNeedsYou;
    return counts.failed() > 0 ? ExitSomeFailed : ExitAllSucceeded;
}

} // namespace

int runQueryCommand(const QuerySettings& settings, const ReportOptions& report) {
    platform::installInterruptHandler();
    const auto start = Clock::now();
    // A summary that could not be written is found before anything is sent.
    if (Error error; !report.summary.empty() && !summaryWritable(report.summary, error)) {
        std::cerr << "corvanta-cli: the summary cannot be written to "
                  << printable(quoted(report.summary)) << ": " << errorText(error)
                  << "; nothing was sent" << std::endl;
        return ExitNotWritten;
    }
    RunSummary summary;
    const int code = runQuery(settings, report, start, summary);
    if (report.summary.empty())
        return code;
    summary.elapsedSeconds = secondsSince(start);
    return endWithSummary(report.summary, std::move(summary), code);
}

int endWithSummary(const std::string& path, RunSummary summary, int exitCode) {
    summary.exitCode = exitCode;
    Error error;
    if (writeSummary(path, summary, error))
        return exitCode;
    std::cerr << "corvanta-cli: could not write the summary " << printable(quoted(path)) << ": "
              << errorText(error) << std::endl;
    return ExitNotWritten;
}

int runTestCookieCommand(const std::string& base, const Account& account,
                         const std::string& proxy) {
    // The test is one request of the account: it takes its turn at the default pace, as
    // the runs of the same account in the user's store see it.
    const std::shared_ptr<Store> store = openRunStore(StoreChoice{});
    const CookieTestResult result =
        testCookieInTurn(base, account, store.get(), kDefaultRequestsPerSecond, proxy);
    // The verdicts in the words the window shows, which users and scripts know; why a cookie
    // could not be checked goes to standard error in the batch mode's words.
    if (result.refused)
        std::cout << "当前cookie无效，请更换！" << std::endl;
    if (result.accepted)
        std::cout << "验证成功，可以使用该cookie进行查询" << std::endl;
    if (!result.refused && !result.accepted) {
        std::cout << "无法验证cookie" << std::endl;
        Error why = result.error;
        if (!isQueryReason(why.kind))
            why.subject.clear(); // the address is the run's own, said where it began
        std::cerr << "corvanta-cli: the cookie could not be checked: " << errorText(why)
                  << std::endl;
    }
    return result.accepted && !result.refused ? ExitAllSucceeded : ExitSomeFailed;
}

} // namespace corvanta::cli
