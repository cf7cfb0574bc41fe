/*
 * Produces the JSON a run reports to other programs: one summary object at the end and one
 * progress object per report. During the run, AccountStates::note records each account's most
 * severe CookieEvent. At the end, ends pairs that ledger with the accounts and their cookie-file
 * lines, and the result goes into a RunSummary that summaryJson serializes. summaryWritable probes
 * a path by creating the replacement file and letting it go, before writeSummary writes the real
 * summary. ordered_json keeps keys in the order they are set, so the output layout is fixed.
 */
#include "cli/RunSummary.h"

#include "core/AccountText.h"
#include "export/FileReplacement.h"
#include "util/Platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

namespace corvanta::cli {

namespace {

using Json = nlohmann::ordered_json;

// AccountStates::State's names, in its order.
constexpr std::array<const char*, 5> kStateNames = {"ready", "wants_browser_request", "resting",
                                                    "blocked", "refused"};

// Seconds to the millisecond: a summary needs no more, and reads better without.
double summarySeconds(double seconds) {
    // Clamps negative values to zero and rounds to the millisecond: 12.34567 becomes 12.346.
    return std::round(std::max(seconds, 0.0) * 1000.0) / 1000.0;
}

// Its "failed" key counts only the Failed status, whereas RowCounts::failed lumps together every
// mark except Ok and NotIndexed; each of the other marks has its own key here. rest_until and
// encoding are null rather than absent when unknown, so every summary carries the same keys.
Json summaryObject(const RunSummary& summary) {
    const RowCounts& counts = summary.counts;
    Json outcomes;
    outcomes["succeeded"] = counts.succeeded();
    outcomes["not_indexed"] = counts.notIndexed();
    outcomes["failed"] = counts.count(QueryStatus::Failed);
    outcomes["not_queried"] = counts.count(QueryStatus::NotQueried);
    outcomes["cookie_refused"] = counts.count(QueryStatus::CookieRefused);
    outcomes["blocked"] = counts.count(QueryStatus::RequestBlocked);
    Json accounts = Json::array();
    for (const AccountEnd& account : summary.accounts) {
        Json one;
        one["label"] = account.label;
        one["line"] = account.line;
        one["state"] = account.state;
        one["rest_until"] =
            account.restUntil > 0 ? Json(localIsoTime(account.restUntil)) : Json(nullptr);
        accounts.push_back(std::move(one));
    }
    Json object;
    object["rows"] = counts.rows;
    object["outcomes"] = std::move(outcomes);
    object["requests_sent"] = summary.requestsSent;
    object["from_store"] = summary.fromStore;
    object["elapsed_seconds"] = summarySeconds(summary.elapsedSeconds);
    object["exit_code"] = summary.exitCode;
    object["encoding"] = summary.encoding.empty() ? Json(nullptr) : Json(summary.encoding);
    object["accounts"] = std::move(accounts);
    return object;
}

} // namespace

// Holds one Held entry per account. note and ends index this ledger by the account's position in
// the account list.
AccountStates::AccountStates(std::size_t accounts) : held_(accounts) {}

void AccountStates::note(const CookieEvent& event) {
    // An index outside the ledger is ignored, so the ledger never grows.
    if (event.index < 0 || static_cast<std::size_t>(event.index) >= held_.size())
        return;
    State state = State::Ready;
    switch (event.kind) {
    case CookieEvent::Kind::WantsBrowserRequest:
        state = State::WantsBrowserRequest;
        break;
    case CookieEvent::Kind::Resting:
        state = State::Resting;
        break;
    case CookieEvent::Kind::Blocked:
        state = State::Blocked;
        break;
    case CookieEvent::Kind::Refused:
    case CookieEvent::Kind::RefusedBefore:
        state = State::Refused;
        break;
    // NoneLeft is about the run, not one account, so it changes no entry.
    case CookieEvent::Kind::NoneLeft:
        return;
    }
    Held& held = held_[static_cast<std::size_t>(event.index)];
    // A later block's rest replaces an earlier one's: the ledger keeps the latest.
    if (state >= held.state) {
        held.state = state;
        // A zero restUntil keeps the earlier time rather than erasing it.
        if (event.restUntil > 0)
            held.restUntil = event.restUntil;
    }
}

std::vector<AccountEnd> AccountStates::ends(const std::vector<Account>& accounts,
                                            const std::vector<int>& lines) const {
    std::vector<AccountEnd> result;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        AccountEnd end;
        end.label = accountLabel(accounts[i]);
        end.line = i < lines.size() ? lines[i] : 0;
        const Held held = i < held_.size() ? held_[i] : Held{};
        end.state = kStateNames[static_cast<std::size_t>(held.state)];
        // Only a rest says when the account may send again; a refusal waits for a new cookie.
        if (held.state == State::Resting || held.state == State::Blocked)
            end.restUntil = held.restUntil;
        result.push_back(std::move(end));
    }
    return result;
}

