/*
 * Turns the command-line options of the query and series modes into checked run settings, and
 * refuses anything that could not be run before a single request is sent. Every check returns a
 * message in the batch mode's words, empty on success, and each entry point returns the first
 * non-empty one, so a later setting is never read after an earlier one fails. checkQueryArguments
 * and checkSeriesArguments fill a settings object step by step: input file, accounts, request form
 * and headers, numbers and pacing, the whole-settings check, endpoint, then output.
 * adoptListConditions runs afterwards for a requery and reconciles the options with the conditions
 * saved in a list.
 */
#include "cli/QueryArguments.h"

#include "cli/ConsoleText.h"
#include "core/KeywordImport.h"
#include "export/WorkbookSheet.h"
#include "query/FailureReason.h"
#include "query/IndexService.h"
#include "query/QueryText.h"
#include "util/Platform.h"
#include "util/TextSearch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

namespace corvanta::cli {

namespace fs = std::filesystem;

namespace {

// --request-form as typed: "list" or "plain"; why not, or empty.
std::string readRequestForm(const std::string& typed, WordForm& form) {
    // The form is set only for a known word; on an unknown one the message is returned and the
    // form keeps its earlier value.
    if (typed == "list")
        form = WordForm::List;
    else if (typed == "plain")
        form = WordForm::Plain;
    else
        return "unknown --request-form " + quoted(typed) +
               ": choose plain (the keyword itself) or list (the service's form since 2020)";
    return {};
}

// Why a file cannot be read as input, or empty when it can.
std::string unreadable(const std::string& path) {
    // The error code keeps status from throwing; a failed lookup yields a status that exists()
    // treats as absent, so it is reported as "does not exist".
    std::error_code ec;
    const fs::path file = platform::pathFromUtf8(path);
    const auto status = fs::status(file, ec);
    if (!fs::exists(status))
        return "does not exist";
    if (fs::is_directory(status))
        return "is a folder, not a file";
    // Actually opening the file is the test for permission to read it, since the status alone does
    // not tell.
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open())
        return "cannot be opened (no permission to read it?)";
    return {};
}

// The extension keeps its dot, so "Out.XLSX" gives ".xlsx", and a name without one gives an empty
// string.
std::string lowerExtension(const std::string& path) {
    return asciiLowercase(platform::utf8FromPath(platform::pathFromUtf8(path).extension()));
}

// Why new files cannot be made in `folder`, or empty when they can: a probe file is made
// and removed again.
std::string unwritableFolder(const fs::path& folder) {
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    if (!fs::exists(status))
        return "does not exist";
    if (!fs::is_directory(status))
        return "is not a folder";
    // A random number in the probe's name makes a clash with an existing file, or with another run
    // probing the same folder, unlikely.
    std::random_device seed;
    const fs::path probe = folder / (".corvanta-write-check-" + std::to_string(seed()));
    {
        // The probe is closed at the end of this block, before it is removed.
        std::ofstream out(probe, std::ios::binary);
        if (!out.is_open())
            return "does not take new files (no permission to write there?)";
    }
    // A failure to remove the probe is ignored: the folder already proved writable.
    fs::remove(probe, ec);
    return {};
}

// Why OUT cannot take the results, or empty when it can; "-" is standard output. OUT may be
// none of the run's input files (`inputs`: what each is, and its path).
std::string checkOutput(const std::string& outputText,
                        const std::vector<std::pair<std::string, std::string>>& inputs,
                        const std::vector<std::string>& extensions, bool& jsonLines) {
    // "-" means JSON Lines on standard output, and needs none of the file checks below.
    jsonLines = outputText == "-";
    if (jsonLines)
        return {};
    const std::string extension = lowerExtension(outputText);
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
        // The joined list puts ", " between names and " or " before the last, so {".csv", ".xlsx",
        // ".jsonl"} reads ".csv, .xlsx or .jsonl".
        std::string known;
        for (std::size_t i = 0; i < extensions.size(); ++i)
            known += (i == 0 ? "" : i + 1 == extensions.size() ? " or " : ", ") + extensions[i];
        return "output " + quoted(outputText) + " has no known extension: end it in " + known +
               " (or give - for JSON Lines on standard output)";
    }
    jsonLines = extension == ".jsonl";
    const fs::path output = platform::pathFromUtf8(outputText);
    std::error_code ec;
    if (fs::is_directory(output, ec))
        return "output " + quoted(outputText) + " is a folder";
    // An empty input path is skipped; equivalent() with an error code is false when either file
    // does not exist, so a new OUT never matches.
    for (const auto& [what, input] : inputs)
        if (!input.empty() && fs::equivalent(output, platform::pathFromUtf8(input), ec))
            return "output " + quoted(outputText) + " is the " + what + " itself";
    // A bare name such as "out.csv" has no parent, so the current folder is the one probed.
    const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    if (const std::string why = unwritableFolder(folder); !why.empty())
        return "output folder " + quoted(folder.string()) + " " + why;
    // Only a plain file is replaced: a link or a special file under OUT's name is refused
    // now (opening a pipe to check it would wait for a reader).
    const auto own = fs::symlink_status(output, ec).type();
    // A directory was already refused above, so only links and special files are left for this
    // check.
    if (own != fs::file_type::not_found && own != fs::file_type::regular &&
        own != fs::file_type::directory)
        return "output " + quoted(outputText) +
               " is a symbolic link or a special file, not a plain file: give a plain file's "
               "name (it was left as it is)";
    // An existing OUT is replaced: one that may not be written is found now, not after every
    // request was sent. Opening it for update changes nothing in it.
    if (fs::exists(output, ec)) {
        // "r+b" opens for reading and writing without truncating, so the check leaves the file's
        // contents untouched.
        std::FILE* file = platform::openFile(outputText, "r+b");
        if (file == nullptr)
            return "output " + quoted(outputText) +
                   " cannot be replaced (it is read-only, or there is no permission to write it)";
        std::fclose(file);
    }
    return {};
}

