#pragma once

// The batch mode's arguments as typed, and their check before anything is sent.

#include "core/QueryEngine.h"
#include "core/RowRecord.h"
#include "core/RunSettings.h"

#include <optional>
#include <string>
#include <vector>

namespace corvanta::cli {

// Where the cookie comes from: --cookie TEXT or --cookie-file FILE (at most one).
struct CookieArguments {
    std::optional<std::string> text;
    std::optional<std::string> file;
};

struct QueryArguments {
    std::string keywords; // the keyword file
    std::string output;   // OUT: its extension chooses the format
    CookieArguments cookie;
    std::string period = "7";
    std::string threads = "15";
    std::string endpoint;          // empty: the real index service
    std::string proxy;             // --proxy URL; empty: the environment's proxy, else none
    double progressEvery = 5.0;    // seconds between progress lines off a terminal; 0: none
    bool table = false;            // the results table on standard output even off a terminal
    std::string progress = "text"; // --progress: "text" or "json"
    std::string summaryJson;       // --summary-json FILE, "-" for standard error; "" none
    // Long runs.
    std::string retries = std::to_string(kDefaultRetries); // further tries of a failed row
    std::string retryWait = "1000";                        // ms before the first retry
    std::string timeout = "120";                           // seconds one request may take at most
    std::string phaseTimeout;                              // seconds one phase may take; empty: 30
    std::string rate = "0.1";            // per account (kDefaultRequestsPerSecond); 0: no limit
    std::string rateJitter = "0.05";     // 0 to 1 (kDefaultRateJitter)
    std::optional<std::string> cooldown; // seconds a blocked account rests; absent: 24 h
    bool resume = false;                 // continue from OUT's journal
    bool restart = false;                // start afresh over an unfinished journal
    bool requery = false;     // KEYWORDS is an exported list whose failed rows are asked again
    bool periodGiven = false; // --period was typed (it excludes --days and the dates)
    bool areaGiven = false;   // --area was typed

    // How the requests look (see RequestArguments).
    std::string requestForm = "list";
    std::vector<std::string> headers;
    std::string perRequest; // empty: 5 in the list form, 1 in the plain form
    std::string days;       // empty: the period's
    std::string from, to;   // empty: no date range
    std::string area = "0";
    bool checkWords = false; // ask checkWordsExists first
    bool trends = false;     // the six trend columns
    StoreChoice store;       // --store PATH, --no-store, --fresh
};

// What a run needs, checked.
struct QuerySettings {
    std::string keywords;
    std::string output;            // "-": JSON Lines on standard output
    RunSettings run;               // every choice of the run, checked (RunSettings::check)
    std::vector<int> accountLines; // each account's first line in the cookie file (1 for --cookie)
    bool resume = false;
    bool restart = false;
    bool requery = false;     // `keywords` is an exported list (see QueryArguments::requery)
    bool jsonLines = false;   // OUT is .jsonl or "-"
    QueryArguments arguments; // as typed: which options were given
};

// `series KEYWORDS -o OUT --from --to`, as typed.
struct SeriesArguments {
    std::string keywords;
    std::string output;
    CookieArguments cookie;
    std::string endpoint;
    std::string proxy; // as QueryArguments::proxy
    std::string from, to;
    std::string area = "0";
    std::string requestForm = "list"; // list: five keywords a request; plain: one
    std::vector<std::string> headers;
    std::string rate = "0.1";
    std::string rateJitter = "0.05";
    std::optional<std::string> cooldown;
    StoreChoice store; // --store PATH, --no-store, --fresh
};

// Pacing as typed: --rate, --rate-jitter, --cooldown.
struct PacingArguments {
    const std::string& rate;
    const std::string& rateJitter;
    const std::optional<std::string>& cooldown;
};

struct SeriesSettings {
    std::string keywords;
    std::string output; // "-": JSON Lines on standard output
    RunSettings run;    // accounts, pace, region, headers and the date range
    std::vector<int> accountLines;
    bool jsonLines = false;
};

// A condition as the batch mode names it: "7 days", "2024-01-01 to 2024-03-31", "area 911",
// "trend columns" or "no trend columns".
std::string conditionText(const QueryConditions& conditions, ConditionField field);

// Takes the settings of a list read back for `requery`: a workbook's settings sheet fills
// in the options not given, and options that contradict it are refused, as is --trends for a
// list whose figures were fetched without them. Empty when all is well, otherwise a one-line
// message.
std::string adoptListConditions(const QueryArguments& arguments, const LoadedList& list,
                                QuerySettings& settings);

// The accounts given: --cookie is one account (a bare cookie, line breaks joined, or a
// request copied from the browser); a --cookie-file holds one cookie per line or one copied
// request per block, blocks separated by blank lines, lines starting with # left out. Each
// account's first line goes into `lines`. Nothing, with the reason (never a header value),
// when there is none or one cannot be read.
std::optional<std::vector<Account>> readAccounts(const CookieArguments& arguments,
                                                 std::vector<int>& lines, std::string& error);

// The service's base address from --endpoint (the real service when empty), or nothing with
// a BadServiceAddress error.
std::optional<std::string> serviceBase(const std::string& endpoint, Error& error);

// Checks every argument of `query` without sending anything: the keyword file can be read,
// there is a cookie, the period and thread count are known values, the output's extension
// names a format and its folder exists and takes new files. Empty when all is well,
// otherwise a one-line message.
std::string checkQueryArguments(const QueryArguments& arguments, QuerySettings& settings);

// Checks --summary-json: it may name none of the run's files (the keyword file or list, the
// cookie file, OUT), which the summary would replace. Empty when all is well (or none was
// given), otherwise a one-line message. Whether the file can be written is found when the
// run starts (see runQueryCommand).
std::string checkSummaryPath(const QueryArguments& arguments);

// Checks `series` arguments the same way: keyword file, cookie, endpoint, real dates in
// order, region, headers, and an output of .csv, .xlsx, .jsonl or "-".
std::string checkSeriesArguments(const SeriesArguments& arguments, SeriesSettings& settings);

} // namespace corvanta::cli
