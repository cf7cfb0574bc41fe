#include "core/QueryEngine.h"

#include "core/AnswerKeeper.h"
#include "core/KeywordImport.h"
#include "core/ResultsTable.h"
#include "core/Store.h"
#include "query/FailureReason.h"
#include "query/KeywordGroups.h"
#include "query/QueryText.h"
#include "util/Platform.h"
#include "web/WebFetch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

namespace corvanta {

namespace {

constexpr int kPumpEvery = 256; // rows posted between two calls of pumpEvents
// Set while a press calls its pumpEvents: a stop from there cannot wait for that press.
thread_local bool insidePump = false;
constexpr int kReportEvery = 1024; // rows posted between two rowsPosted reports
// How long shutdown waits for the running tasks; cancelled requests end within 25 ms,
// so this bound is never reached unless a task hangs outside the request.
constexpr auto kShutdownWait = std::chrono::seconds(5);
// A blocked account's rest in the ledger when the run's own cool-down is "not again in this
// run" (below 0): the service's blocks last from half a day to weeks.
constexpr int kLedgerRestSeconds = 24 * 3600;
// The longest wait before a retry, in ms.
constexpr double kLongestRetryWaitMs = 5 * 60 * 1000;

} // namespace

// The accounts of a run with what has been told of them.
struct RunAccounts {
    RunAccounts(int count, const PacingOptions& pacing)
        : roster(std::vector<std::string>(static_cast<std::size_t>(std::max(count, 1))), pacing) {}
    CookieRoster roster;
    // Whether the store's ledger was read for this run (see State::readLedger).
    std::mutex ledgerMutex;
    bool ledgerRead = false;
    std::vector<int> setAsideByLedger; // indices the ledger set aside in an earlier run
    std::atomic<bool> noneLeftReported{false};
    std::atomic<bool> wantsReported{false};
};

namespace {
std::atomic<std::uint64_t> lastEngineSerial{0};
} // namespace

struct QueryEngine::State {
    const std::uint64_t serial = ++lastEngineSerial; // tells its removed rows from others'
    std::shared_ptr<ResultsTable> table;
    std::shared_ptr<const QueryInputs> inputs;
    QueryEngineOptions options;
    RequestShape shape;
    std::atomic<bool> cancelled{false}; // watched by the requests in flight
    // Nothing more is sent: set by a stop (the requests in flight go on and their answers
    // are kept) and by a cancel. Watched by the turns, the retry waits and the task loops.
    std::atomic<bool> holding{false};
    std::atomic<bool> stopping{false};         // a stop waits for the requests in flight
    std::atomic<std::int64_t> requestsSent{0}; // every request that went out, of every kind
    std::condition_variable wake;              // ends a wait before a retry when the run is held
    std::mt19937 random{4242};                 // jitter of the retry waits
    // The stop flags of the series fetches under way: cancelling the engine sets them, so
    // that a fetch ends in whichever wait or request it is in.
    std::mutex fetchesMutex;
    std::vector<std::atomic<bool>*> fetchStops;

    mutable std::mutex mutex;
    std::condition_variable idle;
    RunProgress progress;
    int posting = 0; // posting loops under way: a run cannot finish during one
    int running = 0; // tasks between their start and their end
    bool closed = false;
    // By row: posted and its outcome not written yet; the period index of its last outcome
    // (-1: none). Rows only move while no run goes (removeRows), when no row is in flight.
    std::vector<char> inFlight;
    std::vector<signed char> askedPeriod;
    // By row: the run that last posted it. A run posts a row once: a press or a requery
    // during the run takes only the rows it has not posted.
    std::vector<unsigned> postedRun;
    unsigned runId = 0;
    std::map<int, std::chrono::steady_clock::time_point> asking; // rows being asked, since
    int seenRows = 0;                      // rows of the table the run's presses have looked at
    std::atomic<unsigned> stops{0};        // counts stop(); a posting loop ends when it changes
    std::function<void(int first)> extend; // posts the rows from `first` on, within the run

    // Answers on their way into the store; none without a store.
    std::unique_ptr<AnswerKeeper> keeper;
    // The rows being asked, by the conditions of their answer (see answerKeyFor), and the
    // rows of the same keyword and conditions that wait for that answer.
    std::map<std::string, int> beingAsked;
    std::map<int, std::vector<int>> followers;

    static std::string conditionsText(const AnswerKey& key) {
        return key.keyword + '\t' + std::to_string(key.area) + '\t' + key.firstDay + '\t' +
               key.lastDay;
    }
    AnswerKey keyOf(int row, Period period, std::chrono::sys_days lastDay) const {
        return answerKeyFor(trimmedKeyword(table->cellText(row, KeywordColumn)), shape.form, period,
                            lastDay);
    }
    // Hands an answer to the store (nothing for an outcome that is no answer).
    void keepAnswer(const AnswerKey& key, const QueryOutcome& outcome, const std::string& label) {
        if (!keeper)
            return;
        if (auto answer =
                answerOf(key, outcome, label, static_cast<std::int64_t>(std::time(nullptr))))
            keeper->keep(std::move(*answer));
    }

    void growRecords(int row) {
        if (row >= static_cast<int>(inFlight.size())) {
            inFlight.resize(static_cast<std::size_t>(row) + 1, 0);
            askedPeriod.resize(static_cast<std::size_t>(row) + 1, -1);
            postedRun.resize(static_cast<std::size_t>(row) + 1, 0);
        }
    }

    // The run's accounts: with options.accounts one roster for the engine's life, otherwise
    // a roster of one (the inputs' cookie) for each run.
    std::shared_ptr<RunAccounts> accounts;

    // The inputs' cookie text as last read, and its account.
    std::mutex inputMutex;
    std::string inputText;
    Account inputAccount;

    std::mutex listenerMutex;
    QueryEngineListener* listener = nullptr;

    std::shared_ptr<RunAccounts> runAccounts() const {
        std::lock_guard lock(mutex);
        return accounts;
    }

    // A roster of `count` accounts at the options' pace; with a store, every turn is taken
    // from its account ledger too, under the account's one-way label.
    std::shared_ptr<RunAccounts> newRunAccounts(int count) {
        auto run = std::make_shared<RunAccounts>(count, options.pacing);
        if (options.store)
            run->roster.useLedger(options.store,
                                  [this](int index) { return accountLabel(account(index)); });
        return run;
    }