// A refusal names the header by its place, never by its text: a line that is no header may
// be a piece of the cookie or of a cipher text.
std::string checkHeaders(const std::vector<std::string>& headers) {
    // Places are counted from 1, so the first --header is reported as header 1.
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (const Error refused =
                headerLineError(headerLineProblem(headers[i]), i + 1, kHeaderOption))
            return errorText(refused);
    return {};
}

// Reads an option's text into a setting; an option not given keeps the setting's default.
// The limits are RunSettings::check's.
template <typename Number>
std::string readSetting(Setting setting, const std::string& text, Number& value) {
    // settingFromText both parses the text and checks it against the setting's limits; value is
    // changed only as it decides.
    if (const Error error = settingFromText(setting, text, value))
        return errorText(error);
    return {};
}

// The largest region code asked for (the settings' limit): provinces are 901 to 934, cities
// below them.
const int kMaxAreaCode = static_cast<int>(settingLimits(Setting::Area).high);

// The first day the service has figures for, and the last: yesterday, by the service's
// clock (China Standard Time, UTC+8, without daylight saving).
constexpr std::chrono::sys_days kFirstDay = kFirstServiceDay;
std::chrono::sys_days lastDay() {
    return lastServiceDay();
}

// Why a run's conditions cannot be asked, or empty: the rules the options keep, for settings
// that come from elsewhere (a list's settings sheet), in words that name no option.
std::string conditionsProblem(const QueryConditions& conditions) {
    if (conditions.from.empty()) {
        // The most days is the count from the first day through the last, inclusive: with a last
        // day nine days after the first, most is 10.
        const int most = static_cast<int>((lastDay() - kFirstDay).count()) + 1;
        if (conditions.days < 1 || conditions.days > most)
            return "days " + std::to_string(conditions.days) + " is not a whole number from 1 to " +
                   std::to_string(most) + " (the days since 2011-01-01, the first with figures)";
    } else {
        // A date that does not parse, in either field, refuses the pair before the dates are
        // compared.
        const auto start = parseDate(conditions.from);
        const auto end = parseDate(conditions.to);
        if (!start || !end)
            return "the dates are not real dates";
        if (*start > *end)
            return "the start date " + conditions.from + " is after the end date " + conditions.to;
        if (*start < kFirstDay)
            return "the start date " + conditions.from +
                   " is before 2011-01-01, the first day the service has figures for";
        if (*end > lastDay())
            return "the end date " + conditions.to + " is after " + dateText(lastDay()) +
                   " (yesterday): the service has no figures for it yet";
    }
    // Region 0 is allowed, as the lower bound of the range; the upper bound comes from the
    // settings' own limit.
    if (conditions.area < 0 || conditions.area > kMaxAreaCode)
        return "region code " + std::to_string(conditions.area) + " is not from 0 to " +
               std::to_string(kMaxAreaCode);
    return {};
}

