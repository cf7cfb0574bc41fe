// corvanta-cli: the batch mode, a front end over the same core engine as the window.
#include "cli/BatchCommands.h"
#include "cli/ConsoleText.h"
#include "cli/QueryArguments.h"
#include "cli/SeriesCommand.h"
#include "core/Store.h"
#include "query/IndexService.h"
#include "util/Platform.h"
#include "web/ProxyAddress.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

using namespace corvanta;
using namespace corvanta::cli;

namespace {

// Seconds between progress lines: 0 (none) to a day. A plain number, so that neither a
// negative value nor a bound of hundreds of digits ever reaches a message.
const CLI::Validator kProgressSeconds(
    [](const std::string& text) -> std::string {
        // The value is read as a double. The negated range test also rejects NaN, since every
        // comparison with NaN is false. The message is fixed text and never repeats what was
        // typed. An empty return tells CLI11 the value passed.
        double seconds = -1;
        if (!CLI::detail::lexical_cast(text, seconds) || !(seconds >= 0 && seconds <= 86400))
            return "seconds between progress lines must be a number from 0 (none) to 86400 "
                   "(a day)";
        return {};
    },
    "0..86400");

// --progress: the two forms of progress.
const CLI::Validator kProgressForm(
    [](const std::string& text) -> std::string {
        // Exact, case-sensitive match, so "JSON" is refused.
        if (text != "text" && text != "json")
            return "--progress takes text or json";
        return {};
    },
    "text|json");

// Binds --cookie and --cookie-file to one subcommand. It keeps their Option pointers so that
// arguments() can tell a given option from an absent one. add must run before arguments(), which
// dereferences both pointers. Each subcommand has its own instance.
struct CookieOptions {
    std::string text;
    std::string file;
    CLI::Option* textOption = nullptr;
    CLI::Option* fileOption = nullptr;