    // The account at `index` of the run's roster.
    Account account(int index) {
        if (!options.accounts.empty())
            return options.accounts[static_cast<std::size_t>(index)];
        const std::string text = inputs->cookieText();
        std::lock_guard lock(inputMutex);
        if (text != inputText || (inputText.empty() && inputAccount.empty())) {
            inputText = text;
            Error error;
            const auto read = readAccountText(text, error);
            // Text that cannot be read is sent as no cookie: the service refuses it, and the
            // account rule stops the run.
            inputAccount = read ? read->account : Account{};
        }
        return inputAccount;
    }

    // A request carrying the account at `index`.
    QueryRequest requestWith(int index, const RequestForm& form) {
        QueryRequest request;
        request.base = options.base;
        request.cancel = &cancelled;
        request.timeoutSeconds = options.timeoutSeconds;
        request.deadlineSeconds = options.deadlineSeconds;
        request.proxy = options.proxy;
        request.form = form;
        request.sent = &requestsSent;
        const Account chosen = account(index);
        request.cookie = chosen.cookie;
        request.form.headers = mergedHeaders(chosen.headers, form.headers);
        // The account's pasted request says how its list-form index requests go out.
        if (request.form.method == RequestMethod::FormDefault)
            request.form.method = chosen.method;
        return request;
    }

    // Tells the listener the count of now (taken under its lock, in order with the rows').
    void reportPosted() {
        std::lock_guard tell(listenerMutex);
        RunProgress snapshot;
        {
            std::lock_guard lock(mutex);
            snapshot = progress;
        }
        if (listener)
            listener->rowsPosted(snapshot);
    }

    // Counts a finished row and tells the listener; the run ends with its last row. The
    // count is taken and told under the listener's lock, so that the listener hears the
    // counts in the order they were reached (never a row's older count after the run's end).
    void rowFinished(int row, const QueryOutcome& outcome) {
        int extendFrom = -1;
        std::unique_lock tellLater(listenerMutex);
        RunProgress snapshot;
        bool finished = false;
        {
            std::lock_guard lock(mutex);
            ++progress.done;
            ++progress.byStatus[static_cast<std::size_t>(outcome.status)];
            if (outcome.serviceStatus == kServiceWantsBrowserRequest)
                ++progress.wantsBrowserRequest;
            snapshot = progress;
            finished = posting == 0 && progress.finished();
            // Rows added while the run went are asked before it ends.
            if (finished && extend && !holding.load() && !closed && table->rowCount() > seenRows) {
                extendFrom = seenRows;
                ++posting; // handed to the posting loop of `extend`
                finished = false;
            }
        }
        if (listener) {
            listener->rowDone(row, snapshot);
            if (finished)
                listener->runFinished(snapshot);
        }
        if (extendFrom >= 0) {
            // The posting loop of `extend` tells the listener itself.
            tellLater.unlock();
            extend(extendFrom);
        }
    }

    // One task: the rows' keywords in one request (one row, unless perRequest is above 1).
    void runTask(const std::vector<int>& rows, Period period, int periodIndex, RunAccounts& run) {
        static thread_local bool lowered = false;
        if (!lowered) {
            platform::lowerCurrentThreadPriority();
            lowered = true;
        }
        {
            std::lock_guard lock(mutex);
            ++running;
            const auto now = std::chrono::steady_clock::now();
            for (const int row : rows)
                asking[row] = now;
        }
        // A task that throws still ends every row it took (the pool drops what a task throws,
        // and a row left in flight would keep the run from ever finishing).
        const std::chrono::sys_days lastDay = lastServiceDay();
        std::vector<QueryOutcome> outcomes;
        std::vector<std::string> labels;
        try {
            outcomes = queryRows(rows, period, run, labels);
        } catch (...) {
            outcomes.clear();
        }
        if (outcomes.size() != rows.size())
            outcomes.assign(rows.size(), failedOutcome(QueryStatus::Failed,
                                                       keptReason(ErrorKind::QueryInternalError)));
        labels.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int row = rows[i];
            const QueryOutcome& outcome = outcomes[i];
            const AnswerKey key = keyOf(row, period, lastDay);
            keepAnswer(key, outcome, labels[i]);
            std::vector<int> waiting;
            {
                std::lock_guard lock(mutex);
                if (const auto it = followers.find(row); it != followers.end()) {
                    waiting = std::move(it->second);
                    followers.erase(it);
                }
                if (const auto it = beingAsked.find(conditionsText(key));
                    it != beingAsked.end() && it->second == row)
                    beingAsked.erase(it);
            }
            finishRow(row, outcome, periodIndex);
            for (const int follower : waiting) {
                {
                    std::lock_guard lock(mutex);
                    ++progress.shared;
                }
                finishRow(follower, outcome, periodIndex);
            }
        }
        {
            std::lock_guard lock(mutex);
            --running;
        }
        idle.notify_all();
    }

    // Writes a row's outcome and counts it. A cancelled query leaves a row that already holds
    // an outcome as it was.
    void finishRow(int row, const QueryOutcome& outcome, int periodIndex) {
        const bool answered = outcome.status != QueryStatus::NotQueried;
        if (answered || !table->rowState(row).queried)
            table->setOutcome(row, outcome);
        {
            std::lock_guard lock(mutex);
            growRecords(row);
            inFlight[static_cast<std::size_t>(row)] = 0;
            asking.erase(row);
            if (answered)
                askedPeriod[static_cast<std::size_t>(row)] = static_cast<signed char>(periodIndex);
        }
        rowFinished(row, outcome);
    }

    // Waits for an account's turn. Nothing when the run is held (stopped or cancelled) or
    // when no account is left (then told once).
    std::optional<int> takeTurn(RunAccounts& run) { return takeTurn(run, holding); }
    // The same, ending when `stop` is set.
    std::optional<int> takeTurn(RunAccounts& run, const std::atomic<bool>& stop) {
        readLedger(run);
        int index = -1;
        const CookieRoster::Turn turn = run.roster.take(index, stop);
        if (turn == CookieRoster::Turn::NoneLeft)
            reportNoneLeft(run);
        if (turn != CookieRoster::Turn::Ready)
            return std::nullopt;
        return index;
    }