// The pace of --rate, --rate-jitter and --cooldown.
std::string readPacing(const PacingArguments& arguments, PacingOptions& pacing) {
    if (std::string why = readSetting(Setting::Rate, arguments.rate, pacing.requestsPerSecond);
        !why.empty())
        return why;
    if (std::string why = readSetting(Setting::RateJitter, arguments.rateJitter, pacing.jitter);
        !why.empty())
        return why;
    // The default is set first, so a run without --cooldown always gets it, whatever the field
    // held before.
    pacing.cooldownSeconds = kDefaultCooldownSeconds;
    if (arguments.cooldown) {
        if (std::string why =
                readSetting(Setting::Cooldown, *arguments.cooldown, pacing.cooldownSeconds);
            !why.empty())
            return why;
        // The reader accepts -1 as its "not given" value, but typed by a user it is out of range
        // and is refused here.
        if (pacing.cooldownSeconds < 0) // -1 stands for "not given"
            return errorText(Error{ErrorKind::SettingOutOfRange, settingKey(Setting::Cooldown),
                                   *arguments.cooldown});
    }
    return {};
}

// The settings' check, in the batch mode's words.
std::string checked(const RunSettings& settings) {
    if (const Error error = settings.check())
        return errorText(error);
    return {};
}

} // namespace

