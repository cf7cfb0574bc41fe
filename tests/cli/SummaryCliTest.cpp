// The machine-readable side of the batch mode: --summary-json and --progress json, and the
// keyword file's encoding in the first line, as a scheduled job sees them (corvanta-cli as a
// child process against the fake service, no terminal, standard input closed).

#include "CliRunner.h"
#include "FakeIndexService.h"
#include "core/AccountText.h"
#include "support/TestText.h"
#include "util/Platform.h"

#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>

namespace corvanta {
namespace {

using fake::FakeIndexService;
using test::CliProcess;
using test::CliResult;
using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> errorLines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

// The first `count` keywords "<prefix>N" to which the fake's mixed mode gives `fault`.
std::vector<std::string> keywordsWithFault(fake::Fault fault, std::size_t count,
                                           const std::string& prefix) {
    std::vector<std::string> found;
    for (int i = 0; found.size() < count && i < 10000; ++i) {
        const std::string keyword = prefix + std::to_string(i);
        if (FakeIndexService::mixedFaultFor(keyword) == fault)
            found.push_back(keyword);
    }
    return found;
}

// The instant (seconds since 1970) of "YYYY-MM-DDTHH:MM:SS+HH:MM"; -1 when it is not that.
std::int64_t instantOfIsoTime(const std::string& text) {
    static const std::regex form(
        R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d))");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return -1;
    const auto number = [&](int i) { return std::stoi(m[i].str()); };
    using namespace std::chrono;
    const sys_days date = year{number(1)} / month{static_cast<unsigned>(number(2))} /
                          day{static_cast<unsigned>(number(3))};
    const std::int64_t local = duration_cast<seconds>(date.time_since_epoch()).count() +
                               number(4) * 3600 + number(5) * 60 + number(6);
    const std::int64_t offset = (m[7].str() == "-" ? -1 : 1) * (number(8) * 3600 + number(9) * 60);
    return local - offset;
}

class SummaryCliTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        folder_ = fs::temp_directory_path() /
                  ("corvanta-summary-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        fs::create_directories(folder_);
        ASSERT_TRUE(service.start()) << service.lastError();
    }
    void TearDown() override {
        service.stop();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    std::string file(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return path(name);
    }
    std::string keywordFile(const std::vector<std::string>& keywords,
                            const std::string& name = "keywords.txt") const {
        std::string text;
        for (const std::string& keyword : keywords)
            text += keyword + "\r\n";
        return file(name, text);
    }
    // `query KEYWORDS -o OUT` with the demo cookie at the fake service (or `endpoint`), then
    // `more`.
    std::vector<std::string> queryArgs(const std::string& keywords, const std::string& out,
                                       const std::vector<std::string>& more = {},
                                       std::string endpoint = {}) const {
        if (endpoint.empty())
            endpoint = service.baseUrl();
        std::vector<std::string> args = {"query",    keywords, "-o",         out,
                                         "--cookie", kCookie,  "--endpoint", endpoint};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // Every run of a test shares one store, as one user's scheduled runs do.
    CliProcess cli() const {
        CliProcess process(folder_, folder_ / "data");
        // Local time eight hours ahead of UTC, whatever the machine's zone: the offset of
        // every time in the summary must be said.
        process.environment = {"TZ=CST-8", "LANG=C"};
        return process;
    }
    static Json summaryIn(const std::string& file) {
        return Json::parse(test::readText(file), nullptr, false);
    }

    fs::path folder_;
    FakeIndexService service;
};

// One run of every kind of row: figures, 未收录 and a failure. Every field is there, the
// exit code in the file is the process's, the requests are those the service got, and no
// secret is in it. Run again, the rows the store holds cost nothing; a third run asks
// nothing at all.
TEST_F(SummaryCliTest, ASummaryCountsEveryOutcomeAndEveryRequest) {
    const std::vector<std::string> good = keywordsWithFault(fake::Fault::None, 3, "kw");
    const std::vector<std::string> failing = keywordsWithFault(fake::Fault::ServerError, 1, "kw");
    ASSERT_EQ(good.size(), 3u);
    ASSERT_EQ(failing.size(), 1u);
    fake::FaultConfig mixed;
    mixed.fault = fake::Fault::Mixed;
    service.setFault(mixed);
    service.setUnknownKeywords({good[2]});
    const std::string keywords = keywordFile({good[0], failing[0], good[1], good[2]});
    const std::string summaryFile = path("summary.json");
    const std::vector<std::string> options = {"--request-form", "plain",    "--retries", "0",
                                              "--summary-json", summaryFile};

    CliResult r = cli().run(queryArgs(keywords, path("out.csv"), options));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    Json summary = summaryIn(summaryFile);
    ASSERT_TRUE(summary.is_object()) << test::readText(summaryFile);
    EXPECT_EQ(keysOf(summary),
              (std::set<std::string>{"rows", "outcomes", "requests_sent", "from_store",
                                     "elapsed_seconds", "exit_code", "encoding", "accounts"}));
    EXPECT_EQ(summary["rows"], 4);
    EXPECT_EQ(summary["outcomes"], Json({{"succeeded", 2},
                                         {"not_indexed", 1},
                                         {"failed", 1},
                                         {"not_queried", 0},
                                         {"cookie_refused", 0},
                                         {"blocked", 0}}));
    EXPECT_EQ(summary["requests_sent"], service.requests().size());
    EXPECT_EQ(summary["requests_sent"], 4);
    EXPECT_EQ(summary["from_store"], 0);
    ASSERT_TRUE(summary["elapsed_seconds"].is_number());
    EXPECT_GE(summary["elapsed_seconds"].get<double>(), 0.0);
    EXPECT_LT(summary["elapsed_seconds"].get<double>(), 60.0);
    EXPECT_EQ(summary["exit_code"], r.exitCode);
    EXPECT_EQ(summary["encoding"], "UTF-8");
    ASSERT_EQ(summary["accounts"].size(), 1u);
    EXPECT_EQ(summary["accounts"][0], Json({{"label", accountLabel(Account{kCookie, {}})},
                                            {"line", 1},
                                            {"state", "ready"},
                                            {"rest_until", nullptr}}));
    EXPECT_EQ(test::readText(summaryFile).find("corvanta-demo"), std::string::npos)
        << "the cookie in the summary";
    // Written whole under its name: nothing else is left in the folder.
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();

    // The failed row is asked again; the other three come from the store.
    service.setFault(fake::Fault::None);
    service.clearRequests();
    r = cli().run(queryArgs(keywords, path("out.csv"), options));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    summary = summaryIn(summaryFile);
    EXPECT_EQ(summary["exit_code"], 0);
    EXPECT_EQ(summary["outcomes"]["succeeded"], 3);
    EXPECT_EQ(summary["outcomes"]["failed"], 0);
    EXPECT_EQ(summary["from_store"], 3);
    EXPECT_EQ(summary["requests_sent"], 1);
    EXPECT_EQ(service.requests().size(), 1u);

    service.clearRequests();
    r = cli().run(queryArgs(keywords, path("out.csv"), options));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    summary = summaryIn(summaryFile);
    EXPECT_EQ(summary["rows"], 4);
    EXPECT_EQ(summary["from_store"], 4);
    EXPECT_EQ(summary["requests_sent"], 0);
    EXPECT_TRUE(service.requests().empty());

    // Asked afresh where no one listens: every row fails, and no request went out.
    FakeIndexService gone;
    ASSERT_TRUE(gone.start());
    const std::string nowhere = gone.baseUrl();
    gone.stop();
    std::vector<std::string> fresh = options;
    fresh.push_back("--fresh");
    r = cli().run(queryArgs(keywords, path("out.csv"), fresh, nowhere));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    summary = summaryIn(summaryFile);
    EXPECT_EQ(summary["exit_code"], 1);
    EXPECT_EQ(summary["outcomes"]["failed"], 4);
    EXPECT_EQ(summary["requests_sent"], 0);
}

// A blocked account: exit 4, and the summary says it is blocked and until when, in local
// time with the offset; the next run sends nothing and finds it resting until the same time.
TEST_F(SummaryCliTest, ABlockedAccountsStateAndRestAreInTheSummary) {
    service.setFault(fake::Fault::RateLimited);
    const std::string keywords = keywordFile({"a1", "a2", "a3"});
    const std::string summaryFile = path("summary.json");
    const std::vector<std::string> options = {
        "--request-form", "plain",     "--threads",        "1", "--cooldown", "3600",
        "--summary-json", summaryFile, "--progress-every", "0"};
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    CliResult r = cli().run(queryArgs(keywords, path("out.csv"), options));
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_EQ(r.exitCode, 4) << r.err;
    Json summary = summaryIn(summaryFile);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["exit_code"], 4);
    EXPECT_EQ(summary["outcomes"]["blocked"], 1);
    EXPECT_EQ(summary["outcomes"]["not_queried"], 2);
    EXPECT_EQ(summary["requests_sent"], 1);
    ASSERT_EQ(summary["accounts"].size(), 1u);
    const Json account = summary["accounts"][0];
    EXPECT_EQ(account["state"], "blocked");
    ASSERT_TRUE(account["rest_until"].is_string()) << account;
    const std::string restUntil = account["rest_until"];
    EXPECT_TRUE(restUntil.ends_with("+08:00")) << restUntil;
    const std::int64_t instant = instantOfIsoTime(restUntil);
    EXPECT_GE(instant, before + 3600) << restUntil;
    EXPECT_LE(instant, after + 3600) << restUntil;

    service.setFault(fake::Fault::None);
    service.clearRequests();
    r = cli().run(queryArgs(keywords, path("out.csv"), options));
    EXPECT_EQ(r.exitCode, 4) << r.err;
    summary = summaryIn(summaryFile);
    EXPECT_EQ(summary["exit_code"], 4);
    EXPECT_EQ(summary["requests_sent"], 0);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(summary["outcomes"]["not_queried"], 3);
    EXPECT_EQ(summary["accounts"][0]["state"], "resting");
    EXPECT_EQ(summary["accounts"][0]["rest_until"], restUntil);
}

// `--summary-json -`: the summary is the last line of standard error, one object, whether
// the run went through or its arguments were refused before it began.
TEST_F(SummaryCliTest, OnStandardErrorTheSummaryIsTheLastLine) {
    const std::string keywords = keywordFile({"b1", "b2"});
    struct Case {
        const char* name;
        std::vector<std::string> more;
        int exitCode;
        int rows;
        Json encoding;
    };
    const Case cases[] = {
        {"a run", {}, 0, 2, "UTF-8"},
        {"a missing cookie file", {"--cookie-file", path("none.txt")}, 2, 0, nullptr},
        {"an unknown period", {"--period", "8"}, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"query",          keywords,     "-o",
                                         path("out.csv"),  "--endpoint", service.baseUrl(),
                                         "--summary-json", "-"};
        if (c.more.empty() || c.more.front() != "--cookie-file")
            args.insert(args.end(), {"--cookie", kCookie});
        args.insert(args.end(), c.more.begin(), c.more.end());
        const CliResult r = cli().run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const std::vector<std::string> lines = errorLines(r.err);
        ASSERT_FALSE(lines.empty());
        const Json summary = Json::parse(lines.back(), nullptr, false);
        ASSERT_TRUE(summary.is_object()) << r.err;
        EXPECT_EQ(summary["exit_code"], r.exitCode);
        EXPECT_EQ(summary["rows"], c.rows);
        EXPECT_EQ(summary["encoding"], c.encoding);
        EXPECT_EQ(summary["accounts"].size(), c.exitCode == 0 ? 1u : 0u);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_FALSE(lines[i].starts_with("{")) << "a second object: " << lines[i];
    }
}

// A summary that cannot be written ends the run with exit 3 before anything is sent, and
// says so; one that names a file of the run is refused (exit 2) and that file kept.
TEST_F(SummaryCliTest, ASummaryThatCannotBeWrittenExitsThreeBeforeAnyRequest) {
    const std::string keywords = keywordFile({"c1", "c2"});
    fs::create_directories(folder_ / "a folder");
    struct Case {
        std::string summary;
        int exitCode;
        std::string said;
    };
    const Case cases[] = {
        {path("missing/summary.json"), 3, "the summary cannot be written to "},
        {path("a folder"), 3, "the summary cannot be written to "},
        {keywords, 2, "is the keyword file itself"},
        {path("out.csv"), 2, "is the output itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        service.clearRequests();
        const CliResult r =
            cli().run(queryArgs(keywords, path("out.csv"), {"--summary-json", c.summary}));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(service.requests().empty());
        EXPECT_FALSE(fs::exists(path("out.csv")));
    }
    EXPECT_EQ(test::readText(keywords), "c1\r\nc2\r\n");
}

// A stop (SIGINT) still leaves the summary: exit 130 in it, the rows not done as not
// queried, and every request the service got counted.
TEST_F(SummaryCliTest, AStoppedRunLeavesItsSummary) {
    service.setLatencyMs(200);
    std::vector<std::string> words;
    for (int i = 0; i < 40; ++i)
        words.push_back("d" + std::to_string(i));
    const std::string summaryFile = path("summary.json");
    const CliProcess process = cli();
    process.start(queryArgs(keywordFile(words), path("out.csv"),
                            {"--request-form", "plain", "--threads", "2", "--summary-json",
                             summaryFile, "--progress-every", "0"}));
    ASSERT_TRUE(service.waitForRequests(3, 30s));
    ASSERT_TRUE(process.signal("INT"));
    const std::optional<CliResult> r = process.wait(30s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitCode, 130) << r->err;
    const Json summary = summaryIn(summaryFile);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["exit_code"], 130);
    EXPECT_EQ(summary["rows"], 40);
    EXPECT_GT(summary["outcomes"]["not_queried"].get<int>(), 0);
    EXPECT_EQ(summary["outcomes"]["succeeded"].get<int>() +
                  summary["outcomes"]["not_queried"].get<int>(),
              40);
    // A request counted as it went out may have been cut off before the service read it.
    const auto sent = summary["requests_sent"].get<std::size_t>();
    EXPECT_GE(sent, service.requests().size());
    EXPECT_LE(sent, service.requests().size() + 2);
}

// --progress json: every progress line is one object with the same keys; the counts only
// grow and the last line has them all. It says what the run waits for: the service's
// answers, or its own pace.
TEST_F(SummaryCliTest, JsonProgressLinesAllParseWithTheSameKeys) {
    const std::set<std::string> keys = {"done",   "total",       "succeeded",      "not_indexed",
                                        "failed", "waiting_for", "elapsed_seconds"};
    struct Case {
        const char* name;
        int latencyMs;
        std::vector<std::string> more;
        std::string waitingFor;
    };
    const Case cases[] = {
        {"slow answers", 150, {"--threads", "2"}, "service"},
        {"a pace", 0, {"--threads", "2", "--rate", "4", "--rate-jitter", "0"}, "pace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setLatencyMs(c.latencyMs);
        std::vector<std::string> words;
        for (int i = 0; i < 8; ++i)
            words.push_back(std::string(c.name).substr(0, 4) + std::to_string(i));
        std::vector<std::string> more = {"--request-form",   "plain", "--progress", "json",
                                         "--progress-every", "0.1"};
        more.insert(more.end(), c.more.begin(), c.more.end());
        const CliResult r = cli().run(queryArgs(keywordFile(words), path("out.csv"), more));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("progress: "), std::string::npos) << "a text progress line";
        std::vector<Json> progress;
        for (const std::string& line : errorLines(r.err)) {
            if (!line.starts_with("{"))
                continue;
            const Json object = Json::parse(line, nullptr, false);
            ASSERT_TRUE(object.is_object()) << line;
            EXPECT_EQ(keysOf(object), keys) << line;
            progress.push_back(object);
        }
        ASSERT_GE(progress.size(), 2u) << r.err;
        std::set<std::string> waits;
        for (std::size_t i = 0; i < progress.size(); ++i) {
            const Json& line = progress[i];
            if (line["waiting_for"].is_string())
                waits.insert(line["waiting_for"].get<std::string>());
            else
                EXPECT_TRUE(line["waiting_for"].is_null()) << line;
            if (i > 0) {
                EXPECT_GE(line["done"], progress[i - 1]["done"]);
                EXPECT_GE(line["elapsed_seconds"], progress[i - 1]["elapsed_seconds"]);
            }
        }
        EXPECT_TRUE(waits.count(c.waitingFor)) << r.err;
        for (const std::string& wait : waits)
            EXPECT_TRUE(wait == "pace" || wait == "service") << wait;
        EXPECT_EQ(progress.back()["done"], 8);
        EXPECT_EQ(progress.back()["total"], 8);
        EXPECT_EQ(progress.back()["succeeded"], 8);
        EXPECT_TRUE(progress.back()["waiting_for"].is_null());
    }
}

// The first line names how the keyword file was read, and the summary says the same.
TEST_F(SummaryCliTest, TheFirstLineNamesTheKeywordFilesEncoding) {
    const std::string utf8 = "\xE6\x89\x8B\xE6\x9C\xBA\r\n" + kChina + "\r\n"; // 手机, 中国
    const auto gb18030 = platform::convertCharset(utf8, "UTF-8", platform::legacyCharset);
    ASSERT_TRUE(gb18030);
    ASSERT_NE(*gb18030, utf8);
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string name;
        std::string bytes;
        std::string encoding;
    };
    const Case cases[] = {
        {"utf8.txt", utf8, "UTF-8"},
        {"bom.txt", bom + utf8, "UTF-8"},
        {"legacy.txt", *gb18030, "GB18030"},
        {"legacy.csv", "keyword\r\n" + *gb18030, "GB18030"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string summaryFile = path("summary.json");
        const CliResult r = cli().run(
            queryArgs(file(c.name, c.bytes), path("out.csv"), {"--summary-json", summaryFile}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("querying 2 keywords (" + c.encoding + "; 7 days, "),
                  std::string::npos)
            << r.err;
        const Json summary = summaryIn(summaryFile);
        EXPECT_EQ(summary["encoding"], c.encoding);
        EXPECT_EQ(summary["outcomes"]["succeeded"], 2);
        // Read right, the keywords are those the first file's run kept in the store.
        EXPECT_EQ(summary["from_store"], first ? 0 : 2);
        first = false;
    }

    // A list the program wrote, as query's keywords or read back by requery: a text list is
    // written in GB18030, a workbook is named by its kind.
    const std::vector<std::pair<std::string, std::string>> lists = {{"list.txt", "GB18030"},
                                                                    {"list.xlsx", "xlsx"}};
    for (const auto& [list, encoding] : lists) {
        SCOPED_TRACE(list);
        CliResult r = cli().run(queryArgs(file("again.txt", utf8), path(list)));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = cli().run({"requery", path(list), "--cookie", kCookie, "--endpoint", service.baseUrl(),
                       "--summary-json", path("requery.json")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("querying 0 keywords (" + encoding + "; 7 days, "), std::string::npos)
            << r.err;
        EXPECT_EQ(summaryIn(path("requery.json"))["encoding"], encoding);
        EXPECT_EQ(summaryIn(path("requery.json"))["rows"], 2);
        r = cli().run(queryArgs(path(list), path("from-list.csv"),
                                {"--summary-json", path("from-list.json")}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("querying 2 keywords (" + encoding + "; 7 days, "), std::string::npos)
            << r.err;
        EXPECT_EQ(summaryIn(path("from-list.json"))["encoding"], encoding);
    }
}

} // namespace
} // namespace corvanta