    // Once per run, before its first request: the accounts the store's ledger says rest after
    // a block, or whose cookie the service refused, are set aside for the run, each told of.
    void readLedger(RunAccounts& run) {
        if (!options.store)
            return;
        std::vector<CookieEvent> events;
        {
            std::lock_guard lock(run.ledgerMutex);
            if (run.ledgerRead)
                return;
            run.ledgerRead = true;
            // Accounts set aside for an earlier run of this roster are asked about again.
            for (const int i : std::exchange(run.setAsideByLedger, {}))
                run.roster.restore(i);
            if (options.useRestingAccounts)
                return;
            const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
            for (int i = 0; i < run.roster.size(); ++i) {
                // One this run's own answers set aside has been told of.
                if (!run.roster.usable(i))
                    continue;
                const Account chosen = account(i);
                Error error;
                const std::optional<AccountState> state =
                    options.store->account(accountLabel(chosen), error);
                if (!state)
                    continue;
                CookieEvent event;
                event.index = i;
                if (!state->refusedCookie.empty() &&
                    state->refusedCookie == secretLabel(chosen.cookie)) {
                    event.kind = CookieEvent::Kind::RefusedBefore;
                } else if (state->restUntil > now) {
                    event.kind = CookieEvent::Kind::Resting;
                    event.restUntil = state->restUntil;
                } else {
                    continue;
                }
                run.roster.setAside(i);
                run.setAsideByLedger.push_back(i);
                events.push_back(event);
            }
        }
        for (CookieEvent& event : events) {
            event.usable = run.roster.usableCount();
            reportCookie(event);
        }
    }

    // Keeps a block or a refusal in the store's ledger, for later runs; the end of the rest
    // (seconds since 1970), 0 when none is kept.
    std::int64_t keepInLedger(int index, bool refused) {
        if (!options.store)
            return 0;
        const Account chosen = account(index);
        Error error;
        if (refused) {
            options.store->refuseCookie(accountLabel(chosen), secretLabel(chosen.cookie), error);
            return 0;
        }
        const int rest = options.pacing.cooldownSeconds >= 0 ? options.pacing.cooldownSeconds
                                                             : kLedgerRestSeconds;
        if (rest <= 0)
            return 0;
        const std::int64_t until = static_cast<std::int64_t>(std::time(nullptr)) + rest;
        options.store->restAccount(accountLabel(chosen), until, error);
        return until;
    }

    // What an answer means for its account: a refusal or a block sets the account aside.
    // True when the account may go on.
    bool accountAnswered(RunAccounts& run, int index, QueryStatus status, long long serviceStatus) {
        if (serviceStatus == kServiceWantsBrowserRequest && !run.wantsReported.exchange(true)) {
            CookieEvent event;
            event.kind = CookieEvent::Kind::WantsBrowserRequest;
            event.index = index;
            event.usable = run.roster.usableCount();
            reportCookie(event);
        }
        if (status != QueryStatus::CookieRefused && status != QueryStatus::RequestBlocked)
            return true;
        const bool refused = status == QueryStatus::CookieRefused;
        if (refused ? run.roster.refuse(index) : run.roster.block(index)) {
            CookieEvent event;
            event.kind = refused ? CookieEvent::Kind::Refused : CookieEvent::Kind::Blocked;
            event.index = index;
            event.restUntil = keepInLedger(index, refused);
            event.usable = run.roster.usableCount();
            reportCookie(event);
        }
        if (run.roster.usableCount() == 0)
            reportNoneLeft(run);
        return false;
    }

    // Queries the rows' keywords: one request per group, in an account's turn. A group the
    // service answers 10002 is asked again one keyword a request (each in its turn) so that
    // every keyword gets its own outcome; the rows of a refused or blocked account go to
    // another; failed rows are asked again as the options say.
    // `labels` gets the label of the account that answered each row.
    std::vector<QueryOutcome> queryRows(const std::vector<int>& rows, Period period,
                                        RunAccounts& run, std::vector<std::string>& labels) {
        labels.assign(rows.size(), std::string());
        std::vector<std::string> keywords;
        for (const int row : rows)
            keywords.push_back(trimmedKeyword(table->cellText(row, KeywordColumn)));
        std::vector<QueryOutcome> outcomes(
            rows.size(),
            failedOutcome(QueryStatus::NotQueried, keptReason(ErrorKind::QueryCancelled)));
        const bool list = shape.form.wordForm == WordForm::List;

        std::vector<std::size_t> pending(rows.size());
        for (std::size_t i = 0; i < pending.size(); ++i)
            pending[i] = i;
        // Rows move to another account at most this often, so that accounts that keep being
        // blocked and coming back after their rest cannot hold them for ever.
        int moves = 3 * run.roster.size();
        for (int attempt = 0; !pending.empty(); ++attempt) {
            std::deque<std::vector<std::size_t>> work;
            if (list)
                work.push_back(pending);
            else
                for (const std::size_t i : pending)
                    work.push_back({i});
            std::vector<std::size_t> failed;
            bool stopped = false;
            while (!work.empty() && !holding.load()) {
                const std::optional<int> index = takeTurn(run);
                if (!index) {
                    stopped = true;
                    break;
                }
                const std::vector<std::size_t> items = work.front();
                work.pop_front();
                QueryRequest request = requestWith(*index, shape.form);
                request.period = period;
                std::vector<std::string> asked;
                for (const std::size_t i : items)
                    asked.push_back(keywords[i]);
                std::vector<QueryOutcome> got;
                if (items.size() == 1) {
                    request.keyword = asked.front();
                    got.push_back(queryKeyword(request));
                } else {
                    WebExchange exchange;
                    const std::string answer = fetchFromService(
                        request, indexRequestUrl(request.base, asked, period, request.form),
                        exchange);
                    got = readKeywordListAnswer(exchange, answer, asked);
                }
                // 10002 for a group: which keyword it was, one request each.
                if (items.size() > 1 && got.front().status == QueryStatus::NotIndexed) {
                    for (auto i = items.rbegin(); i != items.rend(); ++i)
                        work.push_front({*i});
                    continue;
                }
                const std::string label = accountLabel(account(*index));
                for (std::size_t k = 0; k < items.size(); ++k) {
                    outcomes[items[k]] = got[k];
                    labels[items[k]] = label;
                }
                if (!accountAnswered(run, *index, got.front().status, got.front().serviceStatus)) {
                    if (run.roster.usableCount() > 0 && moves-- > 0) {
                        work.push_front(items); // to another account
                        continue;
                    }
                    stopped = true;
                    break;
                }
                for (std::size_t k = 0; k < items.size(); ++k)
                    if (got[k].status == QueryStatus::Failed &&
                        got[k].serviceStatus != kServiceWantsBrowserRequest)
                        failed.push_back(items[k]);
            }
            if (stopped) {
                // Nothing more goes out: the rows not asked stay "未查询".
                const std::string why =
                    keptReason(holding.load() ? ErrorKind::QueryStopped : ErrorKind::NoAccountLeft);
                for (const auto& items : work)
                    for (const std::size_t i : items)
                        outcomes[i] = failedOutcome(QueryStatus::NotQueried, why);
                break;
            }
            if (holding.load() || failed.empty() || attempt >= options.retries)
                break;
            if (!waitBeforeRetry(attempt))
                break;
            pending = std::move(failed);
        }
        return outcomes;
    }