std::optional<std::vector<Account>> readAccounts(const CookieArguments& arguments,
                                                 std::vector<int>& lines, std::string& error) {
    // lines is cleared so that its entries stay parallel to the returned accounts: entry i is the
    // line of account i.
    lines.clear();
    // The NUL is checked on the raw text before it is parsed, so it is reported as a NUL and not
    // as some other problem.
    if (arguments.text && arguments.text->find('\0') != std::string::npos) {
        error = "the cookie given with --cookie holds a NUL byte, which cannot be sent; copy the "
                "cookie again";
        return std::nullopt;
    }
    if (arguments.text) {
        Error problem;
        const auto read = readAccountText(*arguments.text, problem);
        if (!read) {
            // An empty cookie gets its own short message; any other problem is prefixed with the
            // option's name.
            error = problem.kind == ErrorKind::NoAccount ? "the cookie given with --cookie is empty"
                                                         : "--cookie " + errorText(problem);
            return std::nullopt;
        }
        lines.push_back(1);
        return std::vector<Account>{read->account};
    }
    if (!arguments.file) {
        error = "no cookie: give --cookie TEXT or --cookie-file FILE with the cookie of a browser "
                "logged in to the index service, or the browser's request copied as cURL";
        return std::nullopt;
    }
    if (const std::string why = unreadable(*arguments.file); !why.empty()) {
        error = "cookie file " + quoted(*arguments.file) + " " + why;
        return std::nullopt;
    }
    // Never taken in beyond a bound far above any file of accounts (dozens of copied requests
    // of a few KiB each): a larger file is refused by its size before a byte is read, and a
    // device without end (or a file growing while read) once the bound is passed.
    constexpr std::size_t kMaxCookieFileBytes = std::size_t{1} << 20;
    const auto tooLarge = [&] {
        error = "cookie file " + quoted(*arguments.file) + " is larger than " +
                std::to_string(kMaxCookieFileBytes >> 20) +
                " MiB, far larger than any file of accounts (the wrong file?)";
        return std::nullopt;
    };
    {
        std::error_code ec;
        const auto path = platform::pathFromUtf8(*arguments.file);
        // Only a regular file is measured; a pipe or device has no useful size and is bounded by
        // the read loop below instead. The !ec guards against a failed size call.
        if (std::filesystem::is_regular_file(path, ec) &&
            std::filesystem::file_size(path, ec) > kMaxCookieFileBytes && !ec)
            return tooLarge();
    }
    std::ifstream in(platform::pathFromUtf8(*arguments.file), std::ios::binary);
    std::string bytes;
    char buffer[64 * 1024];
    // Reading stops once the bound is passed, so at most one 64 KiB chunk beyond it is held: 1 MiB
    // plus 64 KiB at worst.
    while (bytes.size() <= kMaxCookieFileBytes && in.read(buffer, sizeof buffer).gcount() > 0)
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxCookieFileBytes)
        return tooLarge();
    // Read as keyword files are: Notepad saves UTF-8 with a byte-order mark, or UTF-16 for
    // "Unicode", whose NULs would otherwise go into the Cookie header.
    const std::string text = decodeKeywordText(bytes);
    // A NUL cannot go into a request: refused here rather than failing every request.
    if (text.find('\0') != std::string::npos) {
        error = "cookie file " + quoted(*arguments.file) +
                " holds a NUL byte, which cannot be sent; copy the cookie again";
        return std::nullopt;
    }
    Error problem;
    const auto entries = readAccountFile(text, problem);
    if (!entries) {
        error =
            "cookie file " + quoted(*arguments.file) +
            (problem.line > 0 ? " (line " + std::to_string(problem.line) + ")" : std::string()) +
            " " + errorText(problem);
        return std::nullopt;
    }
    std::vector<Account> accounts;
    // Each account's line in the file is kept beside it, so later messages can name where an
    // account came from.
    for (const AccountEntry& entry : *entries) {
        accounts.push_back(entry.account);
        lines.push_back(entry.line);
    }
    return accounts;
}

std::optional<std::string> serviceBase(const std::string& endpoint, Error& error) {
    // An empty --endpoint means the default service; normalizedServiceBase returns an empty string
    // for an address it cannot use.
    const std::string base =
        normalizedServiceBase(endpoint.empty() ? kIndexServiceBase : std::string_view(endpoint));
    if (base.empty()) {
        error = {ErrorKind::BadServiceAddress, endpoint, {}};
        return std::nullopt;
    }
    // Plain http is only warned about: the run goes on with the base as given.
    if (sendsCookieInClear(base))
        std::cerr << "corvanta-cli: warning: --endpoint " << printable(base)
                  << " is plain http to another computer: the cookie goes over the network "
                     "unencrypted, for anyone on the way to read (use https)"
                  << std::endl;
    return base;
}

