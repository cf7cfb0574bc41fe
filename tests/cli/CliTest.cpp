#include "CliRunner.h"
#include "FakeIndexService.h"
#include "cli/Journal.h"
#include "core/ExportCommand.h"
#include "core/ResultsTable.h"
#include "core/RowRecord.h"
#include "core/Store.h"
#include "export/ExportTestSupport.h"
#include "support/ErrorOutput.h"
#include "support/RequestShape.h"
#include "support/TestText.h"
#include "util/Platform.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

namespace corvanta {
namespace {

using fake::FakeIndexService;
using test::CliProcess;
using test::CliResult;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

// Keywords as a user's file holds them: Chinese, a blank inside, CR LF line ends.
const std::vector<std::string> kKeywords = {
    "\xE6\x89\x8B\xE6\x9C\xBA",                                     // 手机
    "\xE7\xAC\x94\xE8\xAE\xB0\xE6\x9C\xAC\xE7\x94\xB5\xE8\x84\x91", // 笔记本电脑
    "iphone 15",
    "python",
    "mbti\xE6\xB5\x8B\xE8\xAF\x95", // mbti测试
};

std::string lines(const std::vector<std::string>& keywords, const std::string& end = "\r\n") {
    std::string text;
    for (const auto& keyword : keywords)
        text += keyword + end;
    return text;
}

std::vector<std::string> numbered(int count, const std::string& prefix = "kw") {
    std::vector<std::string> keywords;
    for (int i = 0; i < count; ++i)
        keywords.push_back(prefix + std::to_string(i));
    return keywords;
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos;
         pos = text.find(part, pos + part.size()))
        ++n;
    return n;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.push_back(line);
        start = end + 1;
    }
    return result;
}

// A .txt or .csv export as UTF-8 lines of fields (the files are in the legacy code page).
std::vector<std::vector<std::string>> readTextExport(const std::string& path) {
    const auto utf8 =
        platform::convertCharset(test::readText(path), platform::legacyCharset, "UTF-8");
    std::vector<std::vector<std::string>> rows;
    if (!utf8)
        return rows;
    for (const std::string& line : splitLines(*utf8)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
            fields.push_back(line.substr(start, bar - start));
        rows.push_back(fields);
    }
    return rows;
}

// The values a spreadsheet reader sees in a workbook: cell -> value.
std::map<std::string, std::string> workbookValues(const std::string& path) {
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : test::readWorkbook(path))
        if (key.ends_with(".value"))
            values[key.substr(0, key.size() - 6)] = value;
    return values;
}

class CliTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        folder_ = fs::temp_directory_path() /
                  ("corvanta-cli-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        fs::create_directories(folder_);
        // A process started here without CliProcess keeps its store in the test's folder
        // too, never in the user's.
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        ASSERT_TRUE(service.start()) << service.lastError();
    }
    void TearDown() override {
        service.stop();
        std::error_code ec;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(folder_, ec);
    }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    std::string file(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return path(name);
    }
    std::string keywordFile(const std::vector<std::string>& keywords = kKeywords) const {
        return file("keywords.txt", lines(keywords));
    }

    // `query KEYWORDS -o OUT` with the demo cookie and the fake service unless `more` gives
    // a cookie or an endpoint of its own, then `more`.
    std::vector<std::string> queryArgs(const std::string& keywords, const std::string& out,
                                       std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"query", keywords, "-o", out};
        const auto given = [&](const char* option) {
            return std::find(more.begin(), more.end(), option) != more.end();
        };
        if (!given("--cookie") && !given("--cookie-file"))
            args.insert(args.end(), {"--cookie", kCookie});
        if (!given("--endpoint"))
            args.insert(args.end(), {"--endpoint", service.baseUrl()});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    CliResult run(const std::vector<std::string>& args) const { return cli().run(args); }
    // Each run has a store of its own, as on a new computer, unless the test shares one
    // between its runs (shareStore), as one user's runs do.
    CliProcess cli() const {
        return CliProcess(folder_, shareStore ? folder_ / "data"
                                              : folder_ / ("data-" + std::to_string(++runs_)));
    }
    bool shareStore = false;

    // The table the window would export for these keywords when every query succeeded.
    std::unique_ptr<ResultsTable> expectedTable(const std::vector<std::string>& keywords,
                                                int days) const {
        auto table = std::make_unique<ResultsTable>();
        table->appendKeywords(keywords);
        for (int row = 0; row < table->rowCount(); ++row) {
            const auto averages =
                FakeIndexService::expectedAverages(keywords[static_cast<std::size_t>(row)], days);
            QueryOutcome outcome;
            outcome.status = QueryStatus::Ok;
            outcome.pc = std::to_string(averages.pc);
            outcome.mobile = std::to_string(averages.wise);
            outcome.overall = std::to_string(averages.all);
            table->setOutcome(row, outcome);
        }
        return table;
    }

    // Checks one exported row: the keyword's averages, or the not-queried mark.
    static bool isFetchedOrNotQueried(const std::vector<std::string>& fields, int days) {
        if (fields.size() != 4)
            return false;
        if (fields[1] == kNotQueried)
            return fields[2] == kNotQueried && fields[3] == kNotQueried;
        const auto averages = FakeIndexService::expectedAverages(fields[0], days);
        return fields[1] == std::to_string(averages.pc) &&
               fields[2] == std::to_string(averages.wise) &&
               fields[3] == std::to_string(averages.all);
    }

    fs::path folder_;
    mutable int runs_ = 0;
    FakeIndexService service;
};

// The output holds what the window's export writes for the same results, in every format.
TEST_F(CliTest, EveryOutputFormatHoldsTheFetchedAverages) {
    const std::string keywords = keywordFile();
    for (const std::string period : {"7", "30", "365"}) {
        const auto expected = expectedTable(kKeywords, std::stoi(period));
        for (const std::string extension : {".txt", ".csv", ".xlsx", ".xls", ".XLSX"}) {
            SCOPED_TRACE(period + " days, " + extension);
            const bool workbook = extension != ".txt" && extension != ".csv";
            if (workbook && period != "30")
                continue; // the workbook reader is slow to start; one period shows the format
            const std::string out = path("results" + period + extension);
            const CliResult r = run(queryArgs(keywords, out, {"--period", period}));
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(r.out.empty()) << "no table unless standard output is a terminal";
            EXPECT_NE(r.err.find("done: 5 rows, 5 succeeded, 0 failed"), std::string::npos)
                << r.err;
            const std::string reference = path("reference" + period + extension);
            QueryConditions conditions;
            conditions.days = std::stoi(period);
            ASSERT_TRUE(exportResults(*expected, reference, conditions).ok);
            if (!workbook) {
                EXPECT_EQ(test::readText(out), test::readText(reference));
                continue;
            }
            const auto values = workbookValues(out);
            EXPECT_EQ(values, workbookValues(reference));
            const auto a2 = std::find_if(values.begin(), values.end(),
                                         [](const auto& v) { return v.first.ends_with("!A2"); });
            ASSERT_NE(a2, values.end());
            EXPECT_EQ(a2->second, kKeywords[0]);
            // The figures are numbers a spreadsheet can sum; the settings have a sheet.
            const auto cells = test::readWorkbook(out);
            EXPECT_EQ(cells.at("Sheet1!B2.type"), "n");
            EXPECT_EQ(values.at("查询条件!B2"), period);
        }
    }
}

// Exit code 1 as soon as one row failed; the summary counts every mark and says what to do.
TEST_F(CliTest, MarkedRowsAreCountedAndOnlyFailuresEndWithExitCodeOne) {
    struct Case {
        const char* name;
        int exitCode;
        fake::Fault fault;
        std::string cookie;
        std::set<std::string> unknown;
        std::string summary;
        std::string advice;
    };
    const Case cases[] = {
        // Not indexed is an outcome that needs nothing more: not a failure.
        {"two unknown keywords",
         0,
         fake::Fault::None,
         kCookie,
         {"python", "iphone 15"},
         "5 rows, 3 succeeded, 0 failed (cookie无效 0, 请求受限 0, 失败 0, 未查询 0), 未收录 2, ",
         "未收录: the service does not index"},
        {"refused cookie",
         1,
         fake::Fault::None,
         "BDUSS=stale",
         {},
         "5 rows, 0 succeeded, 5 failed (cookie无效 5, 请求受限 0, 失败 0, 未查询 0), 未收录 0, ",
         "log in again"},
        {"request block",
         1,
         fake::Fault::RateLimited,
         kCookie,
         {},
         "5 rows, 0 succeeded, 5 failed (cookie无效 0, 请求受限 5, 失败 0, 未查询 0), 未收录 0, ",
         "fewer --threads"},
        {"server error",
         1,
         fake::Fault::ServerError,
         kCookie,
         {},
         "5 rows, 0 succeeded, 5 failed (cookie无效 0, 请求受限 0, 失败 5, 未查询 0), 未收录 0, ",
         ""},
    };
    const std::string keywords = keywordFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setFault(c.fault);
        service.setUnknownKeywords(c.unknown);
        // A file of its own: a run without any answer would leave an earlier case's file.
        const std::string out = path(std::string(c.name) + ".csv");
        const CliResult r = run(queryArgs(keywords, out, {"--cookie", c.cookie, "--restart"}));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.advice), std::string::npos) << r.err;
        const auto rows = readTextExport(out);
        ASSERT_EQ(rows.size(), kKeywords.size());
        int marked = 0;
        for (const auto& row : rows) {
            ASSERT_EQ(row.size(), 4u);
            const bool failed = !std::isdigit(static_cast<unsigned char>(row[1].front()));
            marked += failed;
            if (failed) {
                EXPECT_TRUE(row[1] == row[2] && row[2] == row[3]) << "a mark in every value cell";
            }
        }
        EXPECT_EQ(marked, c.unknown.empty() ? 5 : static_cast<int>(c.unknown.size()));
    }
}