    // Waits before the try after `failures` failed ones; false when held meanwhile.
    bool waitBeforeRetry(int failures) { return waitBeforeRetry(failures, holding); }
    // The same, ending when `stop` is set.
    bool waitBeforeRetry(int failures, const std::atomic<bool>& stop) {
        double ms = std::max(0, options.retryWaitMs) * std::pow(2.0, std::min(failures, 16));
        {
            std::lock_guard lock(mutex);
            ms *= 1.0 + std::uniform_real_distribution<double>(0, 0.5)(random);
        }
        // However many tries are allowed, one wait never passes five minutes.
        ms = std::min(ms, kLongestRetryWaitMs);
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double, std::milli>(ms));
        std::unique_lock lock(mutex);
        while (!stop.load() && std::chrono::steady_clock::now() < until)
            wake.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(50)));
        return !stop.load();
    }

    // Cancels the engine: the requests in flight, the waits, and every series fetch.
    void cancelAll() {
        holding = true;
        cancelled = true;
        {
            std::lock_guard lock(fetchesMutex);
            for (std::atomic<bool>* stop : fetchStops)
                *stop = true;
        }
        wake.notify_all();
    }

    void reportCookie(const CookieEvent& event) {
        std::lock_guard lock(listenerMutex);
        if (listener)
            listener->cookieChanged(event);
    }

    void reportNoneLeft(RunAccounts& run) {
        if (run.noneLeftReported.exchange(true))
            return;
        CookieEvent event;
        event.kind = CookieEvent::Kind::NoneLeft;
        reportCookie(event);
    }
};

QueryEngine::QueryEngine(std::shared_ptr<ResultsTable> table,
                         std::shared_ptr<const QueryInputs> inputs, QueryEngineOptions options,
                         RequestShape shape)
    : state_(std::make_shared<State>()) {
    state_->shape = std::move(shape);
    state_->table = std::move(table);
    state_->inputs = std::move(inputs);
    state_->options = std::move(options);
    state_->accounts = state_->newRunAccounts(static_cast<int>(state_->options.accounts.size()));
    if (state_->options.store)
        state_->keeper = std::make_unique<AnswerKeeper>(state_->options.store);
    // Called by the worker that finished the run's last row; shutdown waits for it.
    state_->extend = [this](int first) {
        std::vector<int> rows;
        {
            std::lock_guard lock(state_->mutex);
            const int end = state_->table->rowCount();
            for (int row = first; row < end; ++row)
                rows.push_back(row);
            state_->seenRows = std::max(state_->seenRows, end);
        }
        post(static_cast<int>(rows.size()), &rows, Pick::NeedsAsking, {}, true);
    };
}

QueryEngine::~QueryEngine() {
    shutdown();
}

bool QueryEngine::ensurePool(int workers) {
    if (pool_.getState() == PoolState::Running) {
        if (workers <= 0 || pool_.getMaxWorkers() == workers)
            return true;
        pool_.stop(StopMode::DrainAndWait); // idle: a run starts, so nothing is queued
    }
    return pool_.start(1, std::max(workers, 1));
}

int QueryEngine::runQuery(const std::function<void()>& pumpEvents) {
    return post(state_->table->rowCount(), nullptr, Pick::NeedsAsking, pumpEvents);
}

int QueryEngine::runRows(const std::vector<int>& rows, const std::function<void()>& pumpEvents) {
    return post(static_cast<int>(rows.size()), &rows, Pick::Given, pumpEvents);
}

QueryEngine::Waiting QueryEngine::longestWaiting() const {
    Waiting waiting;
    std::lock_guard lock(state_->mutex);
    std::optional<std::chrono::steady_clock::time_point> since;
    for (const auto& [row, start] : state_->asking) {
        if (!since || start < *since) {
            since = start;
            waiting.row = row;
        }
    }
    if (since)
        waiting.seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::steady_clock::now() - *since)
                                               .count());
    return waiting;
}

std::vector<int> QueryEngine::rowsToAsk() const {
    State& state = *state_;
    const int periodIndex = state.inputs->periodIndex();
    Period period;
    std::vector<int> rows;
    if (!periodFromIndex(periodIndex, period))
        return rows;
    const int count = state.table->rowCount();
    for (int row = 0; row < count; ++row) {
        if (trimmedKeyword(state.table->cellText(row, KeywordColumn)).empty())
            continue;
        const RowState done = state.table->rowState(row);
        std::lock_guard lock(state.mutex);
        const auto i = static_cast<std::size_t>(row);
        const bool inFlight = i < state.inFlight.size() && state.inFlight[i];
        const int asked = i < state.askedPeriod.size() ? state.askedPeriod[i] : -1;
        if (!inFlight &&
            (!done.queried || done.status == QueryStatus::NotQueried || asked != periodIndex))
            rows.push_back(row);
    }
    return rows;
}

bool QueryEngine::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->posting > 0 || !state_->progress.finished();
}