std::string checkQueryArguments(const QueryArguments& arguments, QuerySettings& settings) {
    // The raw arguments are stored first, so they are kept even when a later check fails.
    settings.arguments = arguments;
    if (const std::string why = unreadable(arguments.keywords); !why.empty())
        return (arguments.requery ? "list " : "keyword file ") + quoted(arguments.keywords) + " " +
               why;
    settings.keywords = arguments.keywords;

    RunSettings& run = settings.run;
    std::string error;
    // readAccounts fills settings.accountLines, parallel to the accounts it returns.
    const auto accounts = readAccounts(arguments.cookie, settings.accountLines, error);
    if (!accounts)
        return error;
    run.accounts = *accounts;
    run.proxy = arguments.proxy;
    run.store = arguments.store;

    RequestForm& form = run.shape.form;
    if (std::string why = readRequestForm(arguments.requestForm, form.wordForm); !why.empty())
        return why;
    if (const std::string why = checkHeaders(arguments.headers); !why.empty())
        return why;
    form.headers = arguments.headers;
    // The list form sends kMaxKeywordsPerRequest keywords per request and the plain form one;
    // --per-request, when given, overrides that default.
    run.shape.perRequest = form.wordForm == WordForm::List ? kMaxKeywordsPerRequest : 1;
    if (!arguments.perRequest.empty())
        if (std::string why = readSetting(Setting::KeywordsPerRequest, arguments.perRequest,
                                          run.shape.perRequest);
            !why.empty())
            return why;
    if (std::string why = readSetting(Setting::Area, arguments.area, form.area); !why.empty())
        return why;
    run.checkWords = arguments.checkWords;
    run.trends = arguments.trends;

    const bool dates = !arguments.from.empty() || !arguments.to.empty();
    // --period is refused beside either way of giving dates, and --days beside --from/--to, so
    // that at most one way of choosing the period is ever given.
    if (dates || !arguments.days.empty()) {
        if (arguments.periodGiven)
            return std::string("--period cannot be given with ") +
                   (dates ? "--from and --to" : "--days") + ": give one of them";
        if (dates && !arguments.days.empty())
            return "--days cannot be given with --from and --to: give one of them";
    }
    form.startDate = arguments.from;
    form.endDate = arguments.to;
    if (!arguments.days.empty()) {
        if (std::string why = readSetting(Setting::Days, arguments.days, form.days); !why.empty())
            return why;
        // 0 passes the setting's limits but means "the period's", so as a typed value it is
        // refused.
        if (form.days == 0) // 0 stands for "the period's"
            return errorText(
                Error{ErrorKind::SettingOutOfRange, settingKey(Setting::Days), arguments.days});
    }

    constexpr std::array<int, 3> kDays = {7, 30, 365};
    // The period is compared as text, so only "7", "30" or "365" match; "07" is refused, and the
    // match's index (0, 1 or 2) selects the period.
    const auto day = std::find_if(kDays.begin(), kDays.end(), [&](int days) {
        return arguments.period == std::to_string(days);
    });
    if (day == kDays.end())
        return "unknown --period " + quoted(arguments.period) + ": choose 7, 30 or 365 (days)";
    periodFromIndex(static_cast<int>(day - kDays.begin()), run.period);

    if (std::string why = readSetting(Setting::Threads, arguments.threads, run.threads);
        !why.empty())
        return why;
    if (std::string why = readSetting(Setting::Retries, arguments.retries, run.retries);
        !why.empty())
        return why;
    if (std::string why = readSetting(Setting::RetryWait, arguments.retryWait, run.retryWaitMs);
        !why.empty())
        return why;
    if (std::string why = readSetting(Setting::Deadline, arguments.timeout, run.deadlineSeconds);
        !why.empty())
        return why;
    if (!arguments.phaseTimeout.empty())
        if (std::string why =
                readSetting(Setting::PhaseTimeout, arguments.phaseTimeout, run.phaseTimeoutSeconds);
            !why.empty())
            return why;
    if (const std::string why =
            readPacing({arguments.rate, arguments.rateJitter, arguments.cooldown}, run.pacing);
        !why.empty())
        return why;
    // The whole-settings check runs only after every field is set, since its rules relate the
    // fields to one another.
    if (std::string why = checked(run); !why.empty())
        return why;
    settings.resume = arguments.resume;
    settings.restart = arguments.restart;
    if (settings.resume && settings.restart)
        return "--resume and --restart cannot be given together: continue the journal, or start "
               "afresh";
    // Both options work through a journal beside the output file, which standard output cannot
    // have.
    if ((settings.resume || settings.restart) && arguments.output == "-")
        return std::string(settings.resume ? "--resume" : "--restart") +
               " needs an output file: standard output (-o -) keeps no journal";
    settings.requery = arguments.requery;

    Error unusable;
    const auto base = serviceBase(arguments.endpoint, unusable);
    if (!base)
        return errorText(unusable);
    run.base = *base;

    std::vector<std::pair<std::string, std::string>> inputs;
    // A requery may replace the list it read: it is read whole before anything is sent.
    if (!arguments.requery)
        inputs.emplace_back("keyword file", arguments.keywords);
    if (arguments.cookie.file)
        inputs.emplace_back("cookie file", *arguments.cookie.file);
    // The query mode accepts five output kinds, and settings.jsonLines is set from the extension,
    // or from "-".
    if (const std::string why =
            checkOutput(arguments.output, inputs, {".txt", ".csv", ".xls", ".xlsx", ".jsonl"},
                        settings.jsonLines);
        !why.empty())
        return why;
    settings.output = arguments.output;
    return {};
}