std::string summaryJson(const RunSummary& summary) {
    return summaryObject(summary).dump();
}

bool summaryWritable(const std::string& path, Error& error) {
    if (path == "-")
        return true;
    FileReplacement probe(path);
    return probe.create(error); // the probe's empty file goes with it
}

bool writeSummary(const std::string& path, const RunSummary& summary, Error& error) {
    const std::string text = summaryJson(summary) + "\n";
    // Flushing first makes the stream's state reflect this write, so a failed write is reported
    // here rather than lost.
    if (path == "-") {
        std::cerr << text << std::flush;
        if (!std::cerr) {
            error = {ErrorKind::WriteFailed, "-", "standard error could not be written"};
            return false;
        }
        return true;
    }
    // The text goes into the replacement's temporary file. commit, which puts it at path, is
    // reached only after opening, writing and closeWritten have all succeeded.
    FileReplacement file(path);
    if (!file.create(error))
        return false;
    std::FILE* out = platform::openFile(file.temporaryPath(), "wb");
    if (out == nullptr) {
        error = {ErrorKind::WriteFailed, path, "it could not be opened for writing"};
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), out);
    if (!closeWritten(out, path, error))
        return false;
    return file.commit(error);
}

RunWaiting runWaiting(const QueryEngine& engine) {
    // A row's request is counted from its task's start: while its account's turn is awaited
    // too, so the pace is looked at first.
    if (engine.waitingForPace())
        return RunWaiting::Pace;
    if (engine.longestWaiting().row >= 0)
        return RunWaiting::Service;
    return RunWaiting::Nothing;
}

std::string progressJson(const RunProgress& progress, RunWaiting waiting, double elapsed) {
    const int succeeded = progress.succeeded();
    const int notIndexed = progress.count(QueryStatus::NotIndexed);
    Json object;
    object["done"] = progress.done;
    object["total"] = progress.posted;
    object["succeeded"] = succeeded;
    object["not_indexed"] = notIndexed;
    // Failed is derived rather than counted: 50 done, 40 succeeded and 3 not indexed give 7.
    object["failed"] = progress.done - succeeded - notIndexed;
    // Null when nothing is awaited, so the key is present in every progress object.
    object["waiting_for"] = waiting == RunWaiting::Pace      ? Json("pace")
                            : waiting == RunWaiting::Service ? Json("service")
                                                             : Json(nullptr);
    object["elapsed_seconds"] = summarySeconds(elapsed);
    return object.dump();
}

std::string localIsoTime(std::int64_t secondsSince1970) {
    using namespace std::chrono;
    const std::tm local = platform::localTimeAt(secondsSince1970);
    // The offset is the local calendar time read as if it were UTC, less the instant: the
    // same on every platform, whatever its std::tm holds beyond the standard fields.
    const sys_days date = year{local.tm_year + 1900} /
                          month{static_cast<unsigned>(local.tm_mon + 1)} /
                          day{static_cast<unsigned>(local.tm_mday)};
    const std::int64_t asUtc = duration_cast<seconds>(date.time_since_epoch()).count() +
                               local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // For a zone eight hours ahead, an instant of 01:30 UTC reads 09:30 locally. asUtc then
    // exceeds the instant by 28800 s, which is 480 minutes and prints as +08:00. An offset of -330
    // minutes prints as -05:30 through the sign and the magnitude.
    const std::int64_t offsetMinutes = (asUtc - secondsSince1970) / 60;
    const std::int64_t magnitude = std::llabs(offsetMinutes);
    char text[128]; // room for any value the fields could hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+',
                  static_cast<long long>(magnitude / 60), static_cast<long long>(magnitude % 60));
    return text;
}

} // namespace corvanta::cli