int QueryEngine::post(int count, const std::vector<int>* rows, Pick pick,
                      const std::function<void()>& pumpEvents, bool counted) {
    State& state = *state_;
    const unsigned stopsAtStart = state.stops.load();
    int workers = 0;
    {
        std::lock_guard lock(state.mutex);
        if (state.closed) {
            if (counted)
                --state.posting;
            return 0;
        }
        if (!counted && state.posting == 0 && state.progress.finished()) {
            // A run starts: it reads the worker count now.
            workers = std::clamp(state.inputs->workerCount(), 1, kMaxWorkerCount);
            state.progress = RunProgress{};
            state.seenRows = state.table->rowCount();
            ++state.runId;
            state.beingAsked.clear(); // nothing is in flight between runs
            state.followers.clear();
            // The window's account is the cookie box as it is now: a new run starts afresh.
            if (state.options.accounts.empty()) {
                state.accounts = state.newRunAccounts(1);
            } else {
                // The engine's own accounts: the ledger is read again for the new run.
                std::lock_guard ledgerLock(state.accounts->ledgerMutex);
                state.accounts->ledgerRead = false;
            }
        }
        if (!rows)
            state.seenRows = std::max(state.seenRows, count);
        if (!counted)
            ++state.posting;
    }
    if (workers > 0)
        ensurePool(workers);

    int posted = 0;
    const auto perTask =
        static_cast<std::size_t>(std::clamp(state.shape.perRequest, 1, kMaxKeywordsPerRequest));
    std::vector<int> group;    // rows of one task, all of groupPeriod
    std::vector<int> unposted; // rows a stop kept from being posted
    Period groupPeriod = Period::Days7;
    int groupPeriodIndex = 0;
    const auto postGroup = [&] {
        if (group.empty())
            return;
        const int size = static_cast<int>(group.size());
        {
            std::lock_guard lock(state.mutex);
            state.progress.posted += size;
        }
        std::shared_ptr<State> shared = state_;
        std::vector<int> task = group;
        if (state.stops.load() == stopsAtStart &&
            pool_.post(
                [shared, run = state.runAccounts(), task = std::move(task), period = groupPeriod,
                 index = groupPeriodIndex] { shared->runTask(task, period, index, *run); })) {
            posted += size;
        } else {
            std::lock_guard lock(state.mutex);
            state.progress.posted -= size;
            for (const int row : group) {
                state.inFlight[static_cast<std::size_t>(row)] = 0;
                unposted.push_back(row);
                // The rows waiting for this one's answer are not asked either.
                if (const auto it = state.followers.find(row); it != state.followers.end()) {
                    for (const int follower : it->second) {
                        --state.progress.posted;
                        state.inFlight[static_cast<std::size_t>(follower)] = 0;
                        unposted.push_back(follower);
                    }
                    state.followers.erase(it);
                }
            }
            std::erase_if(state.beingAsked, [&](const auto& entry) {
                return std::find(group.begin(), group.end(), entry.second) != group.end();
            });
        }
        group = {};
    };
    // The store's answers for the rows ahead, looked up a stretch of rows at a time (the
    // window's thread posts, and must not wait long).
    const std::chrono::sys_days lastDay = lastServiceDay();
    const bool useStore = state.keeper && !state.options.fresh;
    const bool trendsWanted = state.table->hasTrendColumns();
    std::vector<std::optional<StoredAnswer>> stretch;
    std::vector<AnswerKey> stretchKeys;
    int stretchStart = 0, stretchPeriodIndex = -1;
    const auto storedAnswer = [&](int at, int periodIndex,
                                  const AnswerKey& key) -> std::optional<StoredAnswer> {
        if (!useStore)
            return std::nullopt;
        if (at < stretchStart || at >= stretchStart + static_cast<int>(stretch.size()) ||
            periodIndex != stretchPeriodIndex) {
            Period stretchPeriod;
            if (!periodFromIndex(periodIndex, stretchPeriod))
                return std::nullopt;
            stretchStart = at;
            stretchPeriodIndex = periodIndex;
            stretchKeys.clear();
            for (int k = at; k < count && k < at + kPumpEvery; ++k) {
                const int r = rows ? (*rows)[static_cast<std::size_t>(k)] : k;
                stretchKeys.push_back(r >= 0 && r < state.table->rowCount()
                                          ? state.keyOf(r, stretchPeriod, lastDay)
                                          : AnswerKey{});
            }
            stretch = state.keeper->find(stretchKeys);
        }
        const auto k = static_cast<std::size_t>(at - stretchStart);
        if (!stretch[k] || stretchKeys[k] != key || !servable(*stretch[k], trendsWanted))
            return std::nullopt;
        return stretch[k];
    };
    int i = 0;
    for (; i < count && state.stops.load() == stopsAtStart; ++i) {
        const int row = rows ? (*rows)[static_cast<std::size_t>(i)] : i;
        const int periodIndex = state.inputs->periodIndex();
        Period period;
        // A row without a keyword is not asked for: it would only cost the account a request.
        if (row >= 0 && row < state.table->rowCount() &&
            !trimmedKeyword(state.table->cellText(row, KeywordColumn)).empty() &&
            periodFromIndex(periodIndex, period)) {
            bool take = false;
            {
                std::lock_guard lock(state.mutex);
                state.growRecords(row);
                take = !state.inFlight[static_cast<std::size_t>(row)] &&
                       state.postedRun[static_cast<std::size_t>(row)] != state.runId;
                if (take && pick == Pick::NeedsAsking) {
                    const RowState done = state.table->rowState(row);
                    take = !done.queried || done.status == QueryStatus::NotQueried ||
                           state.askedPeriod[static_cast<std::size_t>(row)] != periodIndex;
                }
                if (take) {
                    state.inFlight[static_cast<std::size_t>(row)] = 1;
                    state.postedRun[static_cast<std::size_t>(row)] = state.runId;
                }
            }
            if (take) {
                const AnswerKey key = state.keyOf(row, period, lastDay);
                if (const std::optional<StoredAnswer> kept = storedAnswer(i, periodIndex, key)) {
                    // Asked before for the same conditions: the account pays nothing.
                    {
                        std::lock_guard lock(state.mutex);
                        ++state.progress.posted;
                        ++state.progress.fromStore;
                    }
                    ++posted;
                    state.finishRow(row, outcomeOf(*kept), periodIndex);
                } else {
                    bool follows = false;
                    {
                        std::lock_guard lock(state.mutex);
                        auto [it, added] =
                            state.beingAsked.emplace(State::conditionsText(key), row);
                        const auto leader = static_cast<std::size_t>(it->second);
                        if (!added && it->second != row && leader < state.inFlight.size() &&
                            state.inFlight[leader]) {
                            state.followers[it->second].push_back(row);
                            ++state.progress.posted;
                            ++posted;
                            follows = true;
                        } else {
                            it->second = row;
                        }
                    }
                    if (!follows) {
                        if (!group.empty() && period != groupPeriod)
                            postGroup();
                        group.push_back(row);
                        groupPeriod = period;
                        groupPeriodIndex = periodIndex;
                        if (group.size() >= perTask)
                            postGroup();
                    }
                }
            }
        }
        if (pumpEvents && (i + 1) % kPumpEvery == 0) {
            insidePump = true;
            pumpEvents();
            insidePump = false;
        }
        if ((i + 1) % kReportEvery == 0)
            state.reportPosted();
    }
    postGroup();

    // A stop while posting: the rows this press did not post are stopped too.
    for (; i < count; ++i) {
        const int row = rows ? (*rows)[static_cast<std::size_t>(i)] : i;
        std::lock_guard lock(state.mutex);
        if (row >= 0 && row < state.table->rowCount() &&
            (row >= static_cast<int>(state.inFlight.size()) ||
             !state.inFlight[static_cast<std::size_t>(row)]))
            unposted.push_back(row);
    }
    for (const int row : unposted) {
        if (state.table->rowState(row).queried)
            continue; // an earlier outcome stays
        state.table->setOutcome(
            row, failedOutcome(QueryStatus::NotQueried, keptReason(ErrorKind::QueryStopped)));
        std::lock_guard lock(state.mutex);
        ++state.progress.posted;
        ++state.progress.done;
        ++state.progress.byStatus[static_cast<std::size_t>(QueryStatus::NotQueried)];
    }

    int extendFrom = -1;
    {
        // Taken and told under the listener's lock, in order with the rows' counts.
        std::lock_guard tell(state.listenerMutex);
        RunProgress snapshot;
        bool finished = false;
        {
            std::lock_guard lock(state.mutex);
            --state.posting;
            state.idle.notify_all(); // a stop may wait for the press to end
            snapshot = state.progress;
            finished = state.posting == 0 && snapshot.finished();
            if (finished && !state.holding.load() && state.stops.load() == stopsAtStart &&
                state.table->rowCount() > state.seenRows && posted > 0) {
                extendFrom = state.seenRows;
                ++state.posting;
                finished = false;
            }
        }
        if (state.listener) {
            state.listener->rowsPosted(snapshot);
            if (finished)
                state.listener->runFinished(snapshot);
        }
    }
    if (extendFrom >= 0)
        state.extend(extendFrom);
    if (pumpEvents)
        pumpEvents();
    return posted;
}