std::string checkSummaryPath(const QueryArguments& arguments) {
    const std::string& summary = arguments.summaryJson;
    if (summary.empty() || summary == "-")
        return {};
    // By the file itself where it exists, otherwise by the full path it would have.
    const auto sameFile = [](const std::string& a, const std::string& b) {
        std::error_code ec;
        const fs::path first = platform::pathFromUtf8(a);
        const fs::path second = platform::pathFromUtf8(b);
        if (fs::equivalent(first, second, ec))
            return true;
        const fs::path firstFull = fs::weakly_canonical(fs::absolute(first, ec), ec);
        const fs::path secondFull = fs::weakly_canonical(fs::absolute(second, ec), ec);
        return !ec && firstFull == secondFull;
    };
    std::vector<std::pair<std::string, std::string>> files = {
        {arguments.requery ? "list" : "keyword file", arguments.keywords}};
    if (arguments.cookie.file)
        files.emplace_back("cookie file", *arguments.cookie.file);
    // Standard output is no file, so "-" is never compared with the summary.
    if (arguments.output != "-")
        files.emplace_back("output", arguments.output);
    for (const auto& [what, file] : files)
        if (!file.empty() && sameFile(summary, file))
            return "--summary-json " + quoted(summary) + " is the " + what +
                   " itself: give the summary a file of its own";
    return {};
}

std::string conditionText(const QueryConditions& conditions, ConditionField field) {
    switch (field) {
    case ConditionField::Period:
        // The period reads as "30 days" in days mode, or as "FROM to TO" when dates were given.
        return conditions.from.empty() ? std::to_string(conditions.days) + " days"
                                       : conditions.from + " to " + conditions.to;
    case ConditionField::Area:
        return "area " + std::to_string(conditions.area);
    case ConditionField::Trends:
        return conditions.trends ? "trend columns" : "no trend columns";
    }
    return {};
}

