/*
 * Turns a run's state into the text the batch mode prints. countRows tallies a ResultsTable into
 * RowCounts, which summaryLine and failureAdvice read at the end of a run. progressBar and
 * progressLine format a RunProgress through the shared percent, rate and timeLeft helpers, so the
 * terminal bar and the periodic line always agree on their figures. resultsTable aligns five
 * columns for a terminal. accountEventText turns each CookieEvent into lines for standard error
 * and carries the one-time block warning in a flag the caller keeps for the whole run.
 */
#include "cli/RunReport.h"

#include "cli/ConsoleText.h"
#include "core/ResultsTable.h"
#include "util/Platform.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace corvanta::cli {

namespace {

constexpr int kBarWidth = 24;
constexpr int kKeywordWidth = 32; // keywords wider than this are cut in the table

// The failure marks summaryLine lists, in this order, each with its count even when it is zero;
// NotIndexed is kept out of this list and reported after it.
constexpr std::array<QueryStatus, 4> kFailures = {QueryStatus::CookieRefused,
                                                  QueryStatus::RequestBlocked, QueryStatus::Failed,
                                                  QueryStatus::NotQueried};

// The share of posted rows that are done, as an integer rounded down: 37 of 120 gives 3700 / 120 =
// 30, so "30%". With nothing posted it reads 100%.
std::string percent(const RunProgress& p) {
    const int value = p.posted > 0 ? p.done * 100 / p.posted : 100;
    return std::to_string(value) + "%";
}

// The average rows per second since the start, to one decimal: 30 rows in 12 s gives "2.5 rows/s".
// Zero or negative elapsed time prints 0.0 instead of dividing.
std::string rate(const RunProgress& p, double elapsed) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f rows/s", elapsed > 0 ? p.done / elapsed : 0.0);
    return buffer;
}

// The time left at the rate so far; "?" before the first row is done.
std::string timeLeft(const RunProgress& p, double elapsed) {
    if (p.done == 0 || elapsed <= 0)
        return "?";
    // Assumes the remaining rows go at the average pace so far: with 120 posted and 30 done in 60
    // s, it gives 90 * 60 / 30 = 180 seconds for formatDuration.
    return formatDuration((p.posted - p.done) * elapsed / p.done);
}

} // namespace

// Visits each row once and adds one to exactly one status entry. A row never queried counts as
// NotQueried whatever status it holds, so it shows up as a row to ask again.
RowCounts countRows(const ResultsTable& table) {
    RowCounts counts;
    counts.rows = table.rowCount();
    for (int row = 0; row < counts.rows; ++row) {
        const RowState state = table.rowState(row);
        const QueryStatus status = state.queried ? state.status : QueryStatus::NotQueried;
        ++counts.byStatus[static_cast<std::size_t>(status)];
    }
    return counts;
}

std::string progressBar(const RunProgress& p, double elapsed) {
    // The filled cells are done * 24 / posted, rounded down. The product is widened to long long
    // so it cannot overflow int. For example, 37 of 120 gives 888 / 120 = 7 '#' and 17 '.'. With
    // nothing posted the bar is full, matching percent's 100%.
    const int filled = p.posted > 0
                           ? static_cast<int>(static_cast<long long>(p.done) * kBarWidth / p.posted)
                           : kBarWidth;
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    return bar + std::to_string(p.done) + "/" + std::to_string(p.posted) + " " + percent(p) +
           "  failed " + std::to_string(p.failed()) + "  " + rate(p, elapsed) + "  " +
           timeLeft(p, elapsed) + " left";
}

// Carries the same figures as progressBar, without the bar, as one plain line for output that is
// not redrawn in place.
std::string progressLine(const RunProgress& p, double elapsed) {
    return "progress: " + std::to_string(p.done) + "/" + std::to_string(p.posted) + " rows (" +
           percent(p) + "), " + std::to_string(p.failed()) + " failed, " + rate(p, elapsed) + ", " +
           timeLeft(p, elapsed) + " left";
}

// The failed total comes from RowCounts::failed, so it covers every mark except Ok and NotIndexed.
// The bracket then breaks it down by the four kFailures marks, so a script can read the same
// fields in every run.
std::string summaryLine(const RowCounts& counts, double elapsed, bool interrupted) {
    std::string line = interrupted ? "stopped: " : "done: ";
    line += std::to_string(counts.rows) + " rows, " + std::to_string(counts.succeeded()) +
            " succeeded, " + std::to_string(counts.failed()) + " failed (";
    for (std::size_t i = 0; i < kFailures.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += std::string(statusMark(kFailures[i])) + " " +
                std::to_string(counts.count(kFailures[i]));
    }
    // Keywords the service does not index are final, not failures.
    line += "), " + std::string(statusMark(QueryStatus::NotIndexed)) + " " +
            std::to_string(counts.notIndexed());
    return line + ", " + formatDuration(elapsed);
}

// Only four statuses get a hint; rows marked Failed get none. The lines are added in a fixed
// order, each ending in a newline, so the result can be written as it is or skipped when empty.
std::string failureAdvice(const RowCounts& counts) {
    std::string advice;
    if (counts.count(QueryStatus::CookieRefused) > 0)
        advice += "cookie无效: the service says the cookie is not logged in; log in again in a "
                  "browser and pass a fresh cookie\n";
    if (counts.count(QueryStatus::RequestBlocked) > 0)
        advice += "请求受限: the account is limited for now; wait a while, then run again with "
                  "fewer --threads\n";
    if (counts.count(QueryStatus::NotQueried) > 0)
        advice += "未查询: these rows were not queried; run again to fill them in\n";
    if (counts.count(QueryStatus::NotIndexed) > 0)
        advice += "未收录: the service does not index these keywords; asking again does not "
                  "help\n";
    return advice;
}