WordCheckResult QueryEngine::checkWords(const std::vector<int>& rows,
                                        const std::function<bool()>& stop) {
    State& state = *state_;
    const std::shared_ptr<RunAccounts> run = state.runAccounts();
    WordCheckResult result;
    std::vector<int> batchRows;
    std::vector<std::string> batch;
    bool ended = false;
    const auto ask = [&] {
        if (batch.empty())
            return;
        std::optional<int> index;
        if (!ended && !(stop && stop()))
            index = state.takeTurn(*run);
        if (!index) {
            ended = true;
            result.rest.insert(result.rest.end(), batchRows.begin(), batchRows.end());
        } else {
            const QueryRequest request = state.requestWith(*index, state.shape.form);
            const WordCheck check = corvanta::checkWords(request, batch);
            if (!check.ok) {
                ++result.failedBatches;
                result.failureStatus = check.status;
                result.failureReason = check.reason;
                state.accountAnswered(*run, *index, check.status, 0);
            }
            for (const int row : batchRows) {
                if (check.ok && check.notIndexed.count(trimmedKeyword(
                                    state.table->cellText(row, KeywordColumn))) > 0) {
                    state.table->setOutcome(
                        row, failedOutcome(QueryStatus::NotIndexed,
                                           keptReason(ErrorKind::CheckedNotIndexed)));
                    // The mark holds for the period of now: a later press does not ask the
                    // row again unless the period changes.
                    const int periodIndex = state.inputs->periodIndex();
                    if (Period period; periodFromIndex(periodIndex, period))
                        state.keepAnswer(state.keyOf(row, period, lastServiceDay()),
                                         failedOutcome(QueryStatus::NotIndexed, {}),
                                         accountLabel(state.account(*index)));
                    {
                        std::lock_guard lock(state.mutex);
                        state.growRecords(row);
                        state.askedPeriod[static_cast<std::size_t>(row)] =
                            static_cast<signed char>(periodIndex);
                    }
                    ++result.notIndexed;
                } else {
                    result.rest.push_back(row);
                }
            }
        }
        batch.clear();
        batchRows.clear();
    };
    for (const int row : rows) {
        const std::string keyword = trimmedKeyword(state.table->cellText(row, KeywordColumn));
        // A comma would split the word list; such a keyword (or an empty one) is just queried.
        if (keyword.empty() || keyword.find(',') != std::string::npos) {
            result.rest.push_back(row);
            continue;
        }
        batch.push_back(keyword);
        batchRows.push_back(row);
        if (static_cast<int>(batch.size()) == kCheckWordsPerRequest)
            ask();
    }
    ask();
    std::sort(result.rest.begin(), result.rest.end());
    return result;
}

SeriesOutcome QueryEngine::fetchSeries(const std::string& keyword, std::chrono::sys_days from,
                                       std::chrono::sys_days to, const RequestForm& form,
                                       int attempts, std::atomic<bool>* stop) {
    return fetchSeriesGroup({keyword}, from, to, form, attempts, stop).front();
}