std::string adoptListConditions(const QueryArguments& arguments, const LoadedList& list,
                                QuerySettings& settings) {
    const std::string name = quoted(arguments.keywords);
    // Any of --period, --days or --from counts as choosing a period that must agree with the
    // list's.
    const bool periodGiven =
        arguments.periodGiven || !arguments.days.empty() || !arguments.from.empty();
    // Trends are refused only when the list holds at least one fetched value without trend
    // columns; a list without such values can take them.
    if (arguments.trends && !list.trends) {
        const bool anyValue =
            std::any_of(list.records.begin(), list.records.end(), [](const RowRecord& r) {
                return r.queried && r.status == QueryStatus::Ok;
            });
        if (anyValue)
            return "--trends: " + name +
                   " has no trend columns; its figures were fetched without them (query the "
                   "keywords afresh for trends)";
    }
    if (list.conditions) {
        const QueryConditions given = settings.run.conditions();
        const QueryConditions& saved = *list.conditions;
        // The sheet's settings are asked as they stand: they keep the options' rules.
        if (const std::string why = conditionsProblem(saved); !why.empty())
            return name + " holds settings in its sheet " + kSettingsSheet +
                   " that cannot be asked: " + why;
        const auto refuse = [&](ConditionField field, const std::string& option) {
            return name + " was fetched with " + conditionText(saved, field) + " (its sheet " +
                   kSettingsSheet + "); " + option + " asks " + conditionText(given, field) +
                   ": leave the option out, or query the keywords afresh";
        };
        // Only the period fields are taken from the options, so firstDifference reports Period
        // exactly when the given period differs from the saved one.
        QueryConditions period = saved;
        period.from = given.from;
        period.to = given.to;
        period.days = given.days;
        if (periodGiven && firstDifference(saved, period) == ConditionField::Period)
            return refuse(ConditionField::Period, arguments.periodGiven     ? "--period"
                                                  : !arguments.days.empty() ? "--days"
                                                                            : "--from/--to");
        // --area is compared only when it was given, so the default area never conflicts with a
        // list's saved one.
        if (arguments.areaGiven && given.area != saved.area)
            return refuse(ConditionField::Area, "--area");
        QueryConditions adopted = saved;
        // Trend columns are kept when either the saved settings or the list itself has them.
        adopted.trends = saved.trends || list.trends;
        settings.run.adopt(adopted);
        return {};
    }
    // A list without a settings sheet keeps the options' conditions, taking trends from either the
    // options or the list.
    settings.run.trends = arguments.trends || list.trends;
    return {};
}

// The series mode reads its settings in a different order from the query mode: pacing comes before
// the dates, and --per-request and the numeric options are not read.
std::string checkSeriesArguments(const SeriesArguments& arguments, SeriesSettings& settings) {
    if (const std::string why = unreadable(arguments.keywords); !why.empty())
        return "keyword file " + quoted(arguments.keywords) + " " + why;
    settings.keywords = arguments.keywords;
    RunSettings& run = settings.run;
    std::string error;
    const auto accounts = readAccounts(arguments.cookie, settings.accountLines, error);
    if (!accounts)
        return error;
    run.accounts = *accounts;
    run.proxy = arguments.proxy;
    run.store = arguments.store;
    if (const std::string why =
            readPacing({arguments.rate, arguments.rateJitter, arguments.cooldown}, run.pacing);
        !why.empty())
        return why;
    // Both dates are required here; days and --period have no meaning for a series.
    if (arguments.from.empty() || arguments.to.empty())
        return "series needs --from and --to (YYYY-MM-DD): the days to fetch";
    RequestForm& form = run.shape.form;
    if (std::string why = readRequestForm(arguments.requestForm, form.wordForm); !why.empty())
        return why;
    run.shape.perRequest = form.wordForm == WordForm::List ? kMaxKeywordsPerRequest : 1;
    form.startDate = arguments.from;
    form.endDate = arguments.to;
    if (std::string why = readSetting(Setting::Area, arguments.area, form.area); !why.empty())
        return why;
    if (const std::string why = checkHeaders(arguments.headers); !why.empty())
        return why;
    form.headers = arguments.headers;
    if (std::string why = checked(run); !why.empty())
        return why;
    Error unusable;
    const auto base = serviceBase(arguments.endpoint, unusable);
    if (!base)
        return errorText(unusable);
    run.base = *base;
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"keyword file", arguments.keywords}};
    if (arguments.cookie.file)
        inputs.emplace_back("cookie file", *arguments.cookie.file);
    // The series mode accepts only three output kinds, and here the keyword file is always an
    // input that OUT may not name.
    if (const std::string why =
            checkOutput(arguments.output, inputs, {".csv", ".xlsx", ".jsonl"}, settings.jsonLines);
        !why.empty())
        return why;
    settings.output = arguments.output;
    return {};
}

} // namespace corvanta::cli