std::string resultsTable(const ResultsTable& table) {
    const int rows = table.rowCount();
    constexpr std::array<int, 5> kColumns = {NumberColumn, KeywordColumn, PcColumn, MobileColumn,
                                             OverallColumn};
    const std::array<std::string, 5> titles = {"#", "关键词", "PC指数", "移动指数", "总指数"};
    std::array<int, 5> widths{};
    // Each column starts as wide as its title and grows to its widest cell. No cell counts as
    // wider than kKeywordWidth, so a keyword 40 columns wide sets that column to 32.
    for (std::size_t c = 0; c < kColumns.size(); ++c)
        widths[c] = displayWidth(titles[c]);
    for (int row = 0; row < rows; ++row)
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            const std::string text = table.cellText(row, kColumns[c]);
            widths[c] = std::max(widths[c], std::min(displayWidth(text), kKeywordWidth));
        }

    std::string out;
    // A generic lambda, so one formatter serves both the titles and the rows: cell(c) gives column
    // c's text and fitWidth brings it to the column's width. The keyword column is aligned left
    // and the number columns right, with two spaces between columns.
    auto line = [&](auto cell) {
        std::string text;
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            const std::string value = fitWidth(cell(c), widths[c]);
            if (c > 0)
                text += "  ";
            text += c == 1 ? padRight(value, widths[c]) : padLeft(value, widths[c]);
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out += text + "\n";
    };
    line([&](std::size_t c) { return titles[c]; });
    for (int row = 0; row < rows; ++row)
        line([&](std::size_t c) { return table.cellText(row, kColumns[c]); });
    return out;
}

namespace {

// An instant (seconds since 1970) in local time: "2026-12-14 09:30".
std::string localTimeText(std::int64_t secondsSince1970) {
    const std::tm local = platform::localTimeAt(secondsSince1970);
    char text[32];
    // The format yields 16 characters, which fit in the 32-byte buffer with room to spare.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

} // namespace

// Builds the message for one event kind. The usable-cookie count is read from the event, not
// worked out here. warnedOfBlock must be the same variable across all of a run's calls, or the
// long block warning is printed again.
std::string accountEventText(const CookieEvent& event, const std::string& which,
                             int cooldownSeconds, bool& warnedOfBlock) {
    std::string text;
    switch (event.kind) {
    case CookieEvent::Kind::Refused:
        text = which +
               " is not logged in (status 10000): nothing more is sent with it in this "
               "run; " +
               std::to_string(event.usable) + " cookie(s) left\n";
        break;
    case CookieEvent::Kind::Blocked:
        // A block's rest is told in one of three ways. A known end time (restUntil above zero) is
        // shown in local time and holds across runs. Otherwise, a cooldown of zero or more seconds
        // is shown as that number of seconds. A negative cooldownSeconds means the account sends
        // nothing more in this run.
        text = which + " got a request block (status 10001): " +
               (event.restUntil > 0 ? "it rests until " + localTimeText(event.restUntil) +
                                          " (local time), in this run and in later ones"
                : cooldownSeconds >= 0 ? "resting " + std::to_string(cooldownSeconds) + " s"
                                       : std::string("nothing more is sent with it in this run")) +
               "; " + std::to_string(event.usable) + " cookie(s) left\n";
        // The warning goes only with the first Blocked event of a run; later blocks print just
        // their own line.
        if (!warnedOfBlock) {
            warnedOfBlock = true;
            text += "warning: the service limits each account; a blocked account can stay "
                    "blocked for hours or days, and every further request prolongs it. Lower "
                    "--rate (public experience suggests about one request per 10-15 s per "
                    "account) and --threads.\n";
        }
        break;
    case CookieEvent::Kind::NoneLeft:
        // Names no account and gives no count, because it is about the whole run ending for lack
        // of usable accounts.
        text = std::string("no usable cookie is left: nothing more is sent, the run ends; what "
                           "was not asked is marked ") +
               statusMark(QueryStatus::NotQueried) +
               ". Wait before asking again (a block lasts hours to days), log in again and give "
               "a fresh cookie for a refused account, and use fewer --threads or a slower "
               "--rate.\n";
        break;
    case CookieEvent::Kind::Resting:
        text = which + " rests until " + localTimeText(event.restUntil) +
               " (local time) after a request block (status 10001): nothing is sent with it. "
               "Wait until then, or give another account; --use-resting-accounts sends with "
               "it anyway (every request to a blocked account can prolong the block); " +
               std::to_string(event.usable) + " cookie(s) left\n";
        break;
    case CookieEvent::Kind::RefusedBefore:
        text = which +
               " was refused by the service before (status 10000, not logged in): nothing is "
               "sent with it. Log in again in the browser and give the new cookie; "
               "--use-resting-accounts sends with this one anyway; " +
               std::to_string(event.usable) + " cookie(s) left\n";
        break;
    case CookieEvent::Kind::WantsBrowserRequest:
        // Unlike the messages for the other account events, this one reports no count of usable
        // cookies.
        text = which + ": the service answered 10018: it wants the request as the site's own "
                       "page sends it (headers such as Cipher-Text); such requests are not sent "
                       "again. In the browser's developer tools (Network), copy the request to "
                       "/api/SearchApi/index as cURL and put it in the --cookie-file (one copied "
                       "request per account, a blank line between two).\n";
        break;
    }
    return text;
}

} // namespace corvanta::cli