std::vector<SeriesOutcome> QueryEngine::fetchSeriesGroup(const std::vector<std::string>& keywords,
                                                         std::chrono::sys_days from,
                                                         std::chrono::sys_days to,
                                                         const RequestForm& form, int attempts,
                                                         std::atomic<bool>* stop) {
    State& state = *state_;
    // The one flag every wait and request of the fetch watches: the caller's, which the
    // engine's cancel sets too while the fetch is registered.
    std::atomic<bool> own{false};
    std::atomic<bool>& ended = stop != nullptr ? *stop : own;
    {
        std::lock_guard lock(state.fetchesMutex);
        state.fetchStops.push_back(&ended);
        if (state.cancelled.load())
            ended = true;
    }
    struct Registered {
        State& state;
        std::atomic<bool>* flag;
        ~Registered() {
            std::lock_guard lock(state.fetchesMutex);
            auto& stops = state.fetchStops;
            stops.erase(std::find(stops.begin(), stops.end(), flag));
        }
    } registered{state, &ended};

    const std::size_t count = keywords.size();
    std::vector<SeriesOutcome> outcomes(count, SeriesOutcome{QueryStatus::Ok, {}, {}, 0});
    // Per keyword: the days the store keeps, and the stretch still to ask (from its first
    // missing day to its last); none when every day is kept.
    std::vector<std::map<std::chrono::sys_days, SeriesDay>> kept(count);
    std::vector<std::optional<std::pair<std::chrono::sys_days, std::chrono::sys_days>>> stretch(
        count, std::make_pair(from, to));
    if (state.options.store && !state.options.fresh) {
        const std::string first = dateText(from), last = dateText(to);
        const std::pair<const char*, std::optional<long long> SeriesDay::*> series[] = {
            {"all", &SeriesDay::overall}, {"pc", &SeriesDay::pc}, {"wise", &SeriesDay::mobile}};
        for (std::size_t k = 0; k < count; ++k) {
            Error error;
            std::map<std::chrono::sys_days, int> found;
            for (const auto& [name, member] : series) {
                for (const StoredDay& day :
                     state.options.store->days(keywords[k], form.area, name, first, last, error)) {
                    const auto date = parseDate(day.day);
                    if (!date)
                        continue;
                    SeriesDay& entry = kept[k][*date];
                    entry.date = *date;
                    entry.*member = day.value;
                    ++found[*date];
                }
            }
            std::erase_if(kept[k], [&](const auto& entry) { return found[entry.first] != 3; });
            auto missingFrom = from, missingTo = to;
            while (missingFrom <= missingTo && kept[k].count(missingFrom) > 0)
                missingFrom += std::chrono::days(1);
            while (missingTo >= missingFrom && kept[k].count(missingTo) > 0)
                missingTo -= std::chrono::days(1);
            if (missingFrom > missingTo)
                stretch[k].reset();
            else
                stretch[k] = std::make_pair(missingFrom, missingTo);
        }
    }
    const auto keepDays = [&](const std::string& keyword, const std::vector<SeriesDay>& days) {
        if (!state.options.store)
            return;
        std::vector<StoredDay> rows;
        for (const SeriesDay& day : days) {
            const std::string date = dateText(day.date);
            rows.push_back({keyword, form.area, "all", date, day.overall});
            rows.push_back({keyword, form.area, "pc", date, day.pc});
            rows.push_back({keyword, form.area, "wise", date, day.mobile});
        }
        Error error;
        state.options.store->putDays(rows, error);
    };

    const std::shared_ptr<RunAccounts> run = state.runAccounts();
    const SeriesOutcome cancelled{
        QueryStatus::NotQueried, keptReason(ErrorKind::QueryCancelled), {}, 0};
    const SeriesOutcome noneLeft{
        QueryStatus::NotQueried, keptReason(ErrorKind::NoAccountLeft), {}, 0};
    // Asks one window for `group` (indices into keywords, at most a request's worth), each
    // request in its account's turn; a group the service answers "not indexed" is asked one
    // keyword at a time, as the averages are. Failed keywords are asked again, up to
    // `attempts` tries in all. Writes the window's outcome of each keyword of the group.
    std::function<void(const std::vector<std::size_t>&, std::chrono::sys_days,
                       std::chrono::sys_days, std::vector<SeriesOutcome>&)>
        askWindow = [&](const std::vector<std::size_t>& group, std::chrono::sys_days start,
                        std::chrono::sys_days end, std::vector<SeriesOutcome>& window) {
            std::vector<std::size_t> pending = group;
            for (int attempt = 1; !pending.empty(); ++attempt) {
                if (ended.load()) {
                    for (const std::size_t k : pending)
                        window[k] = cancelled;
                    return;
                }
                const std::optional<int> index = state.takeTurn(*run, ended);
                if (!index) {
                    for (const std::size_t k : pending)
                        window[k] = ended.load() ? cancelled : noneLeft;
                    return;
                }
                QueryRequest request = state.requestWith(*index, form);
                request.cancel = &ended;
                std::vector<std::string> asked;
                for (const std::size_t k : pending)
                    asked.push_back(keywords[k]);
                request.keyword = asked.front();
                // The window's index request has its turn; its key requests wait for the
                // same account's next ones.
                bool first = true;
                request.beforeSend = [&, account = *index] {
                    if (std::exchange(first, false))
                        return true;
                    return !ended.load() &&
                           run->roster.takeSame(account, ended) == CookieRoster::Turn::Ready;
                };
                const std::vector<SeriesOutcome> got =
                    fetchSeriesWindows(request, asked, start, end);
                const SeriesOutcome& head = got.front();
                if (!state.accountAnswered(*run, *index, head.status, head.serviceStatus) &&
                    run->roster.usableCount() > 0 && attempt < attempts + 3 * run->roster.size())
                    continue; // another account asks for this window
                if (pending.size() > 1 && head.status == QueryStatus::NotIndexed) {
                    for (const std::size_t k : pending)
                        askWindow({k}, start, end, window);
                    return;
                }
                std::vector<std::size_t> failed;
                for (std::size_t i = 0; i < pending.size(); ++i) {
                    window[pending[i]] = got[i];
                    if (got[i].status == QueryStatus::Failed &&
                        got[i].serviceStatus != kServiceWantsBrowserRequest)
                        failed.push_back(pending[i]);
                }
                if (failed.empty() || attempt >= attempts ||
                    !state.waitBeforeRetry(attempt - 1, ended))
                    return;
                pending = std::move(failed);
            }
        };

    // Keywords with the same stretch to ask share their requests, a request's worth at a time
    // (the plain form: one keyword a request).
    const std::size_t perRequest =
        form.wordForm == WordForm::List ? static_cast<std::size_t>(kSeriesKeywordsPerRequest) : 1;
    std::vector<bool> grouped(count, false);
    for (std::size_t k = 0; k < count; ++k) {
        if (grouped[k] || !stretch[k])
            continue;
        std::vector<std::size_t> group;
        for (std::size_t j = k; j < count && group.size() < perRequest; ++j)
            if (!grouped[j] && stretch[j] == stretch[k]) {
                grouped[j] = true;
                group.push_back(j);
            }
        std::vector<bool> done(count, false);
        for (const auto& [start, end] : seriesWindows(stretch[k]->first, stretch[k]->second)) {
            std::vector<std::size_t> asking;
            for (const std::size_t g : group)
                if (!done[g])
                    asking.push_back(g);
            if (asking.empty())
                break;
            std::vector<SeriesOutcome> window(count);
            askWindow(asking, start, end, window);
            for (const std::size_t g : asking) {
                if (!window[g].ok()) {
                    outcomes[g] = ended.load() ? cancelled : window[g];
                    done[g] = true;
                    continue;
                }
                keepDays(keywords[g], window[g].days);
                outcomes[g].days.insert(outcomes[g].days.end(), window[g].days.begin(),
                                        window[g].days.end());
            }
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (!outcomes[k].ok() || kept[k].empty())
            continue;
        // The fetched stretch between the kept days before and after it, in order.
        for (const SeriesDay& day : outcomes[k].days)
            kept[k][day.date] = day;
        outcomes[k].days.clear();
        for (auto& [date, day] : kept[k])
            if (date >= from && date <= to)
                outcomes[k].days.push_back(day);
    }
    return outcomes;
}

bool QueryEngine::waitingForPace() const {
    return state_->runAccounts()->roster.pacedWaits() > 0;
}

bool QueryEngine::accountsLeft() const {
    return state_->runAccounts()->roster.usableCount() > 0;
}

std::int64_t QueryEngine::requestsSent() const {
    return state_->requestsSent.load();
}

RunProgress QueryEngine::progress() const {
    std::lock_guard lock(state_->mutex);
    return state_->progress;
}

void QueryEngine::setListener(QueryEngineListener* listener) {
    std::lock_guard lock(state_->listenerMutex);
    state_->listener = listener;
}

int QueryEngine::maxWorkers() const {
    return pool_.getState() == PoolState::Running ? pool_.getMaxWorkers() : 0;
}

void QueryEngine::cancel() {
    state_->cancelAll();
    // The queued tasks still run, each marking its row without a request.
    pool_.stop(StopMode::DrainAndWait);
    stopAndDrain();
    std::lock_guard lock(state_->mutex);
    if (!state_->closed) {
        state_->cancelled = false;
        state_->holding = false;
    }
}

void QueryEngine::stop(std::chrono::milliseconds grace) {
    if (stopper_.joinable()) {
        // A stop in the background: one that still waits is cut short (its requests in
        // flight are cancelled), and it ends before this one goes.
        if (state_->stopping.load())
            state_->cancelAll();
        stopper_.join();
    }
    stopRun(grace);
}

void QueryEngine::stopRun(std::chrono::milliseconds grace) {
    State& state = *state_;
    ++state.stops;
    state.stopping = true;
    state.holding = true;
    state.wake.notify_all();
    {
        // The requests already sent were paid for: their answers are awaited (and kept) for
        // up to `grace`. The tasks not started end at once without a request.
        const auto until = std::chrono::steady_clock::now() + grace;
        std::unique_lock lock(state.mutex);
        // A stop from a press's pumpEvents waits for the tasks only: the press goes on after
        // it and posts nothing more.
        const bool fromPump = insidePump;
        while (!((state.posting == 0 || fromPump) && state.progress.finished()) &&
               !state.cancelled.load() && std::chrono::steady_clock::now() < until)
            state.idle.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                            std::chrono::milliseconds(50)));
    }
    cancel();
    state.stopping = false;
}