// A run in which no request got a usable answer from the service knows nothing new:
// yesterday's OUT stays byte for byte, and the run says so. With one answer, or with no OUT yet,
// the list is written with its marks (a requery needs them).
TEST_F(CliTest, ARunWithoutAnyAnswerLeavesAnExistingOutAsItWas) {
    const std::string keywords = keywordFile();
    struct Case {
        const char* name;
        fake::Fault fault;
        std::string cookie;
        std::string endpoint; // empty: the fake service
        bool kept;
        int exitCode; // 1: try later; 4: an account needs the user
    };
    const Case cases[] = {
        {"endpoint down", fake::Fault::None, kCookie, "http://127.0.0.1:1", true, 1},
        {"every account refused", fake::Fault::None, "BDUSS=stale", "", true, 4},
        {"account blocked", fake::Fault::RateLimited, kCookie, "", true, 4},
        {"server errors", fake::Fault::ServerError, kCookie, "", true, 1},
        {"answers without a series", fake::Fault::MissingSeries, kCookie, "", true, 1},
        // The account is blocked after its first request, which was answered.
        {"one keyword answered", fake::Fault::None, kCookie + "-once", "", false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setFault(c.fault);
        const std::string endpoint = c.endpoint.empty() ? service.baseUrl() : c.endpoint;
        const std::vector<std::string> more = {"--cookie",  c.cookie, "--endpoint",     endpoint,
                                               "--retries", "0",      "--request-form", "plain",
                                               "--threads", "1"};
        // Yesterday's good list.
        service.setFault(fake::Fault::None);
        const std::string out = path(std::string(c.name) + ".xlsx");
        ASSERT_EQ(run(queryArgs(keywords, out)).exitCode, 0);
        const std::string before = test::readText(out);
        service.setFault(c.fault);
        fake::AccountRules rules;
        rules.blockAfter = c.kept ? 0 : 1;
        service.setAccountRules(rules);

        CliResult r = run(queryArgs(keywords, out, more));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const bool kept = test::readText(out) == before;
        EXPECT_EQ(kept, c.kept) << r.err;
        EXPECT_EQ(r.err.find("is left as it was") != std::string::npos, c.kept) << r.err;
        EXPECT_EQ(r.err.find("no request got a usable answer") != std::string::npos, c.kept)
            << r.err;
        EXPECT_EQ(r.err.find("wrote " + out) != std::string::npos, !c.kept) << r.err;
        EXPECT_EQ(r.err.find("could not write"), std::string::npos) << r.err;

        // Without an OUT the marks are written: they are the list to ask again.
        fs::remove(out);
        r = run(queryArgs(keywords, out, more));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(fs::exists(out)) << r.err;
        service.setAccountRules({});
    }
}

// Every request of every command goes through the proxy named by --proxy or by the
// environment as libcurl reads it (NO_PROXY included). The fake answers proxy requests
// itself and records them; the service's own address is unreachable but through it. The
// proxy's password is never shown.
TEST_F(CliTest, EveryRequestGoesThroughTheProxyGivenOrTheEnvironments) {
    FakeIndexService proxy;
    ASSERT_TRUE(proxy.start()) << proxy.lastError();
    proxy.setProxyCredentials("corvanta", "s3cret-pw");
    const std::string secret = "s3cret-pw";
    const std::string port = proxy.baseUrl().substr(proxy.baseUrl().rfind(':') + 1);
    const std::string proxyUrl = "http://corvanta:" + secret + "@127.0.0.1:" + port;
    const std::string unreachable = "http://127.0.0.1:1"; // nothing listens there
    const std::string keywords = keywordFile();
    const std::vector<std::string> seriesArgs = {
        "series", keywords,     "-o",       "-",     "--from",     "2024-01-01",
        "--to",   "2024-01-10", "--cookie", kCookie, "--endpoint", unreachable};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        bool throughProxy;
    };
    const Case cases[] = {
        {"--proxy",
         queryArgs(keywords, "-", {"--endpoint", unreachable, "--proxy", proxyUrl}),
         {},
         true},
        {"http_proxy",
         queryArgs(keywords, "-", {"--endpoint", unreachable}),
         {"http_proxy=" + proxyUrl},
         true},
        {"ALL_PROXY",
         queryArgs(keywords, "-", {"--endpoint", unreachable}),
         {"ALL_PROXY=" + proxyUrl},
         true},
        {"requery",
         {"requery", path("list.jsonl"), "-o", "-", "--cookie", kCookie, "--endpoint", unreachable,
          "--proxy", proxyUrl},
         {},
         true},
        {"series",
         [&] {
             auto args = seriesArgs;
             args.insert(args.end(), {"--proxy", proxyUrl});
             return args;
         }(),
         {},
         true},
        {"test-cookie",
         {"test-cookie", "--cookie", kCookie, "--endpoint", unreachable, "--proxy", proxyUrl},
         {},
         true},
        // NO_PROXY names the service: its requests go to it directly.
        {"NO_PROXY",
         queryArgs(keywords, "-"),
         {"http_proxy=" + proxyUrl, "NO_PROXY=127.0.0.1"},
         false},
    };
    file("list.jsonl", R"({"keyword":"a","status":"未查询"})"
                       "\n"
                       R"({"keyword":"b","status":"未查询"})"
                       "\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proxy.clearRequests();
        service.clearRequests();
        CliProcess process = cli();
        process.environment = c.environment;
        const CliResult r = process.run(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
        const auto through = proxy.requests();
        const auto direct = service.requests();
        EXPECT_EQ(through.empty(), !c.throughProxy);
        EXPECT_EQ(direct.empty(), c.throughProxy);
        for (const auto& request : through) {
            EXPECT_TRUE(request.target.starts_with(unreachable + "/")) << request.requestLine;
            EXPECT_NE(request.raw.find("Proxy-Authorization: Basic "), std::string::npos);
        }
    }
    // What is said of the proxy leaves its user and password out.
    CliResult r = run(queryArgs(keywords, "-", {"--proxy", proxyUrl}));
    EXPECT_NE(r.err.find("through http://127.0.0.1:" + port), std::string::npos) << r.err;

    // A proxy that cannot be used is refused before any request, its password unsaid; one
    // that does not answer fails the rows, also unsaid.
    proxy.clearRequests();
    service.clearRequests();
    for (const std::string& bad :
         {"ftp://corvanta:" + secret + "@127.0.0.1:" + port, "corvanta:" + secret + "@127.0.0.1",
          "http://corvanta:" + secret + "@127.0.0.1:99999", "http://corvanta:" + secret + "@"}) {
        SCOPED_TRACE(bad);
        for (const std::vector<std::string>& args :
             {queryArgs(keywords, "-", {"--proxy", bad}),
              {"test-cookie", "--cookie", kCookie, "--proxy", bad}}) {
            r = run(args);
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(r.err.find("unusable --proxy"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_TRUE(service.requests().empty());
    for (const std::string& silent : {"socks5h://corvanta:" + secret + "@127.0.0.1:1",
                                      "http://corvanta:" + secret + "@127.0.0.1:1",
                                      "http://corvanta:wrong-pw@127.0.0.1:" + port}) {
        SCOPED_TRACE(silent);
        r = run(queryArgs(keywords, "-", {"--proxy", silent, "--retries", "0"}));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("wrong-pw"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(service.requests().empty());
    proxy.stop();
}

// Every bad input ends with one line on standard error and exit code 2, before any request
// and without touching the output.
TEST_F(CliTest, BadInputIsRefusedInOneLineBeforeAnyRequest) {
    const std::string keywords = keywordFile();
    const std::string out = path("out.xlsx");
    file("empty.txt", "");
    file("blank-cookie.txt", " \r\n\n");
    file("not-a-folder", "x");
    fs::create_directories(folder_ / "a-folder.csv");
    const std::string missing = path("missing.txt");
    const std::string cookieFile = file("cookies.csv", kCookie + "\n");
    // 64 MiB that take no room on disk: a reader that took it whole would be seen.
    const std::string bigCookieFile = file("cookie-64MiB.txt", kCookie + "\n");
    fs::resize_file(bigCookieFile, std::uintmax_t{64} << 20);
    const std::string badList = file("damaged.xlsx", "not a workbook at all");
    const std::string badLines =
        file("rows.jsonl",
             "{\"keyword\":\"a\",\"status\":\"未查询\"}\n{\"keyword\":5,\"status\":\"未查询\"}\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {queryArgs(missing, out), "keyword file '" + missing + "' does not exist"},
        {queryArgs(path("a-folder.csv"), out), "is a folder, not a file"},
        {queryArgs(path("empty.txt"), out), "holds no keywords"},
        {{"query", keywords, "-o", out, "--endpoint", service.baseUrl()},
         "no cookie: give --cookie"},
        {queryArgs(keywords, out, {"--cookie", " "}), "the cookie given with --cookie is empty"},
        {queryArgs(keywords, out, {"--cookie-file", missing}),
         "cookie file '" + missing + "' does not exist"},
        {queryArgs(keywords, out, {"--cookie-file", path("blank-cookie.txt")}), "holds no cookie"},
        {{"query", keywords, "-o", out, "--cookie", kCookie, "--cookie-file", keywords},
         "--cookie excludes --cookie-file"},
        {queryArgs(keywords, out, {"--period", "14"}),
         "unknown --period '14': choose 7, 30 or 365"},
        {queryArgs(keywords, out, {"--period", ""}), "unknown --period ''"},
        {queryArgs(keywords, out, {"--threads", "0"}),
         "--threads '0' is not a whole number from 1 to 100"},
        {queryArgs(keywords, out, {"--threads", "-3"}), "--threads '-3' is not a whole number"},
        {queryArgs(keywords, out, {"--threads", "abc"}), "--threads 'abc' is not a whole number"},
        {queryArgs(keywords, out, {"--threads", "1.5"}), "--threads '1.5' is not a whole number"},
        {queryArgs(keywords, out, {"--threads", "101"}), "--threads '101' is not a whole number"},
        {queryArgs(keywords, out, {"--threads", "99999999999"}), "is not a whole number"},
        {queryArgs(keywords, out, {"--endpoint", "ftp://127.0.0.1"}), "unusable --endpoint"},
        {queryArgs(keywords, path("out.doc")), "has no known extension"},
        {queryArgs(keywords, path("out")), "has no known extension"},
        {queryArgs(keywords, path("no-such-folder/out.csv")),
         "output folder '" + path("no-such-folder") + "' does not exist"},
        {queryArgs(keywords, path("not-a-folder/out.csv")), "is not a folder"},
        {queryArgs(keywords, path("a-folder.csv")),
         "output '" + path("a-folder.csv") + "' is a folder"},
        {queryArgs(keywords, keywords), "is the keyword file itself"},
        {queryArgs(keywords, cookieFile, {"--cookie-file", cookieFile}),
         "is the cookie file itself"},
        {queryArgs(file("nul.txt", "a\r\nb\0c\r\n"s), out),
         "keyword file '" + path("nul.txt") + "', line 2, holds the control character 0x00"},
        {queryArgs(file("eof.txt", "a\r\nb\x1A\r\nc"), out),
         "line 2, holds the control character 0x1A"},
        // Ten thousand UTF-8 lines and one Latin-1 line: refused, never read as GB18030.
        {queryArgs(file("mixed.txt", lines(numbered(9999, "\xE6\x89\x8B\xE6\x9C\xBA")) +
                                         "caf\xE9\r\n" + kKeywords[0] + "\r\n"),
                   out),
         "keyword file '" + path("mixed.txt") + "', line 10000, is not UTF-8"},
        {queryArgs("/dev/zero", out), "larger than 128 MiB"},
        // A cookie file is refused by its size, unread; a device without end once 1 MiB is in.
        {queryArgs(keywords, out, {"--cookie-file", bigCookieFile}),
         "cookie file '" + bigCookieFile + "' is larger than 1 MiB"},
        {queryArgs(keywords, out, {"--cookie-file", "/dev/zero"}), "is larger than 1 MiB"},
        {queryArgs(keywords, "-", {"--resume"}), "--resume needs an output file"},
        // --header takes one line: the options after it are options.
        {queryArgs(keywords, out, {"--header", "A: b", "--period", "14"}), "unknown --period '14'"},
        {{}, "A subcommand is required"},
        {{"query", keywords, "--cookie", kCookie}, "--output is required"},
        {queryArgs(keywords, out, {"--no-such-option"}), "see corvanta-cli --help"},
        {queryArgs(keywords, out, {"--progress-every", "-1"}), "from 0 (none) to 86400"},
        {queryArgs(keywords, out, {"--progress-every", "86401"}), "from 0 (none) to 86400"},
        {queryArgs(keywords, out, {"--progress-every", "1e309"}), "from 0 (none) to 86400"},
        {queryArgs(keywords, out, {"--progress-every", "soon"}), "from 0 (none) to 86400"},
        {{"test-cookie", "--endpoint", service.baseUrl()}, "no cookie"},
        {{"test-cookie", "--cookie", kCookie, "--endpoint", "localhost"}, "unusable --endpoint"},
        // A list to ask again that cannot be read says which and why.
        {{"requery", badList, "-o", out, "--cookie", kCookie, "--endpoint", service.baseUrl()},
         "cannot read '" + badList + "': it is not an .xls or .xlsx workbook"},
        {{"requery", badLines, "-o", out, "--cookie", kCookie, "--endpoint", service.baseUrl()},
         "cannot read '" + badLines + "', line 2: has a \"keyword\" that is not a text"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.args)
            shown += arg + " ";
        SCOPED_TRACE(shown);
        const CliResult r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(countOf(r.err, "\n"), 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("corvanta-cli: ")) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(test::readText(keywords), lines(kKeywords)) << "the keyword file is untouched";
    EXPECT_EQ(test::readText(cookieFile), kCookie + "\n") << "the cookie file is untouched";
}

// Files and folders without permission; a root user has every permission, so the cases are
// checked only where the permission really is missing.
TEST_F(CliTest, UnreadableAndUnwritablePlacesAreRefused) {
    const std::string keywords = keywordFile();
    const std::string locked = file("locked.txt", "kw\n");
    fs::permissions(locked, fs::perms::none);
    fs::create_directories(folder_ / "read-only");
    fs::permissions(folder_ / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    if (std::ofstream(path("read-only/probe")).is_open() || std::ifstream(locked).is_open())
        GTEST_SKIP() << "running with every permission (root)";
    CliResult r = run(queryArgs(locked, path("out.csv")));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("keyword file '" + locked + "' cannot be opened"), std::string::npos)
        << r.err;
    r = run(queryArgs(keywords, path("read-only/out.csv")));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("does not take new files"), std::string::npos) << r.err;
    // A read-only OUT is found before any request, not after the last.
    const std::string readOnly = file("read-only.csv", "old\r\n");
    fs::permissions(readOnly, fs::perms::owner_read);
    r = run(queryArgs(keywords, readOnly));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot be replaced (it is read-only"), std::string::npos) << r.err;
    EXPECT_TRUE(service.requests().empty());
}

// Off a terminal, progress is a plain line every few seconds (here a fifth of a second), never
// a bar redrawn with carriage returns.
TEST_F(CliTest, ProgressIsAPlainLineEveryFewSecondsOffATerminal) {
    service.setLatencyMs(100);
    const std::string keywords = keywordFile(numbered(20));
    CliResult r =
        run(queryArgs(keywords, path("out.txt"),
                      {"--threads", "2", "--progress-every", "0.2", "--request-form", "plain"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    const auto errLines = splitLines(r.err);
    ASSERT_GE(errLines.size(), 4u) << r.err;
    // No pace is an explicit choice (the runner gives --rate 0), warned of.
    EXPECT_TRUE(errLines[0].starts_with("corvanta-cli: warning: --rate 0 sends as fast")) << r.err;
    EXPECT_EQ(errLines[1],
              "querying 20 keywords (UTF-8; 7 days, 2 threads, no pace limit, 2 retries) at " +
                  service.baseUrl());
    int progressLines = 0;
    int lastDone = -1;
    for (const auto& line : errLines) {
        if (!line.starts_with("progress: "))
            continue;
        ++progressLines;
        const int done = std::atoi(line.c_str() + 10);
        EXPECT_GE(done, lastDone) << line;
        lastDone = done;
        EXPECT_NE(line.find("/20 rows ("), std::string::npos) << line;
        EXPECT_NE(line.find(" failed, "), std::string::npos) << line;
        EXPECT_NE(line.find(" rows/s, "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(" left")) << line;
    }
    EXPECT_GE(progressLines, 2) << r.err;
    EXPECT_NE(r.err.find("done: 20 rows, 20 succeeded, 0 failed"), std::string::npos);
    EXPECT_NE(r.err.find("wrote " + path("out.txt")), std::string::npos);

    service.setLatencyMs(0);
    r = run(queryArgs(keywords, path("out.txt"), {"--threads", "2", "--progress-every", "0"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("progress: "), std::string::npos) << r.err;
}

// Ctrl-C during a run: nothing more is sent, the output holds every fetched row and marks
// the others as not queried.
TEST_F(CliTest, CtrlCWritesWhatWasFetchedAndMarksTheRest) {
    service.setLatencyMs(200);
    const std::vector<std::string> words = numbered(40);
    const std::string out = path("partial.csv");
    const CliProcess process = cli();
    process.start(queryArgs(keywordFile(words), out, {"--threads", "2"}));
    ASSERT_TRUE(service.waitForRequests(6, 20s)); // at least four rows are done
    ASSERT_TRUE(process.signal("INT"));
    ASSERT_TRUE(process.waitForError(
        [](const std::string& err) {
            return err.find("interrupted: sending nothing more") != std::string::npos;
        },
        20s));
    const std::size_t sentBeforeStop = service.requests().size();
    const auto r = process.wait(20s);
    ASSERT_TRUE(r) << "still running after Ctrl-C";
    EXPECT_EQ(r->exitCode, 130) << r->err;
    // At most the two workers' next requests, started as the stop was announced.
    EXPECT_LE(service.requests().size(), sentBeforeStop + 2) << "requests went on after Ctrl-C";

    const auto rows = readTextExport(out);
    ASSERT_EQ(rows.size(), words.size());
    int fetched = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].at(0), words[i]);
        EXPECT_TRUE(isFetchedOrNotQueried(rows[i], 7)) << rows[i].at(0) << " " << rows[i].at(1);
        fetched += rows[i].at(1) != kNotQueried;
    }
    EXPECT_GE(fetched, 4);
    EXPECT_LT(fetched, 40);
    EXPECT_NE(r->err.find("interrupted: sending nothing more"), std::string::npos) << r->err;
    EXPECT_NE(r->err.find("stopped: 40 rows, " + std::to_string(fetched) + " succeeded, " +
                          std::to_string(40 - fetched) +
                          " failed (cookie无效 0, 请求受限 0, "
                          "失败 0, 未查询 " +
                          std::to_string(40 - fetched) + ")"),
              std::string::npos)
        << r->err;
    EXPECT_NE(r->err.find("wrote " + out), std::string::npos);
}

// Requests that hang are aborted by Ctrl-C, not waited for until their time-out (30 s).
// `timeout` sends SIGTERM to the process and then to its whole group at once: that is one
// stop, and OUT is written every time.
TEST_F(CliTest, ATermToTheProcessAndItsGroupAtOnceIsOneStop) {
    service.setLatencyMs(200);
    const std::string keywords = keywordFile(numbered(40));
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string out = path("timed" + std::to_string(attempt) + ".csv");
        std::string command = "timeout -s TERM 1 " + test::shellQuoted(CORVANTA_CLI_PATH);
        for (const auto& arg :
             queryArgs(keywords, out,
                       {"--threads", "2", "--request-form", "plain", "--no-store", "--rate", "0"}))
            command += " " + test::shellQuoted(arg);
        command += " >/dev/null 2>" + test::shellQuoted(path("timed.err")) +
                   " </dev/null; echo $? >" + test::shellQuoted(path("timed.rc"));
        std::system(command.c_str());
        EXPECT_EQ(test::readText(path("timed.rc")), "124\n") << "timeout did not fire";
        const std::string err = test::readText(path("timed.err"));
        EXPECT_NE(err.find("interrupted: sending nothing more"), std::string::npos) << err;
        EXPECT_NE(err.find("wrote " + out), std::string::npos) << err;
        EXPECT_EQ(readTextExport(out).size(), 40u) << err;
    }
    // The same two signals sent by hand, one right after the other.
    const std::string out = path("twice.csv");
    service.clearRequests();
    const CliProcess process = cli();
    process.start(queryArgs(keywords, out, {"--threads", "2"}));
    ASSERT_TRUE(service.waitForRequests(2, 20s));
    ASSERT_TRUE(process.signal("TERM", true));
    const auto r = process.wait(20s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitCode, 130) << r->err;
    EXPECT_NE(r->err.find("wrote " + out), std::string::npos) << r->err;
}

// A hang-up (the terminal closed, the ssh connection dropped) stops the run like SIGTERM:
// OUT is written with every row, the ones not done marked; the shell's hang-up passed on to
// the process and its group at once is one stop.
TEST_F(CliTest, AHangUpWritesOutLikeATerm) {
    service.setLatencyMs(200);
    const std::string keywords = keywordFile(numbered(40));
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice);
        const std::string out = path(twice ? "hup2.csv" : "hup.csv");
        service.clearRequests();
        const CliProcess process = cli();
        process.start(queryArgs(keywords, out, {"--threads", "2"}));
        ASSERT_TRUE(service.waitForRequests(2, 20s));
        ASSERT_TRUE(process.signal("HUP", twice));
        const auto r = process.wait(20s);
        ASSERT_TRUE(r) << "still running after the hang-up";
        EXPECT_EQ(r->exitCode, 130) << r->err;
        EXPECT_NE(r->err.find("wrote " + out), std::string::npos) << r->err;
        EXPECT_EQ(readTextExport(out).size(), 40u) << r->err;
    }
}

TEST_F(CliTest, CtrlCAbortsRequestsInFlight) {
    fake::FaultConfig stall;
    stall.fault = fake::Fault::StallBeforeHeaders; // until the service stops
    service.setFault(stall);
    const std::string out = path("stalled.xlsx");
    for (const std::string signal : {"INT", "TERM"}) {
        SCOPED_TRACE(signal);
        service.clearRequests();
        fs::remove(out);
        const CliProcess process = cli();
        process.start(queryArgs(keywordFile(numbered(10)), out,
                                {"--threads", "3", "--restart", "--request-form", "plain"}));
        ASSERT_TRUE(service.waitForRequests(3, 20s));
        ASSERT_TRUE(process.signal(signal));
        const auto r = process.wait(15s);
        ASSERT_TRUE(r) << "Ctrl-C waited for the stalled requests";
        EXPECT_EQ(r->exitCode, 130) << r->err;
        const auto values = workbookValues(out);
        int marks = 0;
        for (const auto& [cell, value] : values)
            marks += value == kNotQueried;
        EXPECT_EQ(marks, 30) << "three marks on each of the ten rows";
    }
}

// When the output cannot be written at the end, the results still reach the user: the table
// goes to standard output and the exit code says the file is missing.
TEST_F(CliTest, AnOutputThatCannotBeWrittenIsReportedAndTheTableShown) {
    service.setLatencyMs(150);
    fs::create_directories(folder_ / "gone");
    const std::string out = path("gone/out.xlsx");
    const CliProcess process = cli();
    process.start(queryArgs(keywordFile(), out, {"--threads", "1"}));
    ASSERT_TRUE(service.waitForRequests(1, 20s));
    fs::remove_all(folder_ / "gone");
    const auto r = process.wait(20s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitCode, 3) << r->err;
    EXPECT_NE(r->err.find("could not write '" + out + "'"), std::string::npos) << r->err;
    for (const auto& keyword : kKeywords)
        EXPECT_NE(r->out.find(keyword), std::string::npos) << r->out;
    const auto averages = FakeIndexService::expectedAverages(kKeywords[1], 7);
    EXPECT_NE(r->out.find(std::to_string(averages.all)), std::string::npos) << r->out;
}

// --table prints the results on standard output. A keyword's control characters do not get
// through to the terminal: a list read back that holds one is refused, naming its code.
TEST_F(CliTest, TheResultsTableOnStandardOutput) {
    const std::vector<std::string> words = kKeywords;
    std::string list;
    for (const auto& word : words)
        list += nlohmann::json{{"keyword", word}, {"status", "未查询"}}.dump() + "\n";
    const CliResult refused = run(
        {"requery",
         file("escape.jsonl",
              list + nlohmann::json{{"keyword", "red\x1b[31mtext"}, {"status", "未查询"}}.dump()),
         "-o", path("out.txt"), "--table", "--cookie", kCookie, "--endpoint", service.baseUrl()});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("holds the control character 0x1B"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(refused.out.find('\x1b'), std::string::npos);

    const CliResult r = run({"requery", file("list.jsonl", list), "-o", path("out.txt"), "--table",
                             "--cookie", kCookie, "--endpoint", service.baseUrl()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto tableLines = splitLines(r.out);
    ASSERT_EQ(tableLines.size(), words.size() + 1) << r.out;
    EXPECT_NE(tableLines[0].find("关键词"), std::string::npos);
    for (std::size_t i = 0; i < kKeywords.size(); ++i) {
        const auto averages = FakeIndexService::expectedAverages(kKeywords[i], 7);
        const std::string& line = tableLines[i + 1];
        EXPECT_TRUE(line.find(kKeywords[i]) != std::string::npos &&
                    line.ends_with(std::to_string(averages.all)))
            << line;
    }
}

TEST_F(CliTest, TestCookieSaysWhatTheServiceSays) {
    const std::string pasted = file("cookie.txt", "\xEF\xBB\xBF"
                                                  "BAIDUID=x; " +
                                                      kCookie + "\r\n");
    // Notepad's "Unicode": UTF-16LE with its byte-order mark; and the big-endian form.
    const auto utf16 = [](const std::string& ascii, bool littleEndian) {
        std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (char c : ascii)
            bytes += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
        return bytes;
    };
    const std::string unicode = file("cookie-utf16le.txt", utf16(kCookie + "\r\n", true));
    const std::string bigEndian = file("cookie-utf16be.txt", utf16(kCookie + "\r\n", false));
    // One cookie per line; comments and blank lines are left out.
    const std::string accounts =
        file("cookies.txt", "# two accounts\r\nBDUSS=stale\r\n\r\n" + kCookie + "\r\n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--cookie", kCookie}, 0, "验证成功，可以使用该cookie进行查询\n"},
        {{"--cookie-file", pasted}, 0, "验证成功，可以使用该cookie进行查询\n"},
        {{"--cookie-file", unicode}, 0, "验证成功，可以使用该cookie进行查询\n"},
        {{"--cookie-file", bigEndian}, 0, "验证成功，可以使用该cookie进行查询\n"},
        {{"--cookie", "BDUSS=stale"}, 1, "当前cookie无效，请更换！\n"},
        {{"--cookie-file", accounts},
         1,
         "cookie 1 (line 2):\n当前cookie无效，请更换！\ncookie 2 (line 4):\n"
         "验证成功，可以使用该cookie进行查询\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"test-cookie", "--endpoint", service.baseUrl()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back();
        EXPECT_EQ(r.out, c.message) << c.args.back();
    }
    const std::string base = service.baseUrl();
    service.stop();
    const CliResult r = run({"test-cookie", "--endpoint", base, "--cookie", kCookie});
    EXPECT_EQ(r.exitCode, 1);
    // The verdict in the window's words; why, in the batch mode's.
    EXPECT_EQ(r.out, "无法验证cookie\n");
    EXPECT_NE(r.err.find("the cookie could not be checked: the request could not be sent (no "
                         "connection) (711)"),
              std::string::npos)
        << r.err;
}

// The batch mode's requests and its cookie test go out as a run of the account sends them:
// the list form as the site's page asks, or with the verb and lines of the pasted request;
// the plain form as ever.
TEST_F(CliTest, RequestsAndTheCookieTestFollowTheFormAndThePastedRequest) {
    const std::string pastedPost = file("post.txt", "curl 'https://index.baidu.com/api/x' \\\n"
                                                    "  -X 'POST' \\\n"
                                                    "  -H 'User-Agent: Pasted/4.0' \\\n"
                                                    "  -b '" +
                                                        kCookie + "'\n");
    const std::string pastedGet = file("get.txt", "GET /api/x HTTP/1.1\nHost: index.baidu.com\n"
                                                  "User-Agent: Pasted/4.0\nCookie: " +
                                                      kCookie + "\n");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* verb; // nullptr: the plain form's classic request
        bool pasted;
    };
    const Case cases[] = {
        {"a bare cookie", {}, "GET", false},
        {"a pasted POST", {"--cookie-file", pastedPost}, "POST", true},
        {"a pasted GET", {"--cookie-file", pastedGet}, "GET", true},
        {"the plain form", {"--request-form", "plain"}, nullptr, false},
    };
    test::PastedLines pasted;
    pasted.userAgent = "Pasted/4.0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        const CliResult r = run(queryArgs(keywordFile(), path("shape.csv"), c.options));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_FALSE(service.requests().empty());
        for (const auto& request : service.requests()) {
            const std::string problems =
                c.verb ? test::pageShapeProblems(request, service.baseUrl(), c.verb,
                                                 c.pasted ? pasted : test::PastedLines{})
                       : test::classicShapeProblems(request);
            EXPECT_EQ(problems, "") << request.requestLine;
        }
        if (!c.verb)
            continue;
        service.clearRequests();
        std::vector<std::string> args = {"test-cookie", "--endpoint", service.baseUrl()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (!c.pasted)
            args.insert(args.end(), {"--cookie", kCookie});
        EXPECT_EQ(run(args).exitCode, 0);
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(test::pageShapeProblems(requests[0], service.baseUrl(), c.verb,
                                          c.pasted ? pasted : test::PastedLines{}),
                  "");
    }
}

TEST_F(CliTest, HelpAndVersion) {
    CliResult r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "corvanta-cli " CORVANTA_TEST_VERSION "\n");
    r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* part : {"query", "test-cookie", "Exit codes"})
        EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
    r = run({"query", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* part : {"--cookie-file", "--period", "--threads", "--endpoint", "--output",
                             "--progress FORM", "--summary-json", "requests_sent", "crontab"})
        EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
}

// ---- the request forms, JSON Lines and the daily series

// The lines of a JSON Lines text, each parsed by a real JSON parser.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> rows;
    for (const std::string& line : splitLines(text))
        if (!line.empty())
            rows.push_back(nlohmann::json::parse(line)); // throws on a broken line
    return rows;
}

// By default five keywords go in each request, the site's list form: the values of one keyword
// per request with a fifth of the requests; the .jsonl rows read back with a JSON parser hold
// the same texts.
TEST_F(CliTest, FiveKeywordsPerRequestGiveTheSameValuesWithAFifthOfTheRequests) {
    const std::vector<std::string> words = numbered(23, "\xE8\xAF\x8D"); // 词0..词22
    const std::string keywords = keywordFile(words);
    CliResult r = run(
        queryArgs(keywords, path("single.jsonl"), {"--period", "30", "--request-form", "plain"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::size_t singleRequests = service.requests().size();
    EXPECT_EQ(singleRequests, words.size());
    service.clearRequests();
    r = run(queryArgs(keywords, path("grouped.jsonl"), {"--period", "30"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(service.requests().size(), 5u) << "23 keywords in groups of five";
    for (const auto& request : service.requests())
        EXPECT_TRUE(request.requestLine.starts_with("GET /api/SearchApi/index?word=%5B%5B%7B"))
            << request.requestLine;

    const auto single = jsonLines(test::readText(path("single.jsonl")));
    const auto grouped = jsonLines(test::readText(path("grouped.jsonl")));
    ASSERT_EQ(single.size(), words.size());
    EXPECT_EQ(single, grouped);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto expected = FakeIndexService::expectedAverages(words[i], 30);
        EXPECT_EQ(grouped[i]["keyword"], words[i]);
        EXPECT_EQ(grouped[i]["pc"], std::to_string(expected.pc));
        EXPECT_EQ(grouped[i]["mobile"], std::to_string(expected.wise));
        EXPECT_EQ(grouped[i]["overall"], std::to_string(expected.all));
        EXPECT_EQ(grouped[i]["status"], "ok");
        EXPECT_EQ(grouped[i]["reason"], "");
        EXPECT_FALSE(grouped[i].contains("pc_yoy")) << "trends only with --trends";
    }
}

// --trends adds six columns after the four in a workbook, and six fields in JSON Lines.
TEST_F(CliTest, TrendColumnsFollowTheFourInEveryFormat) {
    const std::string keywords = keywordFile();
    CliResult r;
    // Trends are numbers in both workbooks, as the averages are: a spreadsheet sorts them.
    for (const char* name : {"trends.xlsx", "trends.xls"}) {
        SCOPED_TRACE(name);
        const std::string out = path(name);
        r = run(queryArgs(keywords, out, {"--trends", "--days", "90"}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto seen = test::readWorkbook(out);
        const auto cell = [&](const std::string& ref, const char* what = ".value") {
            for (const auto& [key, value] : seen)
                if (key.ends_with("!" + ref + what))
                    return value;
            return std::string("<none>");
        };
        // A number as the reader gives it ("12" from openpyxl, "12.0" from xlrd).
        const auto number = [&](const std::string& ref) {
            const std::string text = cell(ref);
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            return end != text.c_str() && *end == '\0' ? std::to_string(std::lround(value))
                                                       : "not a number: " + text;
        };
        const std::vector<std::string> titles = {"关键词",     "PC指数",     "移动指数", "总指数",
                                                 "总指数同比", "总指数环比", "PC同比",   "PC环比",
                                                 "移动同比",   "移动环比"};
        for (std::size_t c = 0; c < titles.size(); ++c)
            EXPECT_EQ(cell(std::string(1, static_cast<char>('A' + c)) + "1"), titles[c]);
        for (std::size_t row = 0; row < kKeywords.size(); ++row) {
            const auto a = FakeIndexService::expectedAverages(kKeywords[row], 90);
            const std::string n = std::to_string(row + 2);
            EXPECT_EQ(cell("A" + n), kKeywords[row]);
            EXPECT_EQ(number("D" + n), std::to_string(a.all));
            const int trends[] = {a.allYoy, a.allQoq, a.pcYoy, a.pcQoq, a.wiseYoy, a.wiseQoq};
            for (int t = 0; t < 6; ++t) {
                const std::string ref = std::string(1, static_cast<char>('E' + t)) + n;
                EXPECT_EQ(number(ref), std::to_string(trends[t]))
                    << kKeywords[row] << " column " << t;
                EXPECT_EQ(cell(ref, ".type"), "n") << kKeywords[row] << " column " << t;
            }
        }
    }

    r = run(queryArgs(keywords, "-", {"--trends"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = jsonLines(r.out);
    ASSERT_EQ(rows.size(), kKeywords.size());
    const auto a = FakeIndexService::expectedAverages(kKeywords[0], 7);
    EXPECT_EQ(rows[0]["overall_yoy"], std::to_string(a.allYoy));
    EXPECT_EQ(rows[0]["mobile_qoq"], std::to_string(a.wiseQoq));
}

// A keyword the service does not index is "未收录", found by its 10002 answer or by
// checkWordsExists before any query; the other rows keep their values.
TEST_F(CliTest, AnUnindexedKeywordIsMarkedWithAndWithoutCheckWords) {
    service.setUnknownKeywords({"python"});
    const std::string keywords = keywordFile();
    struct Case {
        const char* name;
        std::vector<std::string> more;
        std::size_t indexRequests;
        std::size_t checkRequests;
    };
    const Case cases[] = {
        {"10002 answer", {"--request-form", "plain"}, 5, 0},
        {"10002 answer in a group", {}, 6, 0},
        {"checkWordsExists", {"--check-words"}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        const CliResult r = run(queryArgs(keywords, "-", c.more));
        EXPECT_EQ(r.exitCode, 0) << r.err; // not indexed is an outcome, not a failure
        EXPECT_NE(r.err.find(" 0 failed ("), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("未收录 1"), std::string::npos) << r.err;
        // The rows went to standard output: nothing is said of a file not written.
        EXPECT_EQ(r.err.find("could not write"), std::string::npos) << r.err;
        const auto rows = jsonLines(r.out);
        ASSERT_EQ(rows.size(), kKeywords.size());
        for (const auto& row : rows) {
            const bool unindexed = row["keyword"] == "python";
            EXPECT_EQ(row["status"], unindexed ? kNotIndexed : "ok") << row.dump();
            if (unindexed) {
                EXPECT_EQ(row["overall"], kNotIndexed);
            }
        }
        std::size_t index = 0, check = 0;
        for (const auto& request : service.requests()) {
            index += request.target.starts_with("/api/SearchApi/index?");
            check += request.target.starts_with("/api/AddWordApi/checkWordsExists?");
        }
        EXPECT_EQ(index, c.indexRequests);
        EXPECT_EQ(check, c.checkRequests);
    }
}

// The service's demand for browser headers (10018) is met with --header; a header line that
// could split the request is refused before anything is sent.
TEST_F(CliTest, HeadersAreSentAsGivenAndBrokenOnesRefused) {
    service.setRequiredHeader("Cipher-Text", "abc123");
    const std::string keywords = keywordFile({"a"});
    // 10018 is never asked again, and what to do is said.
    service.clearRequests();
    CliResult r = run(queryArgs(keywords, "-", {"--retries", "3", "--retry-wait", "1"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_NE(r.out.find(R"x("reason":"status 10018 browser-request (abnormal access)")x"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(countOf(r.err, "the service answered 10018"), 1) << r.err;
    EXPECT_NE(r.err.find("1 row(s) failed with status 10018"), std::string::npos) << r.err;
    r = run(queryArgs(keywords, "-",
                      {"--header", "Cipher-Text: abc123", "--header", "Referer: https://x/"}));
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;

    service.clearRequests();
    r = run(queryArgs(keywords, path("out.csv"), {"--header", "X-A: 1\r\nX-Injected: 1"}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot be sent"), std::string::npos) << r.err;
    // The refusal names the header by its place; none of its text is shown, the name
    // included: a line that is no header may be a piece of a secret.
    const std::vector<std::vector<std::string>> refused = {
        {"--header", "A: 1", "--header", "Proxy-Authorization: Basic s3cr3t"},
        {"--header", "A: 1", "--header", "Cipher-Text 1700000000000_s3cr3t"},
        {"--header", "A: 1", "--header", "s3cr3t_s3cr3t_s3cr3t: 1\nX: 2"},
    };
    for (const auto& headers : refused) {
        r = run(queryArgs(keywords, path("out.csv"), headers));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--header number 2 cannot be sent"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
    }
    // An unquoted cookie split into words, or put where a number goes: the parser's
    // complaint shows none of it.
    for (const auto& more : std::vector<std::vector<std::string>>{
             {"--cookie", "BAIDUID=x", "BDUSS=s3cr3tvalue", "--threads", "2"},
             {"--progress-every", "BDUSS=s3cr3tvalue"},
             {"--progress-every=BDUSS=s3cr3tvalue"}}) {
        r = run(queryArgs(keywords, path("out.csv"), more));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(service.requests().empty());

    // Only a line named Cookie stands for the account's cookie: a header that mentions
    // "cookie:" in its value leaves the account's cookie in the request.
    r = run(queryArgs(keywords, "-",
                      {"--header", "Cipher-Text: abc123", "--header", "X-Note: see cookie: here",
                       "--header", "Referer: https://x/?Cookie:1"}));
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    ASSERT_FALSE(service.requests().empty());
    const auto requests = service.requests(); // a copy: the list of requests is returned by value
    const auto& sent = requests.back().headerLines;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Cookie: " + std::string(kCookie)), 1)
        << testing::PrintToString(sent);
}

// Hostile answers: one nested 80,000 deep, one whose figure carries a line break and the
// delimiter. Each fails its own row, the run goes on, OUT is written with one line per
// keyword, and a well-formed answer beside them keeps its values.
TEST_F(CliTest, HostileAnswersFailTheirRowsAndOutIsWrittenLinePerKeyword) {
    const auto raw = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    service.queueRawAnswer(raw("{\"status\":1,\"message\":" + std::string(80000, '[') +
                               std::string(80000, ']') + "}"));
    service.queueRawAnswer(raw("{\"status\":0,\"data\":{\"generalRatio\":[{\"all\":{\"avg\":"
                               "\"1\\r\\nINJECTED|9|9|9|\"},\"pc\":{\"avg\":2},\"wise\":{\"avg\":"
                               "3}}]}}"));
    service.queueRawAnswer(raw("{\"status\":0,\"data\":{\"generalRatio\":[{\"all\":{\"avg\":1,"
                               "\"q\":0\r\n,\"k\":\"INJECTED|9|9|9|\"\r\n,\"yoy\":1},\"pc\":{"
                               "\"avg\":2},\"wise\":{\"avg\":3}}]}}"));
    const std::string out = path("out.csv");
    const CliResult r =
        run(queryArgs(keywordFile({"a", "b", "c"}), out,
                      {"--threads", "1", "--request-form", "plain", "--retries", "0"}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto rows = readTextExport(out);
    ASSERT_EQ(rows.size(), 3u) << test::readText(out);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "失败", "失败", "失败"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"b", "失败", "失败", "失败"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"c", "2", "3", "1"}));
    EXPECT_EQ(test::readText(out).find("INJECTED"), std::string::npos);
}

// --timeout bounds a whole request: a body that stalls half-way ends at the deadline, long
// before the 30 s pause that ends a phase.
TEST_F(CliTest, TimeoutEndsAStalledRequestAtItsDeadline) {
    fake::FaultConfig stall;
    stall.fault = fake::Fault::StallMidBody;
    service.setFault(stall);
    const auto start = std::chrono::steady_clock::now();
    const CliResult r = run(queryArgs(keywordFile({"a"}), "-", {"--timeout", "1"}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("718"), std::string::npos) << r.out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
}

// Every new option is checked before anything is sent.
TEST_F(CliTest, BadFormsDatesAndCountsAreRefusedWithExitCodeTwo) {
    const std::string keywords = keywordFile();
    const std::string out = path("out.csv");
    const std::string nulCookie = file("nul-cookie.txt", std::string("BDUSS=ab\0cd\n", 12));
    struct Case {
        std::vector<std::string> more;
        std::string message;
    };
    const Case cases[] = {
        {{"--from", "2024-02-30", "--to", "2024-03-01"}, "--from '2024-02-30' is not a real date"},
        {{"--from", "2024-01-01", "--to", "2024/03/01"}, "--to '2024/03/01' is not a real date"},
        {{"--from", "2024-03-02", "--to", "2024-03-01"}, "--from 2024-03-02 is after --to"},
        {{"--from", "2024-03-01"}, "--from needs --to"},
        {{"--to", "2024-03-01"}, "--to needs --from"},
        {{"--from", "2024-01-01", "--to", "2024-02-01", "--days", "3"}, "--days cannot be given"},
        {{"--period", "30", "--days", "3"}, "--period cannot be given with --days"},
        {{"--days", "0"}, "--days '0' is not a whole number from 1 to "},
        {{"--days", "-4"}, "--days '-4' is not a whole number from 1 to "},
        {{"--days", "99999"}, "--days '99999' is not a whole number from 1 to "},
        {{"--from", "2010-12-31", "--to", "2011-01-05"}, "is before 2011-01-01"},
        {{"--from", "2024-01-01", "--to", "2999-01-01"}, "(yesterday)"},
        {{"--request-form", "list", "--per-request", "6"},
         "--per-request '6' is not a whole number from 1 to 5"},
        {{"--request-form", "list", "--per-request", "0"}, "--per-request '0'"},
        {{"--request-form", "list", "--per-request", "x"}, "--per-request 'x'"},
        {{"--request-form", "plain", "--per-request", "3"}, "needs --request-form list"},
        {{"--rate", "0.0001"}, "--rate '0.0001' is too slow"},
        {{"--rate", "1e-300"}, "--rate '1e-300' is too slow"},
        {{"--request-form", "json"}, "unknown --request-form 'json'"},
        {{"--area", "beijing"}, "--area 'beijing' is not a region code"},
        {{"--header", "NoColon"}, "--header number 1 cannot be sent"},
        {{"--header", "Content-Length: 50"},
         "--header number 1 cannot be sent: it names a header that the program sets itself"},
        {{"--header", "X-A: 1", "--header", "Host: other.example"},
         "--header number 2 cannot be sent"},
        {{"--header", "Transfer-Encoding: chunked"}, "--header number 1"},
        {{"--timeout", "0"}, "--timeout '0' is not a whole number of seconds"},
        {{"--cookie-file", nulCookie}, "holds a NUL byte, which cannot be sent"},
        {{"--timeout", "2.5"}, "--timeout '2.5' is not a whole number of seconds"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.more)
            shown += arg + " ";
        SCOPED_TRACE(shown);
        const CliResult r = run(queryArgs(keywords, out, c.more));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(countOf(r.err, "\n"), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    for (const auto& more : std::vector<std::vector<std::string>>{
             {"--from", "2024-13-01", "--to", "2024-12-31"},
             {"--from", "2024-03-01"},
             {"--from", "2024-01-01", "--to", "2024-01-02", "-o", path("series.txt")}}) {
        std::vector<std::string> args = {"series",   keywords, "-o",         path("series.csv"),
                                         "--cookie", kCookie,  "--endpoint", service.baseUrl()};
        args.insert(args.end(), more.begin(), more.end());
        const CliResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(r.err.starts_with("corvanta-cli: ")) << r.err;
    }
    EXPECT_TRUE(service.requests().empty());
}

// The daily series: windows of at most 300 days joined, every figure the fake service's
// own, an empty day empty (null in JSON Lines, an empty field in a text file).
TEST_F(CliTest, TheDailySeriesIsDecodedJoinedAndWrittenAsIs) {
    const std::vector<std::string> words = {kKeywords[0], "python"};
    const std::string keywords = keywordFile(words);
    CliResult r = run({"series", keywords, "-o", path("series.jsonl"), "--from", "2023-06-01",
                       "--to", "2024-06-30", "--cookie", kCookie, "--endpoint", service.baseUrl()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int days = 396; // 2023-06-01 .. 2024-06-30: two windows
    // Both keywords share each window's index request and its one key request.
    std::size_t indexRequests = 0, keyRequests = 0;
    for (const auto& request : service.requests()) {
        indexRequests += request.target.starts_with("/api/SearchApi/index?");
        keyRequests += request.target.starts_with("/Interface/api/ptbk?");
    }
    EXPECT_EQ(indexRequests, 2u);
    EXPECT_EQ(keyRequests, 2u);
    const auto rows = jsonLines(test::readText(path("series.jsonl")));
    ASSERT_EQ(rows.size(), words.size() * days);
    int nulls = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::string& keyword = words[i / days];
        EXPECT_EQ(row["keyword"], keyword);
        const std::string date = row["date"];
        const std::pair<const char*, fake::Series> series[] = {{"overall", fake::Series::All},
                                                               {"pc", fake::Series::Pc},
                                                               {"mobile", fake::Series::Wise}};
        for (const auto& [name, which] : series) {
            const auto expected = FakeIndexService::dailyFigure(keyword, date, which);
            if (expected) {
                EXPECT_EQ(row[name], *expected) << date << " " << name;
            } else {
                EXPECT_TRUE(row[name].is_null()) << date << " " << name;
                ++nulls;
            }
        }
    }
    EXPECT_EQ(rows.front()["date"], "2023-06-01");
    EXPECT_EQ(rows[days - 1]["date"], "2024-06-30");
    EXPECT_EQ(rows[299]["date"], "2024-03-26");
    EXPECT_EQ(rows[300]["date"], "2024-03-27");
    EXPECT_GT(nulls, 0);

    // The same rows in a text file: an empty figure is an empty field, never 0.
    r = run({"series", keywords, "-o", path("series.csv"), "--from", "2024-01-01", "--to",
             "2024-01-31", "--cookie", kCookie, "--endpoint", service.baseUrl()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = readTextExport(path("series.csv"));
    ASSERT_EQ(lines.size(), words.size() * 31);
    for (const auto& fields : lines) {
        ASSERT_EQ(fields.size(), 5u);
        const auto expected = FakeIndexService::dailyFigure(fields[0], fields[1], fake::Series::Pc);
        EXPECT_EQ(fields[3], expected ? std::to_string(*expected) : "") << fields[1];
    }

    // In a workbook the days are dates and the figures numbers, as a spreadsheet reads them.
    {
        r = run({"series", keywordFile({"python"}), "-o", path("series.xlsx"), "--from",
                 "2024-02-27", "--to", "2024-03-01", "--cookie", kCookie, "--endpoint",
                 service.baseUrl()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto cells = test::readWorkbook(path("series.xlsx"));
        EXPECT_EQ(cells["Sheet1!B1.value"], "日期");
        const char* const dates[] = {"2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01"};
        for (int day = 0; day < 4; ++day) {
            const std::string row = std::to_string(day + 2);
            EXPECT_EQ(cells["Sheet1!B" + row + ".type"], "d") << row;
            EXPECT_EQ(cells["Sheet1!B" + row + ".value"], dates[day]) << row;
            const auto figure =
                FakeIndexService::dailyFigure("python", dates[day], fake::Series::All);
            EXPECT_EQ(cells["Sheet1!C" + row + ".type"], "n") << row;
            EXPECT_EQ(cells["Sheet1!C" + row + ".value"],
                      figure ? std::to_string(*figure) : "<none>")
                << row;
        }
    }
}

// An empty key or a short series fails that keyword (after asking again), and leaves no
// rows of it; an empty key that a second attempt replaces costs nothing.
// Days fetched once are kept: the same range again sends nothing, a longer one asks only
// the days it adds, and the figures are the same as fetched whole.
TEST_F(CliTest, SeriesDaysKeptInTheStoreAreNotAskedAgain) {
    shareStore = true;
    const std::vector<std::string> words = {"python"};
    const std::string keywords = keywordFile(words);
    const auto series = [&](const std::string& from, const std::string& to, const std::string& out,
                            std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"series",   keywords, "-o",         path(out),
                                         "--from",   from,     "--to",       to,
                                         "--cookie", kCookie,  "--endpoint", service.baseUrl()};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    };
    const auto indexRequests = [&] {
        std::vector<std::string> targets;
        for (const auto& request : service.requests())
            if (request.target.starts_with("/api/SearchApi/index?"))
                targets.push_back(request.target);
        return targets;
    };
    CliResult r = series("2024-01-01", "2024-01-31", "first.jsonl");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(indexRequests().size(), 1u);
    service.clearRequests();
    r = series("2024-01-01", "2024-01-31", "again.jsonl");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(test::readText(path("again.jsonl")), test::readText(path("first.jsonl")));

    r = series("2024-01-01", "2024-02-10", "longer.jsonl");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto asked = indexRequests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("startDate=2024-02-01&endDate=2024-02-10"), std::string::npos)
        << asked[0];
    service.clearRequests();
    r = series("2024-01-01", "2024-02-10", "whole.jsonl", {"--fresh"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(indexRequests().size(), 1u);
    EXPECT_EQ(test::readText(path("longer.jsonl")), test::readText(path("whole.jsonl")));
}

// Five keywords share an index request and its key request: a year of ten keywords takes
// two groups of two windows. A group the service answers "not indexed" is asked one keyword
// at a time; the plain form asks one keyword a request.
TEST_F(CliTest, ADailySeriesAsksFiveKeywordsARequest) {
    shareStore = true;
    std::vector<std::string> words;
    for (int i = 0; i < 10; ++i)
        words.push_back("kw" + std::to_string(i));
    const auto counts = [&] {
        std::pair<int, int> n{0, 0};
        for (const auto& request : service.requests()) {
            n.first += request.target.starts_with("/api/SearchApi/index?");
            n.second += request.target.starts_with("/Interface/api/ptbk?");
        }
        service.clearRequests();
        return n;
    };
    const auto series = [&](const std::vector<std::string>& list, const std::string& to,
                            const std::string& out, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"series",     file(out + ".txt", lines(list)),
                                         "-o",         path(out),
                                         "--from",     "2024-01-01",
                                         "--to",       to,
                                         "--cookie",   kCookie,
                                         "--endpoint", service.baseUrl()};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    };
    CliResult r = series(words, "2024-12-30", "year.jsonl"); // 365 days: 300 + 65
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(counts(), std::make_pair(4, 4));
    const auto rows = jsonLines(test::readText(path("year.jsonl")));
    ASSERT_EQ(rows.size(), 10u * 365);
    for (const auto& row : rows) {
        const std::string keyword = row["keyword"], date = row["date"];
        const auto expected = FakeIndexService::dailyFigure(keyword, date, fake::Series::Pc);
        if (expected) {
            EXPECT_EQ(row["pc"], *expected) << keyword << " " << date;
        } else {
            EXPECT_TRUE(row["pc"].is_null()) << keyword << " " << date;
        }
    }

    // The store keeps every day: the same year sends nothing, 20 days more ask those only.
    r = series(words, "2024-12-30", "again.jsonl");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(counts(), std::make_pair(0, 0));
    r = series(words, "2025-01-19", "longer.jsonl");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& request : service.requests()) {
        if (request.target.starts_with("/api/SearchApi/index?")) {
            EXPECT_NE(request.target.find("startDate=2024-12-31&endDate=2025-01-19"),
                      std::string::npos)
                << request.target;
        }
    }
    EXPECT_EQ(counts(), std::make_pair(2, 2));

    service.setUnknownKeywords({"nope"});
    r = series({"x1", "nope", "x2"}, "2024-01-31", "unknown.jsonl", {"--no-store"});
    EXPECT_EQ(counts(), std::make_pair(4, 2)); // the group, then each keyword alone
    EXPECT_NE(r.err.find("nope"), std::string::npos) << r.err;
    EXPECT_EQ(jsonLines(test::readText(path("unknown.jsonl"))).size(), 2u * 31);

    r = series({"y1", "y2", "y3"}, "2024-01-31", "plain.jsonl",
               {"--no-store", "--request-form", "plain"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(counts(), std::make_pair(3, 3));
}

TEST_F(CliTest, ASeriesThatCannotBeDecodedIsAFailureNeverNumbers) {
    const std::string keywords = keywordFile({"a"});
    const std::vector<std::string> args = {
        "series", keywords,     "-o",       "-",     "--from",     "2024-01-01",
        "--to",   "2024-01-10", "--cookie", kCookie, "--endpoint", service.baseUrl()};
    service.setEmptyKeyAnswers(2); // the first attempt's both addresses
    CliResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(jsonLines(r.out).size(), 10u);

    service.setEmptyKeyAnswers(1000);
    r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("failed: a: 失败 (the key is empty: the daily figures cannot be decoded)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 keywords, 0 succeeded, 1 failed"), std::string::npos) << r.err;

    service.setEmptyKeyAnswers(0);
    service.setSeriesDaysDropped(2);
    r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the daily figures for all hold 8 days; 10 were asked"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty());
}

} // namespace
} // namespace corvanta

namespace corvanta {
namespace {

// Long runs: retries, several cookies, pacing, resume and requery.
class LongRunCliTest : public CliTest {
protected:
    // Every row of a text export holds its keyword's averages.
    void expectEveryRowAValue(const std::string& out, const std::vector<std::string>& words) {
        const auto rows = readTextExport(out);
        ASSERT_EQ(rows.size(), words.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].at(0), words[i]);
            const auto averages = FakeIndexService::expectedAverages(words[i], 7);
            EXPECT_EQ(rows[i].at(3), std::to_string(averages.all)) << words[i];
        }
    }
    // Rows of a text export whose figures are the mark.
    static std::size_t countRows(const std::vector<std::vector<std::string>>& rows,
                                 const std::string& mark) {
        return static_cast<std::size_t>(std::count_if(
            rows.begin(), rows.end(), [&](const auto& row) { return row.at(1) == mark; }));
    }
    // How often each keyword was asked for.
    std::map<std::string, int> requestsByKeyword() const {
        std::map<std::string, int> counts;
        for (const auto& request : service.requests()) {
            const auto start = request.requestLine.find("word=") + 5;
            const auto end = request.requestLine.find('&', start);
            std::string word;
            const std::string encoded = request.requestLine.substr(start, end - start);
            for (std::size_t i = 0; i + 2 < encoded.size() + 1; i += 3)
                word += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            ++counts[word];
        }
        return counts;
    }
};

TEST_F(LongRunCliTest, RetriesTurnTransientFailuresIntoValues) {
    fake::AccountRules rules;
    rules.transientShare = 0.2;
    service.setAccountRules(rules);
    const std::vector<std::string> words = numbered(50);
    const std::string out = path("retried.csv");
    const CliResult r =
        run(queryArgs(keywordFile(words), out, {"--retries", "3", "--retry-wait", "20"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(service.transientAnswers(), 0);
    expectEveryRowAValue(out, words);
    EXPECT_FALSE(fs::exists(out + ".journal")) << "a finished run leaves no journal";
}

TEST_F(LongRunCliTest, AnExpiredCookiesRowsGoToTheOtherAndItIsReportedOnce) {
    service.setAcceptedCookie("");
    fake::AccountRules rules;
    rules.expireAfter["BDUSS=first"] = 3;
    service.setAccountRules(rules);
    const std::string cookies = file("cookies.txt", "BDUSS=first\nBDUSS=second\n");
    const std::vector<std::string> words = numbered(30);
    const std::string out = path("two.csv");
    const CliResult r = run(
        queryArgs(keywordFile(words), out, {"--cookie-file", cookies, "--request-form", "plain"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    expectEveryRowAValue(out, words);
    EXPECT_EQ(countOf(r.err, "cookie 1 (line 1 of the cookie file) is not logged in"), 1) << r.err;
    EXPECT_EQ(r.err.find("BDUSS=first"), std::string::npos) << "a cookie's text in the log";
}

TEST_F(LongRunCliTest, APaceBelowTheLimitGetsNoBlockAndNoCookieLeftStopsTheRun) {
    service.setAcceptedCookie("");
    fake::AccountRules rules;
    rules.requestsPerSecond = 10;
    service.setAccountRules(rules);
    const std::string cookies = file("cookies.txt", "# accounts\nBDUSS=a\n\nBDUSS=b\n");
    const std::vector<std::string> words = numbered(30);
    const std::string paced = path("paced.csv");
    CliResult r = run(queryArgs(keywordFile(words), paced,
                                {"--cookie-file", cookies, "--rate", "8", "--threads", "4"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(service.blockedAnswers(), 0);
    expectEveryRowAValue(paced, words);

    // Without a pace both accounts are soon blocked: the rest is not queried, and why is said.
    rules.requestsPerSecond = 2;
    service.setAccountRules(rules);
    const std::string unpaced = path("unpaced.csv");
    r = run(queryArgs(keywordFile(numbered(300, "u")), unpaced, {"--cookie-file", cookies}));
    EXPECT_EQ(r.exitCode, 4) << r.err; // an account needs the user: rows were left unasked
    EXPECT_NE(r.err.find("no usable cookie is left"), std::string::npos) << r.err;
    EXPECT_EQ(countOf(r.err, "warning: the service limits each account"), 1) << r.err;
    int notQueried = 0;
    for (const auto& row : readTextExport(unpaced))
        notQueried += row.at(1) == kNotQueried;
    EXPECT_GT(notQueried, 0);
}

// A run killed outright goes on where it was when run again: the answers it had are in the
// store, the output is that of a whole run, and no row is asked again but those in flight or
// answered in the store's last moments before the kill.
TEST_F(LongRunCliTest, AKilledRunGoesOnWhereItWasWhenRunAgain) {
    shareStore = true;
    service.setLatencyMs(100);
    const std::vector<std::string> words = numbered(80);
    const std::string keywords = keywordFile(words);
    const std::string out = path("resumed.csv");
    const CliProcess process = cli();
    process.start(queryArgs(keywords, out, {"--threads", "3", "--request-form", "plain"}));
    ASSERT_TRUE(service.waitForRequests(25, 30s));
    ASSERT_TRUE(process.signal("KILL"));
    ASSERT_TRUE(process.wait(20s));
    EXPECT_FALSE(fs::exists(out));

    service.setLatencyMs(0);
    const CliResult r =
        run(queryArgs(keywords, out, {"--threads", "3", "--request-form", "plain"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("took the answer kept in the store"), std::string::npos) << r.err;
    expectEveryRowAValue(out, words);
    int askedTwice = 0;
    for (const auto& [word, count] : requestsByKeyword()) {
        EXPECT_LE(count, 2) << word;
        askedTwice += count > 1;
    }
    // Three in flight, and at 30 answers a second at most six in the last 200 ms.
    EXPECT_LE(askedTwice, 10) << "only the rows in flight at the kill are asked again";
    EXPECT_FALSE(fs::exists(out + ".lock")) << "the lock's file goes with the run";
}

// The same command run again after failures asks only the failed rows and completes OUT; a
// third time asks nothing; --fresh asks every row; --no-store keeps and takes nothing. One
// keyword listed many times costs one request.
TEST_F(LongRunCliTest, RunningAgainAsksOnlyWhatIsMissing) {
    shareStore = true;
    fake::AccountRules rules;
    rules.transientShare = 0.4;
    service.setAccountRules(rules);
    std::vector<std::string> words = numbered(30);
    const std::string keywords = keywordFile(words);
    const std::string out = path("again.csv");
    const std::vector<std::string> plain = {"--request-form", "plain", "--retries", "0"};
    CliResult r = run(queryArgs(keywords, out, plain));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const std::size_t failed = countRows(readTextExport(out), "失败");
    ASSERT_GT(failed, 0u);

    service.setAccountRules({});
    service.clearRequests();
    r = run(queryArgs(keywords, out, plain));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(service.requests().size(), failed) << r.err;
    expectEveryRowAValue(out, words);

    service.clearRequests();
    r = run(queryArgs(keywords, out, plain));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(service.requests().empty()) << r.err;
    EXPECT_NE(r.err.find("30 row(s) took the answer kept in the store"), std::string::npos)
        << r.err;
    expectEveryRowAValue(out, words);

    for (const char* option : {"--fresh", "--no-store"}) {
        SCOPED_TRACE(option);
        service.clearRequests();
        std::vector<std::string> more = plain;
        more.push_back(option);
        r = run(queryArgs(keywords, out, more));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(service.requests().size(), words.size());
    }

    // A requery after a run with failures is never refused, and asks only the marked rows.
    service.setAccountRules(rules);
    const std::vector<std::string> others = numbered(20, "r");
    r = run(queryArgs(keywordFile(others), path("others.csv"), plain));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const std::size_t marked = countRows(readTextExport(path("others.csv")), "失败");
    service.setAccountRules({});
    service.clearRequests();
    r = run({"requery", path("others.csv"), "--cookie", kCookie, "--endpoint", service.baseUrl(),
             "--request-form", "plain", "--no-store"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(service.requests().size(), marked);

    // Copies of one keyword: one request, every copy with its figures.
    service.clearRequests();
    const std::vector<std::string> copies(100, "same");
    r = run(queryArgs(keywordFile(copies), path("copies.csv"), {"--no-store"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(service.requests().size(), 1u);
    expectEveryRowAValue(path("copies.csv"), copies);
}

// A store that cannot be used is said in one line and the run goes on without it; a file
// that is no store is kept aside under a new name and a new store begun. Two runs on one
// store at once lose nothing and leave it whole.
TEST_F(LongRunCliTest, StoreProblemsAreSaidAndTwoRunsShareOneStore) {
    const std::vector<std::string> words = numbered(10);
    const std::string keywords = keywordFile(words);
    fs::create_directories(path("a-folder"));
    CliResult r = run(queryArgs(keywords, path("one.csv"), {"--store", path("a-folder")}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("this run goes on without the store"), std::string::npos) << r.err;
    expectEveryRowAValue(path("one.csv"), words);

    const std::string foreign = file("foreign.sqlite", "not a store, but someone's text\n");
    r = run(queryArgs(keywords, path("two.csv"), {"--store", foreign}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("was damaged: kept aside as " + foreign + ".damaged-"), std::string::npos)
        << r.err;
    int asideFiles = 0;
    for (const auto& entry : fs::directory_iterator(folder_))
        if (entry.path().filename().string().starts_with("foreign.sqlite.damaged-")) {
            ++asideFiles;
            EXPECT_EQ(test::readText(entry.path()), "not a store, but someone's text\n");
        }
    EXPECT_EQ(asideFiles, 1);

    // Two processes at once, each with its own keywords, on one store.
    service.setLatencyMs(20);
    const std::string shared = path("shared.sqlite");
    const std::vector<std::string> others = numbered(60, "x"), more = numbered(60, "y");
    fs::create_directories(path("p1"));
    fs::create_directories(path("p2"));
    const CliProcess first(path("p1")), second(path("p2"));
    first.start(queryArgs(file("x.txt", lines(others)), path("x.csv"),
                          {"--store", shared, "--request-form", "plain", "--threads", "4"}));
    second.start(queryArgs(file("y.txt", lines(more)), path("y.csv"),
                           {"--store", shared, "--request-form", "plain", "--threads", "4"}));
    const auto a = first.wait(120s), b = second.wait(120s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->exitCode, 0) << a->err;
    EXPECT_EQ(b->exitCode, 0) << b->err;
    service.setLatencyMs(0);
    Error error;
    auto opened = Store::open(shared, error);
    ASSERT_TRUE(opened) << error.detail;
    EXPECT_EQ(opened->store->integrityCheck(), "ok");
    EXPECT_EQ(opened->store->answerCount(), 120);
}

// A second run writing the same OUT while one runs is refused at once; the first goes on.
TEST_F(LongRunCliTest, ASecondRunOnTheSameOutIsRefusedAtOnce) {
    service.setLatencyMs(200);
    const std::vector<std::string> words = numbered(20);
    const std::string keywords = keywordFile(words);
    const std::string out = path("busy.csv");
    const CliProcess first = cli();
    first.start(queryArgs(keywords, out, {"--threads", "1", "--request-form", "plain"}));
    ASSERT_TRUE(service.waitForRequests(1, 30s));
    fs::create_directories(path("second"));
    const CliResult second =
        CliProcess(path("second")).run(queryArgs(keywords, out, {"--request-form", "plain"}));
    EXPECT_EQ(second.exitCode, 2) << second.err;
    EXPECT_NE(second.err.find("another run is writing"), std::string::npos) << second.err;
    service.setLatencyMs(0);
    const auto done = first.wait(60s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->exitCode, 0) << done->err;
    expectEveryRowAValue(out, words);
}

TEST_F(LongRunCliTest, RequeryAsksAgainOnlyForTheMarkedRows) {
    fake::AccountRules rules;
    rules.transientShare = 0.3;
    service.setAccountRules(rules);
    const std::vector<std::string> words = numbered(40);
    for (const char* extension : {".xlsx", ".csv"}) {
        SCOPED_TRACE(extension);
        service.setAccountRules({});
        service.setAccountRules(rules);
        const std::string first = path(std::string("first") + extension);
        // No retries: the first run leaves the fake's passing failures marked.
        CliResult r = run(queryArgs(keywordFile(words), first, {"--retries", "0"}));
        ASSERT_EQ(r.exitCode, extension == std::string(".xlsx") ? 1 : 0) << r.err;
        service.clearRequests();
        const std::string merged = path("merged.csv");
        r = run(
            {"requery", first, "-o", merged, "--cookie", kCookie, "--endpoint", service.baseUrl()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        expectEveryRowAValue(merged, words);
        if (extension == std::string(".xlsx")) {
            EXPECT_GT(service.requests().size(), 0u);
            EXPECT_LT(service.requests().size(), words.size());
        } else {
            EXPECT_EQ(service.requests().size(), 0u) << "nothing failed: nothing is asked";
        }
    }
}

// Keyword lines are trimmed and blank ones skipped, in a query and in a requery: nothing is
// asked for a blank line, and no keyword goes out with its surrounding spaces.
TEST_F(CliTest, BlankLinesAreSkippedAndKeywordsTrimmed) {
    const std::string keywords = file("blank.txt", "  alpha \r\n\r\n \t \r\nbeta\t\r\n");
    const std::string out = path("trimmed.csv");
    CliResult r = run(queryArgs(keywords, out, {"--request-form", "plain"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto rows = readTextExport(out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at(0), "alpha");
    EXPECT_EQ(rows[1].at(0), "beta");
    std::set<std::string> words;
    for (const auto& request : service.requests()) {
        const auto start = request.requestLine.find("word=") + 5;
        words.insert(request.requestLine.substr(start, request.requestLine.find('&') - start));
    }
    EXPECT_EQ(words, (std::set<std::string>{"%61%6C%70%68%61", "%62%65%74%61"}));
    EXPECT_EQ(service.requests().size(), 2u);

    // A list with a blank keyword row and a padded one: the requery asks for the trimmed one
    // and nothing for the blank row, which stays as it was.
    const std::string list = file("list.txt", " gamma |失败|失败|失败\r\n |失败|失败|失败\r\n");
    service.clearRequests();
    r = run({"requery", list, "-o", path("merged.csv"), "--cookie", kCookie, "--endpoint",
             service.baseUrl(), "--request-form", "plain"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    rows = readTextExport(path("merged.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at(3), std::to_string(FakeIndexService::expectedAverages("gamma", 7).all));
    EXPECT_EQ(rows[1].at(1), "失败") << "the blank row is left as it was";
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_NE(service.requests()[0].requestLine.find("word=%67%61%6D%6D%61&"), std::string::npos);
}

// A spreadsheet's .csv gives its keyword column (quotes honoured, the title row no keyword);
// a workbook the program wrote gives its keywords, all asked again by a query.
TEST_F(CliTest, KeywordsFromSpreadsheetsAndWorkbooks) {
    const std::string csv =
        file("list.csv", "\xEF\xBB\xBF分类,关键词\r\nA,\"al,pha\"\r\nB, beta \r\n");
    const std::string out = path("from-csv.xlsx");
    CliResult r = run(queryArgs(csv, out, {"--request-form", "plain"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> words;
    for (const auto& request : service.requests()) {
        const auto start = request.requestLine.find("word=") + 5;
        words.insert(request.requestLine.substr(start, request.requestLine.find('&') - start));
    }
    EXPECT_EQ(words, (std::set<std::string>{"%61%6C%2C%70%68%61", "%62%65%74%61"}));

    service.clearRequests();
    r = run(queryArgs(out, path("again.csv"), {"--request-form", "plain"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto rows = readTextExport(path("again.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at(0), "al,pha");
    EXPECT_EQ(rows[1].at(0), "beta");
    EXPECT_EQ(service.requests().size(), 2u);
}

// ---- accounts: the stop rule, copied requests, pacing of every request

// One cookie that the service blocks after five requests, for good: at most the requests in
// flight follow the first block, the rest is not queried, standard error says why and until
// when the account rests, exit 4.
TEST_F(LongRunCliTest, ABlockedSingleCookieEndsTheRun) {
    fake::AccountRules rules;
    rules.blockAfter = 5;
    rules.blocksLast = true;
    service.setAccountRules(rules);
    const std::vector<std::string> words = numbered(200);
    const std::string out = path("blocked.csv");
    const CliResult r = run(queryArgs(keywordFile(words), out, {"--threads", "4"}));
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_LE(static_cast<int>(service.requests().size()) - 6, 4) << "sent after the block";
    EXPECT_NE(r.err.find("the cookie got a request block (status 10001): it rests until "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(countOf(r.err, "no usable cookie is left"), 1) << r.err;
    int values = 0, blocked = 0, notQueried = 0;
    for (const auto& row : readTextExport(out)) {
        blocked += row.at(1) == kBlocked;
        notQueried += row.at(1) == kNotQueried;
        values += row.at(1) != kBlocked && row.at(1) != kNotQueried;
    }
    EXPECT_EQ(values, 25);
    EXPECT_EQ(blocked, 5 * service.blockedAnswers());
    EXPECT_EQ(values + blocked + notQueried, 200);

    // The check of unindexed keywords obeys the same rule: refused, nothing more is sent.
    service.setAccountRules({});
    service.clearRequests();
    const CliResult refused = run(queryArgs(keywordFile(numbered(40)), path("refused.csv"),
                                            {"--cookie", "BDUSS=wrong", "--check-words"}));
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    EXPECT_EQ(service.requests().size(), 1u) << "one refused check, then nothing";
    EXPECT_NE(refused.err.find("no usable cookie is left"), std::string::npos) << refused.err;
}

// The request the browser sends, copied from its developer tools: in a cookie file each form
// gives its cookie and headers to every request where the service requires a header;
// several accounts stand in blocks; header values never reach standard error.
TEST_F(LongRunCliTest, CopiedRequestsInACookieFileCarryTheirHeaders) {
    service.setRequiredHeader("Cipher-Text", "c1pher");
    const std::string bash =
        "curl 'https://index.baidu.com/api/SearchApi/index?area=0&word=x&days=30' \\\n"
        "  -H 'Accept: application/json, text/plain, */*' \\\n"
        "  -H 'Cipher-Text: c1pher' \\\n"
        "  -H 'Referer: https://index.baidu.com/v2/main/index.html' \\\n"
        "  -b 'BAIDUID=ABC:FG=1; BDUSS=corvanta-demo' \\\n"
        "  --compressed\n";
    const std::string cmd =
        "curl ^\"https://index.baidu.com/api/SearchApi/index?area=0^&word=x^\" ^\r\n"
        "  -H ^\"Accept: application/json^\" ^\r\n"
        "  -H ^\"Cipher-Text: c1pher^\" ^\r\n"
        "  -H ^\"Cookie: BDUSS=corvanta-demo; n=2^\" ^\r\n"
        "  --compressed\r\n";
    const std::string raw = "GET /api/SearchApi/index?area=0&word=x HTTP/1.1\n"
                            "Host: index.baidu.com\n"
                            "Cookie: BDUSS=corvanta-demo; n=3\n"
                            "Cipher-Text: c1pher\n"
                            "Connection: keep-alive\n"
                            "Content-Length: 0\n";
    struct Case {
        const char* name;
        std::string text;
        int accounts;
    };
    const Case cases[] = {
        {"bash", bash, 1},
        {"cmd", cmd, 1},
        {"raw headers", raw, 1},
        {"three accounts", "# first\n" + bash + "\n" + cmd + "\r\n\n" + raw, 3},
    };
    const std::vector<std::string> words = numbered(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        const std::string out = path("copied.csv");
        const CliResult r =
            run(queryArgs(keywordFile(words), out, {"--cookie-file", file("account.txt", c.text)}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        expectEveryRowAValue(out, words);
        EXPECT_EQ(r.err.find("c1pher"), std::string::npos) << r.err;
        std::set<std::string> cookies;
        for (const auto& request : service.requests()) {
            int hosts = 0, lengths = 0;
            for (const auto& line : request.headerLines) {
                if (line.starts_with("Cookie: "))
                    cookies.insert(line);
                hosts += line.starts_with("Host:");
                lengths += line.starts_with("Content-Length:");
            }
            EXPECT_EQ(hosts, 1) << "the copied Host is dropped";
            EXPECT_LE(lengths, 1);
        }
        EXPECT_EQ(static_cast<int>(cookies.size()), c.accounts);
    }

    // Without the header: 10018 once per group of five, never asked again, explained.
    service.clearRequests();
    const CliResult r = run(queryArgs(keywordFile(numbered(10)), path("bare.csv"),
                                      {"--retries", "2", "--retry-wait", "1"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_NE(r.err.find("10 row(s) failed with status 10018"), std::string::npos) << r.err;

    // A copied request that cannot be used is refused before anything is sent, by its line.
    service.clearRequests();
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"BDUSS=a\n\ncurl 'https://x/' -H 'Accept: */*'\n", "(line 3) holds a copied request "
                                                                 "without a cookie"},
             {"curl 'https://x/ -b 'BDUSS=a'\n", "cannot be read"},
             {"BDUSS=a\ncurl 'https://x/' -b 'BDUSS=b'\n", "not set apart by a blank line"}}) {
        const CliResult bad = run(
            queryArgs(keywordFile(), path("bad.csv"), {"--cookie-file", file("bad.txt", text)}));
        EXPECT_EQ(bad.exitCode, 2) << text;
        EXPECT_NE(bad.err.find(message), std::string::npos) << bad.err;
    }
    EXPECT_TRUE(service.requests().empty());
}

// --rate paces every request of a run: the not-indexed check, the groups and the one-keyword
// requests that follow a group answered 10002, the daily series' windows and keys. The run
// cannot be faster than its requests at the rate allow.
TEST_F(LongRunCliTest, TheRateCoversEveryRequest) {
    service.setUnknownKeywords({"kw3", "kw12"});
    const std::vector<std::string> words = numbered(30);
    struct Case {
        const char* name;
        std::vector<std::string> more;
    };
    for (const Case& c : {Case{"check words", {"--check-words"}}, Case{"10002 groups", {}}}) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        std::vector<std::string> more = {"--rate", "10", "--threads", "8"};
        more.insert(more.end(), c.more.begin(), c.more.end());
        const auto started = std::chrono::steady_clock::now();
        const CliResult r = run(queryArgs(keywordFile(words), path("paced.csv"), more));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r.exitCode, 0) << r.err; // two keywords are not indexed: not a failure
        const auto sent = static_cast<double>(service.requests().size());
        EXPECT_GE(sent, 8);
        EXPECT_GE(seconds, (sent - 1) / 10 * 0.95) << sent << " requests";
    }

    service.clearRequests();
    const auto started = std::chrono::steady_clock::now();
    const CliResult r = run({"series", keywordFile({"a", "b", "c", "d", "e", "f"}), "-o",
                             path("series.csv"), "--from", "2024-01-01", "--to", "2024-01-10",
                             "--cookie", kCookie, "--endpoint", service.baseUrl(), "--rate", "8"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto sent = static_cast<double>(service.requests().size());
    EXPECT_EQ(sent, 4) << "a window and its key for each group of five keywords";
    EXPECT_GE(seconds, (sent - 1) / 8 * 0.95);
}

} // namespace
} // namespace corvanta

namespace corvanta {
namespace {

// A row's record goes through every saved form of a list (journal, the exported files, JSON
// Lines) and back without losing or mixing anything: keyword, figures, trends, the user's
// columns, status.
class RowRecordCliTest : public LongRunCliTest {
protected:
    static constexpr const char* kNote = "备注";
    // Ten rows: six with values, then 失败, 未查询, 未收录 and 请求受限; every row has a
    // note in a column the user added.
    std::shared_ptr<ResultsTable> fixtureList(bool trends) const {
        auto table = std::make_shared<ResultsTable>(trends, std::vector<std::string>{kNote});
        const std::vector<std::string> words = numbered(10, "w");
        table->appendKeywords(words);
        for (int row = 0; row < 10; ++row) {
            const std::string& word = words[static_cast<std::size_t>(row)];
            QueryOutcome outcome;
            if (row < 6) {
                const auto averages = FakeIndexService::expectedAverages(word, 7);
                outcome.status = QueryStatus::Ok;
                outcome.pc = std::to_string(averages.pc);
                outcome.mobile = std::to_string(averages.wise);
                outcome.overall = std::to_string(averages.all);
                for (std::size_t i = 0; i < outcome.trends.size(); ++i)
                    outcome.trends[i] = std::to_string(row * 10 + static_cast<int>(i) - 20);
            } else {
                const QueryStatus statuses[] = {QueryStatus::Failed, QueryStatus::NotQueried,
                                                QueryStatus::NotIndexed,
                                                QueryStatus::RequestBlocked};
                outcome = failedOutcome(statuses[row - 6], "why");
            }
            table->setOutcome(row, outcome);
            table->setCellText(row, table->firstUserColumn(), "note " + std::to_string(row));
        }
        return table;
    }

    void writeList(const ResultsTable& table, const std::string& file, bool trends) const {
        if (file.ends_with(".jsonl")) {
            const ExportResult written = exportResults(table, file);
            ASSERT_TRUE(written.ok) << written.error;
            return;
        }
        QueryConditions conditions;
        conditions.trends = trends;
        const ExportResult written = exportResults(table, file, conditions);
        ASSERT_TRUE(written.ok) << written.error;
    }
};

// A keyword holding a line break, another control character or a NUL is refused wherever it
// comes from, naming the file and its row, before any request: it would forge rows in a text
// list, or go out cut short. One holding the separator is refused for a text list only.
TEST_F(RowRecordCliTest, AKeywordThatWouldForgeRowsIsRefusedBeforeAnyRequest) {
    const struct {
        std::string keyword;
        std::string extension;
        std::string says;
    } cases[] = {
        {"evil\nFAKE|1|2|3|\nzzz", ".xlsx", "line 3, holds the control character 0x0A"},
        {"evil\r\nFAKE|1|2|3|", ".jsonl", "line 2, holds the control character 0x0D"},
        {std::string("nul\0cut", 7), ".jsonl", "line 2, holds the control character 0x00"},
        {"bell\x07", ".xls", "line 3, holds the control character 0x07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        ResultsTable table;
        table.appendKeywords({"w1", c.keyword, "w3"});
        const std::string list = path("forged" + c.extension);
        writeList(table, list, false);
        service.clearRequests();
        const CliResult r = run({"requery", list, "-o", path("out.txt"), "--cookie", kCookie,
                                 "--endpoint", service.baseUrl()});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("forged" + c.extension), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(service.requests().empty());
        EXPECT_FALSE(fs::exists(path("out.txt")));
    }

    // "|" splits a row of a text list: refused for .txt and .csv before any request, asked
    // for and kept whole in a workbook.
    ResultsTable table;
    table.appendKeywords({"w1", "foo|bar", "w3"});
    const std::string list = path("bar.xlsx");
    writeList(table, list, false);
    for (const char* out : {"out.txt", "out.csv"}) {
        service.clearRequests();
        const CliResult r = run({"requery", list, "-o", path(out), "--cookie", kCookie,
                                 "--endpoint", service.baseUrl()});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("row 2: a cell holds the separator \"|\""), std::string::npos)
            << r.err;
        EXPECT_TRUE(service.requests().empty());
    }
    const CliResult r = run({"requery", list, "-o", path("out.xlsx"), "--cookie", kCookie,
                             "--endpoint", service.baseUrl()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Error error;
    const auto loaded = loadList(path("out.xlsx"), error);
    ASSERT_TRUE(loaded) << error;
    ASSERT_EQ(loaded->records.size(), 3u);
    EXPECT_EQ(loaded->records[1].keyword, "foo|bar");
    EXPECT_EQ(*loaded->records[1].cell("PC指数"),
              std::to_string(FakeIndexService::expectedAverages("foo|bar", 7).pc));
}

// A list's settings sheet keeps the rules the options keep: settings no option could give
// (999,999,999 days, a region code of nine digits, dates in the wrong order or the future)
// send no request; nor does a list with more columns of a user's than any format holds.
TEST_F(RowRecordCliTest, AListsSettingsAndColumnsKeepTheOptionsRulesBeforeAnyRequest) {
    ResultsTable table;
    table.appendKeywords({"w1", "w2"});
    QueryConditions days;
    days.days = 999999999;
    QueryConditions area;
    area.area = 999999999;
    QueryConditions dates;
    dates.from = "2099-12-31";
    dates.to = "1900-01-01";
    QueryConditions future;
    future.from = "2020-01-01";
    future.to = "2099-12-31";
    for (const auto& [conditions, says] : std::vector<std::pair<QueryConditions, std::string>>{
             {days, "days 999999999 is not a whole number from 1 to"},
             {area, "region code 999999999 is not from 0 to 9999"},
             {dates, "the start date 2099-12-31 is after the end date 1900-01-01"},
             {future, "the end date 2099-12-31 is after"}}) {
        SCOPED_TRACE(says);
        const std::string list = path("sheet.xlsx");
        ASSERT_TRUE(exportResults(table, list, conditions).ok);
        service.clearRequests();
        const CliResult r = run({"requery", list, "-o", path("out.xlsx"), "--cookie", kCookie,
                                 "--endpoint", service.baseUrl()});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("sheet 查询条件 that cannot be asked: " + says), std::string::npos)
            << r.err;
        EXPECT_TRUE(service.requests().empty());
    }

    std::vector<std::string> userTitles;
    for (std::size_t i = 0; i <= kMaxUserColumns; ++i)
        userTitles.push_back("c" + std::to_string(i));
    ResultsTable wide(false, userTitles);
    wide.appendKeywords({"w1"});
    for (const std::string extension : {".xlsx", ".jsonl"}) {
        const std::string list = path("wide" + extension);
        writeList(wide, list, false);
        service.clearRequests();
        const CliResult r = run({"requery", list, "-o", path("out.xlsx"), "--cookie", kCookie,
                                 "--endpoint", service.baseUrl()});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("besides the program's"), std::string::npos) << r.err;
        EXPECT_TRUE(service.requests().empty());
    }
}

TEST_F(RowRecordCliTest, RequeryOfEveryFormatKeepsEveryColumnAndAsksOnlyTheOpenRows) {
    service.setUnknownKeywords({"w8"});
    for (const bool trends : {false, true}) {
        for (const std::string extension : {".txt", ".csv", ".xls", ".xlsx", ".jsonl"}) {
            SCOPED_TRACE(extension + (trends ? " with trends" : ""));
            const auto fixture = fixtureList(trends);
            const std::string list = path("list" + extension);
            writeList(*fixture, list, trends);
            service.clearRequests();
            // Written over the list itself, as a requery does without -o.
            const CliResult r = run({"requery", list, "--cookie", kCookie, "--endpoint",
                                     service.baseUrl(), "--request-form", "plain"});
            EXPECT_EQ(r.exitCode, 0) << r.err; // w8 stays 未收录, which needs nothing more
            std::map<std::string, int> asked = requestsByKeyword();
            EXPECT_EQ(asked, (std::map<std::string, int>{{"w6", 1}, {"w7", 1}, {"w9", 1}}));

            Error error;
            const auto loaded = loadList(list, error);
            ASSERT_TRUE(loaded) << error;
            EXPECT_EQ(loaded->trends, trends);
            ASSERT_EQ(loaded->records.size(), 10u);
            for (int row = 0; row < 10; ++row) {
                SCOPED_TRACE(row);
                const RowRecord& record = loaded->records[static_cast<std::size_t>(row)];
                const RowRecord before = recordOfRow(*fixture, row);
                EXPECT_EQ(record.keyword, before.keyword);
                const std::string* note = record.cell(
                    loaded->userTitles.empty() ? std::string() : loaded->userTitles.front());
                ASSERT_NE(note, nullptr) << "the user's column is lost";
                EXPECT_EQ(*note, "note " + std::to_string(row));
                if (row < 6 || row == 8) {
                    for (const auto& [title, text] : before.cells)
                        if (title != kNote) {
                            EXPECT_EQ(*record.cell(title), text) << title;
                        }
                    continue;
                }
                EXPECT_EQ(record.status, QueryStatus::Ok);
                const auto averages = FakeIndexService::expectedAverages(record.keyword, 7);
                EXPECT_EQ(*record.cell("总指数"), std::to_string(averages.all));
                if (trends) {
                    EXPECT_FALSE(record.cell("PC同比")->empty());
                }
            }
            if (extension == ".xls" || extension == ".xlsx") {
                ASSERT_TRUE(loaded->conditions.has_value());
                EXPECT_EQ(loaded->conditions->days, 7);
                EXPECT_EQ(loaded->conditions->trends, trends);
            }
            EXPECT_FALSE(fs::exists(list + ".journal")) << "nothing is left to ask again";
        }
    }
}

TEST_F(RowRecordCliTest, RequeryWithOtherSettingsThanTheListsIsRefusedBeforeAnyRequest) {
    const auto plain = fixtureList(false);
    const std::string workbook = path("list.xlsx");
    writeList(*plain, workbook, false);
    const std::string text = path("list.txt");
    writeList(*plain, text, false);
    const std::vector<std::string> common = {"--cookie", kCookie, "--endpoint", service.baseUrl()};
    struct Case {
        std::string list;
        std::vector<std::string> more;
        std::string message;
    };
    const Case cases[] = {
        {workbook,
         {"--period", "30"},
         "was fetched with 7 days (its sheet 查询条件); --period asks 30 days"},
        {workbook, {"--days", "8"}, "--days asks 8 days"},
        {workbook, {"--area", "911"}, "was fetched with area 0"},
        {workbook, {"--trends"}, "has no trend columns"},
        {text, {"--trends"}, "has no trend columns"},
    };
    const std::string before = test::readText(workbook);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"requery", c.list};
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), c.more.begin(), c.more.end());
        const CliResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(test::readText(workbook), before);

    // Settings not repeated are the list's own: a 30-day list is asked again for 30 days.
    QueryConditions thirty;
    thirty.days = 30;
    ASSERT_TRUE(exportResults(*plain, workbook, thirty).ok);
    const std::string merged = path("merged.jsonl");
    std::vector<std::string> args = {"requery", workbook, "-o", merged};
    args.insert(args.end(), common.begin(), common.end());
    EXPECT_EQ(run(args).exitCode, 0); // figures, and 未收录 for the unindexed
    ASSERT_FALSE(service.requests().empty());
    for (const auto& request : service.requests())
        EXPECT_NE(request.requestLine.find("days=30"), std::string::npos) << request.requestLine;
}

// A killed run run again keeps every column, trends included, from the store. A journal an
// earlier version left is still taken by --resume, and with other settings refused, naming
// the difference.
TEST_F(RowRecordCliTest, ARunAgainKeepsTrendsAndAnOldJournalRefusesOtherSettings) {
    shareStore = true;
    for (const bool trends : {false, true}) {
        SCOPED_TRACE(trends ? "with trends" : "without trends");
        service.clearRequests();
        service.setLatencyMs(40);
        const std::vector<std::string> words = numbered(40, trends ? "t" : "p");
        const std::string keywords = keywordFile(words);
        const std::string out = path(trends ? "trends.jsonl" : "plain.jsonl");
        std::vector<std::string> more = {"--threads", "2", "--request-form", "plain"};
        if (trends)
            more.push_back("--trends");
        const CliProcess process = cli();
        process.start(queryArgs(keywords, out, more));
        ASSERT_TRUE(service.waitForRequests(20, 30s)); // answers older than 200 ms are kept
        ASSERT_TRUE(process.signal("KILL"));
        ASSERT_TRUE(process.wait(20s));
        service.setLatencyMs(0);
        const std::size_t before = service.requests().size();
        CliResult r = run(queryArgs(keywords, out, more));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_LT(service.requests().size() - before, words.size()) << r.err;
        const auto rows = jsonLines(test::readText(out));
        ASSERT_EQ(rows.size(), words.size());
        for (const auto& row : rows) {
            EXPECT_EQ(row["status"], "ok");
            EXPECT_EQ(row.contains("pc_yoy"), trends) << row.dump();
            if (trends) {
                EXPECT_FALSE(row["pc_yoy"].get<std::string>().empty()) << row.dump();
            }
        }

        // The journal of an earlier version, for 7 days over area 0.
        const std::string journal = out + ".journal";
        const std::string kept = std::string(R"({"settings":{"days":7,"area":0,"trends":)") +
                                 (trends ? "true" : "false") + "}}\n" + R"({"row":0,"keyword":")" +
                                 words[0] +
                                 R"(","pc":"1","mobile":"1","overall":"2","status":"ok"})" + "\n";
        file(fs::path(journal).filename().string(), kept);
        const std::size_t asked = service.requests().size();
        for (const auto& [option, message] :
             std::vector<std::pair<std::vector<std::string>, std::string>>{
                 {{"--period", "365"}, "holds rows fetched with 7 days; this run asks 365 days"},
                 {{"--area", "911"}, "holds rows fetched with area 0; this run asks area 911"},
             }) {
            std::vector<std::string> other = more;
            other.insert(other.end(), option.begin(), option.end());
            other.push_back("--resume");
            r = run(queryArgs(keywords, out, other));
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        }
        EXPECT_EQ(service.requests().size(), asked);
        EXPECT_EQ(test::readText(journal), kept);
        // Without --resume it is left alone, and said.
        r = run(queryArgs(keywords, out, more));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("--resume takes its rows"), std::string::npos) << r.err;
        EXPECT_EQ(test::readText(journal), kept);
        more.push_back("--resume");
        r = run(queryArgs(keywords, out, more));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("resuming: 1 rows"), std::string::npos) << r.err;
        EXPECT_EQ(service.requests().size(), asked);
        EXPECT_FALSE(fs::exists(journal)) << "read once";
    }
}

} // namespace
} // namespace corvanta

namespace corvanta {
namespace {

// The journal an earlier version kept, read by --resume: a line cut by a kill passed over, a
// broken field an error, never a crash.
class JournalCliTest : public LongRunCliTest {};

TEST_F(JournalCliTest, ARunWithoutUsableCookiesIsAskedWholeWhenRunAgain) {
    const std::string keywords = keywordFile();
    const std::string out = path("out.csv");
    CliResult r = run(queryArgs(
        keywords, out, {"--cookie", "BDUSS=stale", "--request-form", "plain", "--threads", "1"}));
    EXPECT_EQ(r.exitCode, 4) << r.err; // rows left unasked: the account needs the user
    EXPECT_FALSE(fs::exists(out + ".journal")) << r.err;

    service.clearRequests();
    r = run(queryArgs(keywords, out, {"--request-form", "plain"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(service.requests().size(), 5u);
}

// 未收录 is an outcome that asking again does not change: resume does not ask it again, and a
// run whose only failures are 未收录 leaves no journal.
TEST_F(JournalCliTest, NotIndexedRowsAreFinal) {
    service.setUnknownKeywords({"python"});
    const std::vector<std::string> words = {"python", "java"};
    const std::string keywords = keywordFile(words);
    const std::string out = path("out.csv");
    file("out.csv.journal",
         R"({"settings":{"days":7,"area":0,"trends":false}})"
         "\n"
         R"({"row":0,"keyword":"python","pc":"未收录","mobile":"未收录","overall":"未收录",)"
         R"("status":"未收录","reason":"x"})"
         "\n");
    const CliResult r = run(queryArgs(keywords, out, {"--resume", "--request-form", "plain"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(requestsByKeyword(), (std::map<std::string, int>{{"java", 1}}));
    EXPECT_FALSE(fs::exists(out + ".journal")) << r.err;
    EXPECT_EQ(readTextExport(out).at(0).at(1), "未收录");
}

// A journal row is restored as it stands, so it must hold what its status says: a success
// whose figures are not whole numbers, or a 未收录 row holding figures, refuses the resume
// (naming the journal and the line) before any request; signed and empty trends are fine.
TEST_F(JournalCliTest, ARowWhoseFiguresDoNotFitItsStatusRefusesTheResume) {
    const std::string keywords = keywordFile({"a", "b"});
    const std::string out = path("out.csv");
    const std::string journal = out + ".journal";
    const auto settings = [](bool trends) {
        return std::string(R"({"settings":{"days":7,"area":0,"trends":)") +
               (trends ? "true" : "false") + "}}\n";
    };
    const std::string good =
        R"({"row":0,"keyword":"a","pc":"1","mobile":"1","overall":"2","status":"ok"})"
        "\n";
    struct Case {
        const char* fields; // of row 1, keyword b
        bool trends;
        const char* message; // empty: restored
    };
    const Case cases[] = {
        {R"("pc":"abc","mobile":"1","overall":"2","status":"ok")", false,
         "a \"pc\" that is not a whole number, though its status is \"ok\""},
        {R"("pc":"1.5","mobile":"1","overall":"2","status":"ok")", false, "a \"pc\""},
        {R"("pc":"1","mobile":"","overall":"2","status":"ok")", false, "a \"mobile\""},
        {R"("pc":"1","mobile":"1","status":"ok")", false, "a \"overall\""},
        {R"("pc":"1","mobile":"1","overall":"失败","status":"ok")", false, "a \"overall\""},
        {R"("pc":"1","mobile":"1","overall":"2","overall_yoy":"5%","status":"ok")", true,
         "a \"overall_yoy\""},
        {R"("pc":"12","mobile":"未收录","overall":"未收录","status":"未收录")", false,
         "a \"pc\" that is neither empty nor a mark, though its status is \"未收录\""},
        {R"("pc":"7","mobile":"+1","overall":"-2","overall_yoy":"-12","pc_qoq":"","status":"ok")",
         true, ""},
        {R"("pc":"未收录","mobile":"","overall":"未收录","status":"未收录")", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        service.clearRequests();
        const std::string text =
            settings(c.trends) + good + R"({"row":1,"keyword":"b",)" + c.fields + "}\n";
        file("out.csv.journal", text);
        std::vector<std::string> more = {"--resume", "--request-form", "plain"};
        if (c.trends)
            more.push_back("--trends");
        const CliResult r = run(queryArgs(keywords, out, more));
        if (*c.message == '\0') {
            EXPECT_NE(r.exitCode, 2) << r.err;
            EXPECT_TRUE(service.requests().empty()) << "both rows are restored";
            continue;
        }
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("line 3 of the journal '" + journal + "'"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(service.requests().empty());
        EXPECT_EQ(test::readText(journal), text) << "the journal is kept";
    }
}

// In a list read back a row is a result only when its figures are whole numbers: any other
// text is asked again by a requery. A JSON Lines row that says "ok" over such a figure is a
// damaged line, named.
TEST_F(JournalCliTest, AListRowWithAFigureThatIsNoNumberIsAskedAgain) {
    const std::string list = file("list.csv", "a|12|3|15|\r\n"
                                              "b|12.5|3|15|\r\n"
                                              "c|abc|3|4|\r\n"
                                              "d|+3|-2|1|\r\n"
                                              "e|1,234|3|4|\r\n");
    const CliResult r = run({"requery", list, "-o", path("merged.csv"), "--cookie", kCookie,
                             "--endpoint", service.baseUrl(), "--request-form", "plain"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(requestsByKeyword(), (std::map<std::string, int>{{"b", 1}, {"c", 1}, {"e", 1}}));
    const auto rows = readTextExport(path("merged.csv"));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].at(1), "12");
    EXPECT_EQ(rows[1].at(1), std::to_string(FakeIndexService::expectedAverages("b", 7).pc));

    const std::string lines =
        file("list.jsonl", R"({"keyword":"a","pc":"1","mobile":"1","overall":"2","status":"ok"})"
                           "\n"
                           R"({"keyword":"b","pc":"1","mobile":"x","overall":"2","status":"ok"})"
                           "\n");
    Error error;
    EXPECT_FALSE(loadList(lines, error));
    EXPECT_EQ(error.kind, ErrorKind::BadRecord) << error;
    EXPECT_EQ(error.line, 2) << error;
    EXPECT_EQ(error.detail.find("has a \"mobile\" that is not a whole number"), 0u) << error;
}

// A link under the journal's name is never read through: --resume refuses it before any
// request; --restart removes the link alone, never what it points to.
TEST_F(JournalCliTest, AJournalNameHoldingALinkIsNeverReadThrough) {
    const std::string out = path("out.csv");
    file("precious.txt", "keep");
    for (const std::string& target : {std::string("/dev/zero"), path("precious.txt")}) {
        SCOPED_TRACE(target);
        fs::remove(out + ".journal");
        fs::create_symlink(target, out + ".journal");
        CliResult r = run(queryArgs(keywordFile(), out, {"--resume"}));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("is a symbolic link or a special file"), std::string::npos) << r.err;
        EXPECT_TRUE(service.requests().empty());
        EXPECT_TRUE(fs::is_symlink(out + ".journal"));
        r = run(queryArgs(keywordFile(), out, {"--restart", "--no-store"}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(out + ".journal")));
        service.clearRequests();
    }
    EXPECT_EQ(test::readText(path("precious.txt")), "keep");
}

TEST_F(JournalCliTest, ALineCutByAKillIsPassedOver) {
    const std::string journal =
        file("cut.journal",
             R"({"settings":{"days":7,"area":0,"trends":false}})"
             "\n"
             R"({"row":0,"keyword":"a","pc":"1","mobile":"1","overall":"2","status":"ok"})"
             "\n"
             R"({"row":1,"keyword":"b","pc")");
    std::string error;
    const auto contents = cli::readJournal(journal, error);
    ASSERT_TRUE(contents) << error;
    std::vector<int> rows;
    for (const auto& [row, record] : contents->rows)
        rows.push_back(row);
    EXPECT_EQ(rows, (std::vector<int>{0}));
}

// A journal line is never taken in beyond its bound: a huge one (a damaged or foreign file)
// is an error naming the line, not gigabytes of memory before any request.
TEST_F(JournalCliTest, AnOverlongLineIsAnErrorNamingItWithoutReadingItWhole) {
    std::string error;
    const std::string journal =
        file("long.journal", R"({"settings":{"days":7,"area":0,"trends":false}})"
                             "\n");
    {
        std::ofstream out(journal, std::ios::binary | std::ios::app);
        out << "{\"row\":0,\"keyword\":\"" << std::string(cli::kMaxJournalLineBytes, 'x')
            << "\"}\n";
    }
    EXPECT_FALSE(cli::readJournal(journal, error));
    EXPECT_NE(error.find("line 2 of the journal"), std::string::npos) << error.substr(0, 200);
    EXPECT_NE(error.find("is longer than 16 MiB"), std::string::npos) << error.substr(0, 200);
}

TEST_F(JournalCliTest, AFieldOfTheWrongTypeIsAnErrorNamingTheLine) {
    const std::string keywords = keywordFile({"a", "b"});
    const std::string out = path("out.csv");
    const std::string settings = R"({"settings":{"days":7,"area":0,"trends":false}})";
    const std::string good =
        R"({"row":0,"keyword":"a","pc":"1","mobile":"1","overall":"2","status":"ok","reason":""})";
    const std::pair<std::string, std::string> cases[] = {
        {settings + "\n" + R"({"row":0,"keyword":5,"status":"ok"})", "line 2 of the journal"},
        {settings + "\n" + good + "\n" + R"({"row":"1","keyword":"b","status":"ok"})",
         "line 3 of the journal"},
        {settings + "\n" + R"({"row":0,"keyword":"a","pc":1,"status":"ok"})",
         "a \"pc\" that is not a text"},
        {settings + "\n" + R"({"row":0,"keyword":"a","status":["ok"]})", "line 2"},
        {settings + "\n" + R"({"row":0,"keyword":"a","columns":[1],"status":"ok"})", "line 2"},
        {R"({"settings":{"days":"7","area":0,"trends":false}})", "settings that cannot be read"},
        {good, "does not say which settings"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        file("out.csv.journal", text + "\n");
        const CliResult r = run(queryArgs(keywords, out, {"--resume"}));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(test::readText(out + ".journal"), text + "\n") << "the journal is kept";
    }
    EXPECT_TRUE(service.requests().empty());
}

} // namespace
} // namespace corvanta

namespace corvanta {
namespace {

// Without --rate a run keeps the safe pace, one request every 10 s per account, and its
// first line says so.
TEST_F(CliTest, TheDefaultPaceIsOneRequestInTenSecondsAndSaysSo) {
    CliProcess process = cli();
    process.unpaced = false;
    process.start(queryArgs(keywordFile(numbered(3)), path("out.csv"),
                            {"--request-form", "plain", "--progress-every", "0"}));
    ASSERT_TRUE(process.waitForError(
        [](const std::string& err) { return err.find("querying 3 keywords") != std::string::npos; },
        20s));
    ASSERT_TRUE(service.waitForRequests(1, 20s));
    // The second request is due 10 s after the first: none comes within the next second.
    EXPECT_FALSE(service.waitForRequests(2, 1s));
    ASSERT_TRUE(process.signal("INT"));
    const std::optional<CliResult> r = process.wait(20s);
    ASSERT_TRUE(r);
    EXPECT_NE(
        r->err.find("querying 3 keywords (UTF-8; 7 days, 15 threads, one request every 10 s per "
                    "account, 2 retries) at"),
        std::string::npos)
        << r->err;
    EXPECT_EQ(r->err.find("warning: --rate"), std::string::npos) << r->err;
}

// The pace is the account's, not the process's: two runs on one account that share the
// store (overlapping scheduled runs) keep it together at the service.
TEST_F(CliTest, TwoProcessesOnOneAccountKeepItsPaceTogether) {
    // The store as a user's is: made by an earlier run.
    Error error;
    ASSERT_TRUE(Store::open((folder_ / "data" / "Corvanta" / "store.sqlite").string(), error))
        << error.detail;
    std::vector<CliProcess> processes;
    for (const std::string name : {"a", "b"}) {
        fs::create_directories(folder_ / name);
        processes.emplace_back(folder_ / name, folder_ / "data");
        // Keywords of its own: the store's answers of the other run would spare requests.
        const std::string keywords = file(name + ".txt", lines(numbered(4, name)));
        processes.back().start(queryArgs(keywords, path(name + ".csv"),
                                         {"--rate", "5", "--rate-jitter", "0", "--request-form",
                                          "plain", "--threads", "2", "--progress-every", "0"}));
    }
    std::string errors;
    for (const CliProcess& process : processes) {
        const std::optional<CliResult> r = process.wait(60s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exitCode, 0) << r->err;
        errors += r->err;
    }
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    for (const auto& request : service.requests())
        arrivals.push_back(request.arrived);
    ASSERT_EQ(arrivals.size(), 8u);
    std::sort(arrivals.begin(), arrivals.end());
    auto shortest = std::chrono::steady_clock::duration::max();
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        shortest = std::min(shortest, arrivals[i] - arrivals[i - 1]);
    // 200 ms apart; half of it allows for a request sent late on a busy machine, while two
    // paces of their own would send together.
    EXPECT_GE(shortest, 100ms) << errors;
}

// A blocked account rests in the store's ledger: the next run sends nothing with it, says
// until when and what to do, and exits 4; --use-resting-accounts sends anyway. A cookie the
// service refused is not sent again until the cookie changes.
TEST_F(CliTest, BlockedAndRefusedAccountsRestAcrossRuns) {
    shareStore = true;
    const std::vector<std::string> args = {"--request-form",   "plain", "--threads", "1",
                                           "--progress-every", "0"};
    const auto query = [&](const std::string& name, std::vector<std::string> more) {
        more.insert(more.end(), args.begin(), args.end());
        return run(
            queryArgs(file(name + ".txt", lines(numbered(3, name))), path(name + ".csv"), more));
    };

    service.setFault(fake::Fault::RateLimited);
    CliResult r = query("first", {});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("it rests until "), std::string::npos) << r.err;
    EXPECT_EQ(service.requests().size(), 1u);

    service.setFault(fake::Fault::None);
    service.clearRequests();
    r = query("second", {});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(service.requests().empty()) << "a resting account was sent to";
    EXPECT_NE(r.err.find("the cookie rests until "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(local time)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--use-resting-accounts"), std::string::npos) << r.err;

    r = query("third", {"--use-resting-accounts"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(service.requests().size(), 3u);

    // A refusal: that cookie is not sent again; another cookie of the account is.
    service.clearRequests();
    r = query("stale", {"--cookie", "BDUSS=stale"});
    EXPECT_EQ(service.requests().size(), 1u);
    service.clearRequests();
    r = query("again", {"--cookie", "BDUSS=stale"});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(service.requests().empty()) << "a refused cookie was sent again";
    EXPECT_NE(r.err.find("refused by the service before"), std::string::npos) << r.err;
    r = query("changed", {"--cookie", "BDUSS=stale; BAIDUID=new"});
    EXPECT_FALSE(service.requests().empty()) << "a changed cookie was not tried";
}

// A request that ends without an answer is said in the batch mode's words with the number
// users know, never in the window's Chinese: the not-indexed check's failure line names it.
TEST_F(CliTest, TransportFailuresAreSaidInEnglishWithTheirNumber) {
    FakeIndexService::Options secureOptions;
    secureOptions.tls = true;
    FakeIndexService secure(secureOptions);
    ASSERT_TRUE(secure.start()) << secure.lastError();
    FakeIndexService closed;
    ASSERT_TRUE(closed.start());
    const std::string closedBase = closed.baseUrl();
    closed.stop();
    struct Case {
        const char* name;
        std::function<std::string()> arrange; // gives the endpoint
        const char* words;
    };
    const std::vector<Case> cases = {
        {"dead port", [&] { return closedBase; },
         "the request could not be sent (no connection) (711)"},
        {"stall past the deadline",
         [&] {
             // The request is read and nothing comes back.
             service.queueRawAnswer(fake::RawAnswer{{}, fake::RawEnd::KeepOpen});
             return service.baseUrl();
         },
         "the request took longer than its deadline (--timeout) (718)"},
        {"oversize body",
         [&] {
             service.queueRawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 20000000\r\n\r\n{");
             return service.baseUrl();
         },
         "the answer is too large (715)"},
        {"redirect to a file",
         [&] {
             service.queueRawAnswer(
                 "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
             return service.baseUrl();
         },
         "a redirect to an address that is not http or https was refused (716)"},
        {"untrusted certificate", [&] { return secure.baseUrl(); },
         "the server's certificate is not trusted (717)"},
    };
    const std::string keywords = keywordFile({"abc"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setFault(fake::Fault::None);
        service.clearRawAnswers();
        const std::string endpoint = c.arrange();
        const CliResult r = run(queryArgs(keywords, path("out.csv"),
                                          {"--endpoint", endpoint, "--check-words", "--timeout",
                                           "1", "--retries", "0", "--rate", "0", "--no-store"}));
        const std::size_t at = r.err.find("checkWordsExists failed");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        EXPECT_NE(line.find(std::string("(失败: ") + c.words + ")"), std::string::npos) << line;
        // The mark is the list's own data; nothing else in the line is Chinese.
        std::string rest = line;
        rest.erase(rest.find("失败"), std::string("失败").size());
        for (const unsigned char ch : rest)
            ASSERT_LT(ch, 0x80) << line;
    }
}

// What the service answered is said in the batch mode's words too: the failure lines of the
// word check and of `series` hold no Chinese but the mark (the list's own data), the keyword
// and the service's own message.
TEST_F(CliTest, ServiceAnswersAreSaidInEnglish) {
    const auto raw = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    };
    const std::string message = "参数错误";
    // The line of `err` that starts with `start`, checked to hold nothing but ASCII besides
    // the pieces of data given.
    const auto englishLine = [](const std::string& err, const std::string& start,
                                const std::vector<std::string>& data) {
        const std::size_t at = err.find(start);
        EXPECT_NE(at, std::string::npos) << err;
        if (at == std::string::npos)
            return std::string();
        const std::string line = err.substr(at, err.find('\n', at) - at);
        std::string rest = line;
        for (const std::string& piece : data)
            if (const std::size_t found = rest.find(piece); found != std::string::npos)
                rest.erase(found, piece.size());
        for (const unsigned char ch : rest)
            EXPECT_LT(ch, 0x80) << line;
        return line;
    };
    const std::string keywords = keywordFile({"abc"});
    struct Case {
        const char* name;
        std::string answer;
        std::string words;
    };
    for (const Case& c :
         {Case{"a status", R"({"status":7,"message":")" + message + "\"}",
               "(失败: the service answered status 7 (" + message + "))"},
          Case{"no result list", R"({"status":0,"data":{}})",
               "(失败: the service's answer has no result list)"},
          Case{"nested too deep",
               R"({"status":1,"message":)" + std::string(40, '[') + std::string(40, ']') + "}",
               "(失败: the service's answer is nested too deep to be the index service's JSON)"}}) {
        SCOPED_TRACE(c.name);
        service.clearRawAnswers();
        service.queueRawAnswer(raw(c.answer));
        const CliResult r =
            run(queryArgs(keywords, path("out.csv"),
                          {"--check-words", "--retries", "0", "--rate", "0", "--no-store"}));
        const std::string line =
            englishLine(r.err, "corvanta-cli: checkWordsExists failed", {"失败", message});
        EXPECT_NE(line.find(c.words), std::string::npos) << line;
    }
    service.clearRawAnswers();

    // A series whose every request the service answers with a status.
    for (int i = 0; i < 6; ++i)
        service.queueRawAnswer(raw(R"({"status":7,"message":")" + message + "\"}"));
    const CliResult r = run({"series", keywordFile({"词"}), "-o", path("series.jsonl"), "--from",
                             "2024-01-01", "--to", "2024-01-10", "--cookie", kCookie, "--endpoint",
                             service.baseUrl(), "--rate", "0", "--no-store"});
    service.clearRawAnswers();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string line = englishLine(r.err, "failed: ", {"词", "失败", message});
    EXPECT_EQ(line, "failed: 词: 失败 (the service answered status 7 (" + message + "))");
}

} // namespace
} // namespace corvanta