    void add(CLI::App& command) {
        textOption = command
                         .add_option("--cookie", text,
                                     "the Cookie header of a browser logged in to the index "
                                     "service (line breaks are joined), or its copied request")
                         ->type_name("TEXT");
        fileOption = command
                         .add_option("--cookie-file", file,
                                     "a file holding the account: the cookie, or the browser's "
                                     "request to the service copied as cURL (bash or cmd), "
                                     "PowerShell, fetch, or its request headers (keeps them out "
                                     "of the process list and the shell history). Several "
                                     "accounts in turn: one cookie per line, or one copied "
                                     "request per account with blank lines between (# starts a "
                                     "comment line)")
                         ->type_name("FILE");
        // Giving both options is a parse error.
        textOption->excludes(fileOption);
    }
    // A field is copied only when its option appeared on the command line. An absent option leaves
    // CookieArguments' default in place.
    CookieArguments arguments() const {
        CookieArguments result;
        if (textOption->count() > 0)
            result.text = text;
        if (fileOption->count() > 0)
            result.file = file;
        return result;
    }
};

// rate and rateJitter are strings, and capture_default_str shows their current values as the help
// defaults. cooldown is set only by the callback when --cooldown is given, so its absence stays
// distinct from every value.
void addPacingOptions(CLI::App& command, std::string& rate, std::string& rateJitter,
                      std::optional<std::string>& cooldown) {
    command
        .add_option("--rate", rate,
                    "at most R requests per second per account, every request counted, "
                    "across runs and processes sharing the store (default 0.1: one request "
                    "every 10 s; down to 0.000278, one an hour); 0: no limit, which gets "
                    "accounts blocked")
        ->type_name("R")
        ->capture_default_str();
    command
        .add_option("--rate-jitter", rateJitter,
                    "lengthen each gap of --rate by up to this share at random (0 to 1)")
        ->type_name("SHARE")
        ->capture_default_str();
    command
        .add_option_function<std::string>(
            "--cooldown", [&cooldown](const std::string& value) { cooldown = value; },
            "an account that got a request block rests S seconds, in this run and in later "
            "ones sharing the store (default: 86400, a day)")
        ->type_name("S");
}

// Where answers are kept and taken from: the user's store unless told otherwise.
void addStoreOptions(CLI::App& command, StoreChoice& store) {
    // The help text takes Store::defaultPath() when the options are added.
    CLI::Option* path =
        command
            .add_option("--store", store.path,
                        "the store that keeps every answer and each account's pace (default: "
                        "the user's, " +
                            Store::defaultPath() +
                            "); a run takes what it holds and asks "
                            "only the rest")
            ->type_name("FILE");
    // --no-store clears store.use through its callback and cannot be combined with --store.
    command
        .add_flag_callback(
            "--no-store", [&store] { store.use = false; },
            "keep nothing and take nothing from the store (every keyword is asked)")
        ->excludes(path);
    // Both flags write straight into the StoreChoice fields.
    command.add_flag(
        "--use-resting-accounts", store.useRestingAccounts,
        "send with the accounts the store says rest after a request block (status 10001) or "
        "hold a cookie the service refused (10000); without it a run sends nothing with them "
        "and exits 4 when none is left");
    command.add_flag("--fresh", store.fresh,
                     "ask the service again for answers the store already holds");
}

// --proxy: the proxy every request of the command goes through.
void addProxyOption(CLI::App& command, std::string& proxy) {
    command
        .add_option("--proxy", proxy,
                    "send every request through this proxy: http://, https:// or socks5h://, "
                    "host and port, with user:password@ before the host when it asks for them "
                    "(never shown in a message). Without it the proxy of the environment "
                    "(http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY) is used, if any")
        ->type_name("URL");
}

// Each --header takes exactly one value, and TakeAll keeps every repetition in order. The --area
// option is returned so that a caller can attach an each callback.
CLI::Option* addRequestOptions(CLI::App& command, std::vector<std::string>& headers,
                               std::string& area) {
    command
        .add_option("--header", headers,
                    "an extra request header line \"Name: value\" copied from the browser's "
                    "request to the service (for example Cipher-Text or Referer); repeatable")
        ->type_name("LINE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return command.add_option("--area", area, "region code; 0 is the whole country")
        ->type_name("CODE")
        ->capture_default_str();
}

// The options of a run, shared by query and requery. Returns the --period option, whose
// use rules out --days and the dates.
CLI::Option* addRunOptions(CLI::App& command, QueryArguments& query) {
    // The option is kept so that main can tell, by its count, whether --period was given and set
    // periodGiven.
    CLI::Option* periodOption =
        command.add_option("--period", query.period, "days averaged: 7, 30 or 365")
            ->type_name("DAYS")
            ->capture_default_str();
    command.add_option("--days", query.days, "days averaged, any positive number")->type_name("N");
    command.add_option("--from", query.from, "first day of a date range (with --to), YYYY-MM-DD")
        ->type_name("DATE");
    command.add_option("--to", query.to, "last day of a date range (with --from)")
        ->type_name("DATE");
    command
        .add_option("--request-form", query.requestForm,
                    "list: the site's own JSON list form, several keywords a request; plain: "
                    "the keyword itself, one a request")
        ->type_name("FORM")
        ->capture_default_str();
    command
        .add_option("--per-request", query.perRequest,
                    "keywords per request, 1 to 5 (list form only; default 5): fewer requests "
                    "spare the account")
        ->type_name("K");
    // each runs once per value given, so areaGiven is true only when --area appears, even when its
    // value equals the default.
    addRequestOptions(command, query.headers, query.area)->each([&query](const std::string&) {
        query.areaGiven = true;
    });
    command.add_flag("--check-words", query.checkWords,
                     "ask the service first which keywords it does not index (marked "
                     "未收录 without a query)");
    command.add_flag("--trends", query.trends, "add the year-on-year and period-on-period columns");
    command.add_option("--threads", query.threads, "requests at once, 1 to 100")
        ->type_name("N")
        ->capture_default_str();
    command
        .add_option("--endpoint", query.endpoint,
                    "the index service's address (default " + std::string(kIndexServiceBase) + ")")
        ->type_name("URL");
    addProxyOption(command, query.proxy);
    // kProgressSeconds checks the text before it is stored, so a refused value never reaches
    // progressEvery.
    command
        .add_option("--progress-every", query.progressEvery,
                    "seconds between progress lines when standard error is not a "
                    "terminal; 0: none")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(kProgressSeconds);
    command
        .add_option("--progress", query.progress,
                    "text: progress lines for people (a bar on a terminal); json: one JSON "
                    "object per line, every line the same keys (done, total, succeeded, "
                    "not_indexed, failed, waiting_for, elapsed_seconds), terminal or not")
        ->type_name("FORM")
        ->capture_default_str()
        ->check(kProgressForm);
    // An empty summaryJson means no summary was asked for. refuseRun and runChecked test exactly
    // that.
    command
        .add_option("--summary-json", query.summaryJson,
                    "when the run ends, however it ends (also exit 1, 2, 4 and Ctrl-C), write "
                    "its summary as one JSON object to FILE, replaced whole (- writes it as the "
                    "last line of standard error): rows, outcomes by mark, requests_sent, "
                    "from_store, elapsed_seconds, exit_code, encoding and each account's label, "
                    "state and rest_until. A summary that cannot be written exits 3")
        ->type_name("FILE");
    command
        .add_option("--retries", query.retries,
                    "further tries of a row that failed (no answer, time-out, 5xx), with "
                    "growing waits")
        ->type_name("N")
        ->capture_default_str();
    command
        .add_option("--retry-wait", query.retryWait,
                    "milliseconds before the first retry; doubled for each further one")
        ->type_name("MS")
        ->capture_default_str();
    command
        .add_option("--timeout", query.timeout,
                    "the most seconds one request may take, however slowly its answer comes")
        ->type_name("SECONDS")
        ->capture_default_str();
    command
        .add_option("--phase-timeout", query.phaseTimeout,
                    "the most seconds one phase of a request may take: connecting, or the "
                    "wait for the answer's next bytes (default 30)")
        ->type_name("SECONDS");
    addPacingOptions(command, query.rate, query.rateJitter, query.cooldown);
    addStoreOptions(command, query.store);
    command.add_flag("--resume", query.resume,
                     "every run resumes: the answers kept in the store are not asked again. "
                     "Also takes the rows of OUT.journal, the journal an earlier version kept");
    command.add_flag("--restart", query.restart,
                     "remove OUT.journal, the journal an earlier version kept (every run "
                     "resumes from the store; --fresh asks again)");
    command.add_flag("--table", query.table,
                     "print the results table on standard output even when it is not a "
                     "terminal");
    return periodOption;
}

// The end of the help of query and requery: the summary's keys and a scheduled run acting on
// its exit code.
const char* const kSummaryHelp =
    "--summary-json writes one object, every key always present: rows; outcomes (succeeded, "
    "not_indexed, failed, not_queried, cookie_refused, blocked: the rows by their mark); "
    "requests_sent (sent to the service by this run); from_store (rows the store answered); "
    "elapsed_seconds; exit_code (the process's); encoding (how the keyword file was read, "
    "UTF-8 or GB18030, ...; null when it was not); accounts: [{label (the store's one-way "
    "label, never the cookie), line, state (ready, wants_browser_request, resting, blocked or "
    "refused), rest_until (ISO 8601 local time with its offset, or null)}].\n"
    "A crontab line that mails the summary when an account needs you (exit 4):\n"
    "  0 3 * * * corvanta-cli query /data/kw.txt -o /data/out.xlsx --cookie-file "
    "/data/cookie.txt --summary-json /data/summary.json; [ \"$(jq .exit_code "
    "/data/summary.json)\" = 4 ] && mail -s corvanta me@example.com < /data/summary.json";

// Prints the message with the program's prefix and returns ExitBadInput, exit code 2 in the help
// text.
int fail(const std::string& message) {
    std::cerr << "corvanta-cli: " << message << std::endl;
    return ExitBadInput;
}

// A run refused before it began: said in one line, and its summary written when one was
// asked for (its rows and accounts none, its encoding unknown).
int refuseRun(const QueryArguments& arguments, const std::string& message,
              std::chrono::steady_clock::time_point start) {
    // The refusal is printed before any summary is written.
    const int code = fail(message);
    // Without --summary-json, the result is just the bad-input code.
    if (arguments.summaryJson.empty())
        return code;
    // A default RunSummary has no counts, no accounts and an empty encoding, which summaryJson
    // writes as null. Only the elapsed time is filled in, and the exit code goes to endWithSummary
    // with it.
    RunSummary summary;
    summary.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return endWithSummary(arguments.summaryJson, std::move(summary), code);
}

// Runs `query` or `requery` with checked arguments. A --summary-json that names one of the
// run's own files is refused without a summary: it would be written over that file.
int runChecked(QueryArguments& arguments, std::chrono::steady_clock::time_point start) {
    // The summary path is checked before anything else. Its refusal goes through fail instead of
    // refuseRun, so nothing is written to that path.
    if (const std::string error = checkSummaryPath(arguments); !error.empty())
        return fail(error);
    QuerySettings settings;
    // checkQueryArguments fills settings. When it refuses, a summary is still written if one was
    // asked for.
    if (const std::string error = checkQueryArguments(arguments, settings); !error.empty())
        return refuseRun(arguments, error, start);
    // JSON progress is chosen only when --progress is exactly "json". The summary path travels
    // with the report options.
    return runQueryCommand(settings,
                           ReportOptions{arguments.progressEvery, arguments.table,
                                         arguments.progress == "json", arguments.summaryJson});
}

// The parser's complaint without the command line's values: a cookie left unquoted splits
// into words the parser would quote back, and any value may be a piece of one. Option and
// command names stay; every other argument of four bytes or more is replaced by "…" (shorter
// ones hold no secret, and replacing them would cut up the parser's own words).
std::string parseErrorText(const CLI::ParseError& e, const std::vector<std::string>& arguments) {
    // Stray words get a fixed message, so none of them, possibly part of a cookie, appears.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr)
        return "there are words on the command line that belong to no option (a cookie or a "
               "header holding blanks or ';' must be quoted as one argument)";
    std::string text = e.what();
    std::vector<std::string> values;
    // Starts at 1, which skips the program's own name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An argument starting with "-" and holding no '=' is taken as an option name and kept
        // visible.
        if (argument.starts_with("-") && argument.find('=') == std::string::npos)
            continue; // an option's name
        // Subcommand names are also kept, so messages that name them still read correctly.
        if (argument == "query" || argument == "requery" || argument == "series" ||
            argument == "test-cookie")
            continue;
        // For "--name=value" the value is everything after the first '='. For example,
        // "--header=Referer: a=b" gives "Referer: a=b".
        values.push_back(argument.starts_with("-") ? argument.substr(argument.find('=') + 1)
                                                   : argument);
    }
    // Longest first, so that a value inside another is not left half shown.
    std::sort(values.begin(), values.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Each value of four bytes or more is replaced everywhere it occurs in the message. For
    // example, "...: abcdsecret" becomes "...: …".
    for (const std::string& value : values) {
        if (value.size() < 4)
            continue;
        // The replacement is three bytes, so the search resumes just past it and never scans the
        // inserted text again.
        for (std::size_t at = text.find(value); at != std::string::npos;
             at = text.find(value, at + 3))
            text.replace(at, value.size(), "\xE2\x80\xA6");
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    // The accounts' cookies are in memory from the start.
    platform::disableCoreDumps();
    platform::returnLargeBlocksWhenFreed();
    CLI::App app{
        "Corvanta batch mode: the search-index averages of every keyword of a file.\n"
        "Exit codes: 0 every row has its outcome (figures, or 未收录: not indexed), 1 some rows "
        "failed and may succeed when run again, 2 bad usage or input, "
        "3 the output could not be written, 4 rows left unasked because no account could send "
        "(an account needs you), 130 stopped by Ctrl-C.",
        "corvanta-cli"};
    // CORVANTA_VERSION comes from the build, as a macro spliced into the text.
    app.set_version_flag("--version", std::string("corvanta-cli ") + CORVANTA_VERSION);
    // Options are "-x" and "--name" everywhere: on Windows the parser would otherwise also take
    // "/name" for an option, and a path such as /data/kw.txt would never reach KEYWORDS. Set
    // before the subcommands are added, which take the setting over from here.
    app.allow_windows_style_options(false);
    // Exactly one subcommand must be given. None, or two, is a parse error, reported through
    // parseErrorText.
    app.require_subcommand(1);

    // query, requery and series each have their own arguments and cookie options, so the values of
    // one subcommand never land in another's.
    QueryArguments query;
    CookieOptions queryCookie;
    CLI::App* queryCommand =
        app.add_subcommand("query", "query every keyword of a file and write the results to OUT");
    queryCommand
        ->add_option("KEYWORDS", query.keywords,
                     "keyword file: one keyword per line (UTF-8, UTF-16 or GB18030), or a .csv, "
                     ".xlsx or .xls list (the column titled 关键词 or keyword, else the first)")
        ->type_name("FILE")
        ->required();
    queryCommand
        ->add_option("-o,--output", query.output,
                     "OUT: .txt, .csv, .xls, .xlsx or .jsonl, written by its extension; - writes "
                     "JSON Lines to standard output")
        ->type_name("OUT")
        ->required();
    queryCookie.add(*queryCommand);
    CLI::Option* periodOption = addRunOptions(*queryCommand, query);
    queryCommand->footer(kSummaryHelp);

    QueryArguments requery;
    CookieOptions requeryCookie;
    CLI::App* requeryCommand = app.add_subcommand(
        "requery", "query again the rows of an exported list that hold a failure mark or "
                   "未查询, and write the merged list");
    requeryCommand
        ->add_option("LIST", requery.keywords,
                     "a list exported by Corvanta (.txt, .csv, .xls or .xlsx)")
        ->type_name("FILE")
        ->required();
    // Not required. When it is absent, main fills it with LIST below.
    requeryCommand
        ->add_option("-o,--output", requery.output,
                     "NEW: where the merged list goes (default: LIST itself, replaced)")
        ->type_name("NEW");
    requeryCookie.add(*requeryCommand);
    CLI::Option* requeryPeriod = addRunOptions(*requeryCommand, requery);
    requeryCommand->footer(kSummaryHelp);

    SeriesArguments series;
    CookieOptions seriesCookie;
    // The series progress interval is a local with a 5 s default, not a SeriesArguments field. It
    // is passed on in ReportOptions.
    double seriesProgressEvery = 5.0;
    CLI::App* seriesCommand = app.add_subcommand(
        "series", "fetch every keyword's daily figures over a date range and write them to OUT");
    seriesCommand
        ->add_option("KEYWORDS", series.keywords,
                     "keyword file: one keyword per line (UTF-8, UTF-16 or GB18030), or a .csv, "
                     ".xlsx or .xls list (the column titled 关键词 or keyword, else the first)")
        ->type_name("FILE")
        ->required();
    seriesCommand
        ->add_option("-o,--output", series.output,
                     "OUT: .csv, .xlsx or .jsonl, one row per keyword and day; - writes JSON "
                     "Lines to standard output")
        ->type_name("OUT")
        ->required();
    seriesCommand->add_option("--from", series.from, "first day, YYYY-MM-DD")->type_name("DATE");
    seriesCommand->add_option("--to", series.to, "last day, YYYY-MM-DD")->type_name("DATE");
    seriesCookie.add(*seriesCommand);
    addRequestOptions(*seriesCommand, series.headers, series.area);
    seriesCommand
        ->add_option("--request-form", series.requestForm,
                     "list: the site's own JSON list form, five keywords a request with one key "
                     "request for them; plain: one keyword a request")
        ->type_name("FORM")
        ->capture_default_str();
    addPacingOptions(*seriesCommand, series.rate, series.rateJitter, series.cooldown);
    addStoreOptions(*seriesCommand, series.store);
    seriesCommand
        ->add_option("--endpoint", series.endpoint,
                     "the index service's address (default " + std::string(kIndexServiceBase) + ")")
        ->type_name("URL");
    addProxyOption(*seriesCommand, series.proxy);
    seriesCommand
        ->add_option("--progress-every", seriesProgressEvery,
                     "seconds between progress lines; 0: none")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(kProgressSeconds);

    // Stays empty without --endpoint. serviceBase below decides the base from it.
    std::string cookieEndpoint;
    CookieOptions testCookie;
    CLI::App* testCommand =
        app.add_subcommand("test-cookie", "ask the index service whether a cookie is logged in");
    testCookie.add(*testCommand);
    testCommand
        ->add_option("--endpoint", cookieEndpoint,
                     "the index service's address (default " + std::string(kIndexServiceBase) + ")")
        ->type_name("URL");
    std::string cookieProxy;
    addProxyOption(*testCommand, cookieProxy);

    // File names and keywords may be any Unicode text, also where main()'s own arguments
    // cannot hold it (Windows).
    std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
    // The pointers point into the strings of arguments. That vector lives, unchanged, through the
    // parse and is read again by parseErrorText.
    std::vector<char*> argumentPointers;
    for (std::string& argument : arguments)
        argumentPointers.push_back(argument.data());
    platform::useUtf8Console();
    try {
        // CLI11 reports --help and --version by throwing CLI::Success. app.exit prints what they
        // ask for and gives the exit code.
        app.parse(static_cast<int>(argumentPointers.size()), argumentPointers.data());
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError& e) {
        // Every parse error goes through parseErrorText, so no value from the command line is
        // echoed back.
        return fail(parseErrorText(e, arguments) + " (see corvanta-cli --help)");
    }

    // The parsed subcommand is tested in the order series, requery, query. When none of them
    // matched, require_subcommand(1) leaves only test-cookie.
    if (seriesCommand->parsed()) {
        series.cookie = seriesCookie.arguments();
        SeriesSettings settings;
        if (const std::string error = checkSeriesArguments(series, settings); !error.empty())
            return fail(error);
        // Series runs never print the results table, write JSON progress or write a summary.
        return runSeriesCommand(settings, ReportOptions{seriesProgressEvery, false, false, {}});
    }

    if (requeryCommand->parsed()) {
        requery.cookie = requeryCookie.arguments();
        // periodGiven records whether --period itself appeared, separately from its default value.
        requery.periodGiven = requeryPeriod->count() > 0;
        requery.requery = true;
        // Without -o, the merged list replaces LIST itself.
        if (requery.output.empty())
            requery.output = requery.keywords;
        return runChecked(requery, start);
    }
    if (queryCommand->parsed()) {
        query.cookie = queryCookie.arguments();
        query.periodGiven = periodOption->count() > 0;
        return runChecked(query, start);
    }

    // Reached only for test-cookie.
    Error unusable;
    const auto base = serviceBase(cookieEndpoint, unusable);
    if (!base)
        return fail(errorText(unusable));
    // The proxy in the message goes through shownProxyAddress, the same form the other commands
    // show.
    if (!cookieProxy.empty() && !isUsableProxyAddress(cookieProxy))
        return fail(
            errorText(Error{ErrorKind::BadProxyAddress, shownProxyAddress(cookieProxy), {}}));
    std::string error;
    std::vector<int> lines;
    // readAccounts also fills lines, one per cookie, for naming the accounts below.
    const auto cookies = readAccounts(testCookie.arguments(), lines, error);
    if (!cookies)
        return fail(error);
    // A single account gives its own exit code directly, with no heading line.
    if (cookies->size() == 1)
        return runTestCookieCommand(*base, cookies->front(), cookieProxy);
    // Several accounts: each is tested, named by its line in the file, never by its text.
    int code = ExitAllSucceeded;
    for (std::size_t i = 0; i < cookies->size(); ++i) {
        std::cout << "cookie " << i + 1 << " (line " << lines[i] << "):" << std::endl;
        // Every account is still tested after a failure, and any one failure makes the result
        // ExitSomeFailed.
        if (runTestCookieCommand(*base, (*cookies)[i], cookieProxy) != ExitAllSucceeded)
            code = ExitSomeFailed;
    }
    return code;
}