void QueryEngine::stopInBackground(std::function<void()> done, std::chrono::milliseconds grace) {
    if (state_->stopping.load())
        return; // the stop under way goes on, and its `done` is called
    if (stopper_.joinable())
        stopper_.join(); // an earlier stop has ended: stopping() said so to the caller
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed)
            return;
    }
    state_->stopping = true;
    stopper_ = std::thread([this, done = std::move(done), grace] {
        stopRun(grace);
        if (done)
            done();
    });
}

bool QueryEngine::stopping() const {
    return state_->stopping.load();
}

bool QueryEngine::removeRows(std::vector<int> rows) {
    return takeRows(std::move(rows)).has_value();
}

std::optional<QueryEngine::RemovedRows> QueryEngine::takeRows(std::vector<int> rows) {
    std::lock_guard lock(state_->mutex);
    if (state_->posting > 0 || !state_->progress.finished() || state_->closed)
        return std::nullopt;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    RemovedRows removed;
    removed.engine = state_->serial;
    removed.rows = state_->table->takeRows(rows);
    auto& asked = state_->askedPeriod;
    for (const int row : removed.rows.indices())
        removed.askedPeriod.push_back(static_cast<std::size_t>(row) < asked.size()
                                          ? asked[static_cast<std::size_t>(row)]
                                          : -1);
    std::size_t kept = 0, next = 0;
    for (std::size_t row = 0; row < asked.size(); ++row) {
        if (next < rows.size() && rows[next] == static_cast<int>(row)) {
            ++next;
            continue;
        }
        asked[kept++] = asked[row];
    }
    asked.resize(kept);
    state_->inFlight.assign(kept, 0);
    state_->postedRun.assign(kept, 0);
    state_->seenRows = 0;
    return removed;
}

bool QueryEngine::putBackRows(RemovedRows& removed) {
    std::lock_guard lock(state_->mutex);
    if (state_->posting > 0 || !state_->progress.finished() || state_->closed)
        return false;
    const bool ours = removed.engine == state_->serial;
    // The periods follow their rows as ResultsTable::putBack places them.
    auto& asked = state_->askedPeriod;
    asked.resize(static_cast<std::size_t>(state_->table->rowCount()), -1);
    const std::vector<int>& indices = removed.rows.indices();
    std::vector<signed char> merged;
    merged.reserve(asked.size() + indices.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const auto at = static_cast<std::size_t>(std::max(0, indices[i]));
        while (merged.size() < at && from < asked.size())
            merged.push_back(asked[from++]);
        merged.push_back(ours && i < removed.askedPeriod.size() ? removed.askedPeriod[i] : -1);
    }
    merged.insert(merged.end(), asked.begin() + static_cast<std::ptrdiff_t>(from), asked.end());
    state_->table->putBack(std::move(removed.rows));
    removed = {};
    asked = std::move(merged);
    state_->inFlight.assign(asked.size(), 0);
    state_->postedRun.assign(asked.size(), 0);
    state_->seenRows = 0;
    return true;
}

std::optional<int> QueryEngine::periodOfOutcomes() const {
    std::lock_guard lock(state_->mutex);
    const ResultsTable& table = *state_->table;
    std::optional<int> period;
    for (int row = 0; row < table.rowCount(); ++row) {
        const RowState state = table.rowState(row);
        if (!state.queried || state.status == QueryStatus::NotQueried)
            continue;
        const auto index = static_cast<std::size_t>(row);
        const int asked = index < state_->askedPeriod.size() ? state_->askedPeriod[index] : -1;
        if (asked < 0 || (period && *period != asked))
            return std::nullopt;
        period = asked;
    }
    return period;
}

void QueryEngine::shutdown() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed)
            return;
        state_->closed = true;
    }
    state_->cancelAll();
    // A stop under way ends within moments now that the requests in flight are cancelled.
    if (stopper_.joinable())
        stopper_.join();
    state_->cancelAll();
    pool_.destroy();
    stopAndDrain();
    setListener(nullptr);
    // Every answer received is in the store before the engine's owner goes on.
    if (state_->keeper)
        state_->keeper->flush();
}

void QueryEngine::stopAndDrain() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait_for(lock, kShutdownWait, [this] { return state_->running == 0; });
}

} // namespace corvanta
