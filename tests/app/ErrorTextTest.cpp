// The window's words for every kind of error: Chinese sentences that name the file and the
// line concerned.
#include "app/ErrorText.h"

#include "FakeIndexService.h"
#include "app/ResultsModel.h"
#include "cli/ConsoleText.h"
#include "core/AnswerKeeper.h"
#include "core/ResultsTable.h"
#include "core/Store.h"
#include "query/DailySeries.h"
#include "query/FailureReason.h"
#include "query/KeywordGroups.h"
#include "query/QueryTask.h"
#include "util/Platform.h"
#include "web/WebFetch.h"

#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <thread>

namespace corvanta {
namespace {

bool namesALine(ErrorKind kind) {
    return kind == ErrorKind::ControlCharacter || kind == ErrorKind::KeywordTooLong ||
           kind == ErrorKind::LineNotUtf8 || kind == ErrorKind::NotInLegacyCodePage ||
           kind == ErrorKind::BadRecord;
}

// The kinds that concern a file or an address given as the subject.
bool namesTheSubject(ErrorKind kind) {
    // A header is named by its number, a failed exchange by what failed, a query's reason
    // by the status or series it concerns.
    if (isHeaderError(kind) || isTransportError(kind) || isQueryReason(kind))
        return false;
    switch (kind) {
    case ErrorKind::FolderMissing:
    case ErrorKind::FolderRefusesFiles: // these name its folder
    case ErrorKind::NoColumns:
    case ErrorKind::NotInLegacyCodePage:
    case ErrorKind::XlsUnavailable:
    case ErrorKind::NoAccount:
    case ErrorKind::RequestUnreadable:
    case ErrorKind::RequestWithoutCookie:
    case ErrorKind::RequestNamesCookieFile:
    case ErrorKind::RequestNotSeparated:
    case ErrorKind::CookieControlCharacter:
    case ErrorKind::AnswerWithoutStatus:
    case ErrorKind::RequestFailed:
    // A run's settings are named as the window's controls name them, not by their key.
    case ErrorKind::SettingOutOfRange:
    case ErrorKind::RateTooSlow:
    case ErrorKind::ListFormOnly:
    case ErrorKind::DateRangeHalf:
    case ErrorKind::DateNotReal:
    case ErrorKind::DateBeforeFirstDay:
        return false;
    default:
        return true;
    }
}

// Every kind reads in Chinese: never empty, and no English sentence. The Latin words the
// window's texts use are the names users see elsewhere (file types, cookie, cURL...).
TEST(ErrorText, EveryKindIsAChineseSentenceNamingWhatItConcerns) {
    const std::set<QString> latinWords = {"cookie", "curl", "cURL", "fetch", "http", "https", "GBK",
                                          "MiB", "txt", "csv", "xls", "xlsx", "UTF",
                                          // a proxy's scheme, socks5h
                                          "socks", "h",
                                          // the numbered request failures' own words
                                          "URL", "Cookies", "NUL",
                                          // the service's answers' own words, as rows show them
                                          "status", "HTTP", "JSON", "generalRatio", "all", "pc",
                                          "PC", "wise", "data", "result", "uniqid",
                                          "checkWordsExists", "Cipher", "Text", "file"};
    const QRegularExpression latinWord("[A-Za-z]+");
    const QRegularExpression han("[\\x{4E00}-\\x{9FFF}]");
    for (const ErrorKind kind : kAllErrorKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const Error error{kind, "/data/reports/out.txt", "X-Head", 37};
        const QString text = errorText(error);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(han.match(text).hasMatch()) << text.toStdString();
        // Without what came from the error itself, only the known Latin words are left.
        QString own = text;
        own.remove("/data/reports/out.txt").remove("/data/reports").remove("X-Head");
        for (auto words = latinWord.globalMatch(own); words.hasNext();) {
            const QString word = words.next().captured();
            EXPECT_TRUE(latinWords.count(word))
                << word.toStdString() << " in " << text.toStdString();
        }
        if (namesALine(kind)) {
            EXPECT_TRUE(text.contains("37")) << text.toStdString();
        }
        if (namesTheSubject(kind)) {
            EXPECT_TRUE(text.contains("“/data/reports/out.txt”")) << text.toStdString();
        }
    }
    EXPECT_TRUE(errorText({}).isEmpty());
}

// The causes users act on differently read differently: a missing folder is not one that
// takes no files, and a failed request keeps the query's own (Chinese) reason.
TEST(ErrorText, TheRealCauseIsSaid) {
    const struct {
        Error error;
        QString text;
    } cases[] = {
        {{ErrorKind::FolderMissing, "/a/b/out.xlsx", {}}, "文件夹“/a/b”不存在。"},
        {{ErrorKind::FolderRefusesFiles, "/proc/out.txt", {}}, "文件夹“/proc”中不能新建文件。"},
        {{ErrorKind::ControlCharacter, "/k.txt", "0x1B", 4},
         "关键词文件“/k.txt”第 4 行含有控制字符 0x1B，这不是关键词列表的文本（是否选错了文件？）"},
        {{ErrorKind::RequestFailed, {}, "711 连接服务器失败!"}, "711 连接服务器失败!"},
        {{ErrorKind::RequestFailed, {}, "HTTP 500"}, "请求失败（HTTP 500）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText(c.error), c.text);
}

// Each failure the fake service can bring about, run for real: the exchange's kind, what the
// row keeps, and how the window (in the numbered Chinese users know) and the batch mode (in
// English, with the number) say it. An earlier version's kept text still reads the same.
TEST(TransportFailureText, EachFailureInEachFrontEndsWords) {
    fake::FakeIndexService service;
    ASSERT_TRUE(service.start()) << service.lastError();
    fake::FakeIndexService::Options secureOptions;
    secureOptions.tls = true;
    fake::FakeIndexService secure(secureOptions);
    ASSERT_TRUE(secure.start()) << secure.lastError();
    fake::FakeIndexService closed;
    ASSERT_TRUE(closed.start());
    const std::string closedUrl = closed.baseUrl() + "/x";
    closed.stop();

    struct Case {
        const char* name;
        std::function<void(WebExchange&)> arrange;
        ErrorKind kind;
        QString window;
        std::string console;
    };
    std::atomic<bool> stop{false};
    const std::vector<Case> cases = {
        {"dead port", [&](WebExchange& e) { e.url = closedUrl; }, ErrorKind::SendFailed,
         "711 发送请求失败!", "the request could not be sent (no connection) (711)"},
        {"stall past the deadline",
         [&](WebExchange& e) {
             fake::FaultConfig stall;
             stall.fault = fake::Fault::StallBeforeHeaders;
             stall.stallMs = 10000;
             service.setFault(stall);
             e.deadlineSeconds = 1;
         },
         ErrorKind::DeadlinePassed, "718 请求超过总时限!",
         "the request took longer than its deadline (--timeout) (718)"},
        {"oversize body",
         [&](WebExchange& e) {
             fake::FaultConfig big;
             big.fault = fake::Fault::OversizedBody;
             big.oversizedBytes = kOwnRequestMaxBodyBytes + 1;
             service.setFault(big);
             e.maxBodyBytes = kOwnRequestMaxBodyBytes;
         },
         ErrorKind::AnswerTooLarge, "715 响应数据过大!", "the answer is too large (715)"},
        {"redirect to http",
         [&](WebExchange& e) {
             secure.queueRawAnswer("HTTP/1.1 302 Found\r\nLocation: " + service.baseUrl() +
                                   "/plain\r\nContent-Length: 0\r\n\r\n");
             e.url = secure.baseUrl() + "/start";
             e.ignoreCertErrors = true;
         },
         ErrorKind::RedirectToHttp, "716 重定向被拒绝：不从 https 转到 http!",
         "a redirect from https to http was refused (716)"},
        {"untrusted certificate", [&](WebExchange& e) { e.url = secure.indexUrl("abc", 7); },
         ErrorKind::CertificateUntrusted, "717 服务器证书不受信任!",
         "the server's certificate is not trusted (717)"},
        {"cancelled by stop",
         [&](WebExchange& e) {
             fake::FaultConfig stall;
             stall.fault = fake::Fault::StallBeforeHeaders;
             stall.stallMs = 10000;
             service.setFault(stall);
             stop = false;
             e.cancel = &stop;
         },
         ErrorKind::RequestCancelled, "714 请求已取消!", "the request was cancelled (714)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setFault(fake::Fault::None);
        WebExchange exchange;
        exchange.url = service.indexUrl("abc", 7);
        exchange.sendCookies = "BDUSS=corvanta-demo"; // the demo account's answers are figures
        exchange.timeoutSeconds = 5;
        c.arrange(exchange);
        std::thread stopper;
        if (exchange.cancel != nullptr)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                stop = true;
            });
        const std::string body = webFetch(exchange);
        if (stopper.joinable())
            stopper.join();
        service.setFault(fake::Fault::None);
        EXPECT_EQ(body, "");
        EXPECT_EQ(transportError(exchange.failure).kind, c.kind);
        const QueryOutcome outcome = readIndexAnswer(exchange, body);
        EXPECT_EQ(outcome.status, c.kind == ErrorKind::RequestCancelled ? QueryStatus::NotQueried
                                                                        : QueryStatus::Failed);
        EXPECT_EQ(reasonText(outcome.reason), c.window) << outcome.reason;
        EXPECT_EQ(cli::reasonText(outcome.reason), c.console) << outcome.reason;
        // A row the earlier version kept with the window's text reads the same.
        const std::string earlier = c.window.toStdString();
        EXPECT_EQ(reasonText(earlier), c.window);
        EXPECT_EQ(cli::reasonText(earlier), c.console);
    }
    // Any other reason is the service's words, shown as they are.
    EXPECT_EQ(reasonText("服务返回 status 10001"), "服务返回 status 10001");
}

// A raw HTTP answer of the fake service with the body given.
std::string rawAnswer(const std::string& body, const std::string& status = "200 OK") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A daily-series answer for the keyword "kw" of one day: each series' encoded data as given
// (a series given as nullptr is left out), the uniqid "u" unless `uniqid` is false.
std::string seriesAnswer(const char* all, const char* pc, const char* wise, bool uniqid = true) {
    std::string entry = R"({"word":[{"name":"kw","wordType":1}])";
    const std::pair<const char*, const char*> parts[] = {{"all", all}, {"pc", pc}, {"wise", wise}};
    for (const auto& [name, data] : parts)
        if (data != nullptr)
            entry += std::string(",\"") + name + R"(":{"data":")" + data + "\"}";
    return R"({"status":0,"data":{)" + std::string(uniqid ? R"("uniqid":"u",)" : "") +
           R"("userIndexes":[)" + entry + "}]}}";
}

// The key that decodes "a" to "1", "b" to "," and "c" to "x".
const std::string kSeriesKey = R"({"status":0,"data":"abc1,x"})";

// Each reason the library keeps from the service's answers, brought about for real against
// the fake service (the run's own reasons from their kind): the code the row keeps, the
// window's words (the Chinese sentence rows have always shown, which an earlier version
// kept as the reason itself and which still shows as it is) and the batch mode's English,
// which holds nothing but ASCII besides what the service itself said.
TEST(ReasonText, EachKeptReasonInEachFrontEndsWords) {
    fake::FakeIndexService service;
    ASSERT_TRUE(service.start()) << service.lastError();
    QueryRequest request;
    request.base = service.baseUrl();
    request.keyword = "kw";
    request.cookie = "BDUSS=corvanta-demo";
    request.timeoutSeconds = 5;
    const auto day = std::chrono::sys_days(std::chrono::year(2024) / 2 / 1);
    // The reason of one index request answered with `body`.
    const auto averages = [&](const std::string& body, const std::string& status = "200 OK") {
        service.queueRawAnswer(rawAnswer(body, status));
        return queryKeyword(request).reason;
    };
    // The reason of one day's series: its index answer, then the key answers (the current
    // key address, then the older one).
    const auto series = [&](const std::string& index, std::vector<std::string> keys) {
        service.queueRawAnswer(rawAnswer(index));
        for (const std::string& key : keys)
            service.queueRawAnswer(key.starts_with("HTTP/") ? key : rawAnswer(key));
        return fetchSeriesWindow(request, day, day).reason;
    };
    const std::string wantsBrowser =
        "服务返回 status 10018：服务要求浏览器发出的那种请求（带 Cipher-Text 等网页算出的请求头）。"
        "请在浏览器开发者工具的网络面板里找到指数接口的请求，复制为 cURL，粘贴到cookie框"
        "（批量模式：放进 --cookie-file 文件）";
    std::string manyValues = R"({"status":0,"data":[0)";
    for (int i = 0; i < 5000; ++i)
        manyValues += ",0";
    manyValues += "]}";

    struct Case {
        const char* name;
        std::function<std::string()> reason;
        std::string kept;
        std::string window;
        std::string console;
        std::string serviceWords = {}; // what the service said, in the console's line as it came
    };
    const std::vector<Case> cases = {
        {"refused cookie", [&] { return averages(R"({"status":10000,"message":"not login"})"); },
         "status 10000 (not login)", "服务返回 status 10000（not login）",
         "the service answered status 10000 (not login)"},
        {"request block", [&] { return averages(R"({"status":10001,"msg":"request block"})"); },
         "status 10001 (request block)", "服务返回 status 10001（request block）",
         "the service answered status 10001 (request block)"},
        {"not indexed", [&] { return averages(R"({"status":10002,"message":"bad request"})"); },
         "status 10002 not-indexed (bad request)",
         "服务返回 status 10002（bad request）：服务不收录这个关键词",
         "the service answered status 10002 (bad request): the service does not index this "
         "keyword"},
        {"browser request", [&] { return averages(R"({"status":10018,"message":0})"); },
         "status 10018 browser-request", wantsBrowser,
         "the service answered status 10018: the service wants the request as the site's page "
         "sends it (with the headers the page computes, such as Cipher-Text); copy the index "
         "request from the browser's developer tools (Network) as cURL into the --cookie-file"},
        {"a status with the service's Chinese words",
         [&] { return averages(R"x({"status":7,"message":"参数错误 (a)"})x"); },
         "status 7 (参数错误 (a))", "服务返回 status 7（参数错误 (a)）",
         "the service answered status 7 (参数错误 (a))", "参数错误"},
        {"a message that is an object",
         [&] { return averages(R"({"status":1,"message":{"a":[1]}})"); }, "status 1 message-object",
         "服务返回 status 1（（对象））", "the service answered status 1 (its message an object)"},
        {"a message that is a fraction", [&] { return averages(R"({"status":-3,"msg":1.5})"); },
         "status -3 message-fraction", "服务返回 status -3（（小数））",
         "the service answered status -3 (its message a fraction)"},
        {"http error", [&] { return averages("<html>busy</html>", "503 Service Unavailable"); },
         "http 503 Service Unavailable", "服务器回答 HTTP 503 Service Unavailable",
         "the server answered HTTP 503 Service Unavailable"},
        {"no response",
         [] {
             WebExchange exchange; // neither a response nor a failure of its own
             return readIndexAnswer(exchange, "").reason;
         },
         "no-response", "请求失败", "the request failed (no response)"},
        {"binary JSON", [] { return keptReason(ErrorKind::AnswerNotJson); }, "answer not-json",
         "服务器的回答不是JSON", "the service's answer is not JSON"},
        {"not JSON", [&] { return averages("<html>login</html>"); }, "answer incomplete-json",
         "服务器的回答不是完整的JSON", "the service's answer is not complete JSON"},
        {"nested too deep",
         [&] {
             return averages(R"({"status":1,"message":)" + std::string(40, '[') +
                             std::string(40, ']') + "}");
         },
         "answer too-deep", "服务器的回答嵌套过深，不是指数接口的JSON",
         "the service's answer is nested too deep to be the index service's JSON"},
        {"too many values", [&] { return averages(manyValues); }, "answer too-many-values",
         "服务器的回答含有过多的值，不是指数接口的JSON",
         "the service's answer holds too many values to be the index service's JSON"},
        {"a list, not an object", [&] { return averages("[1]"); }, "answer not-index-json",
         "服务器的回答不是指数接口的JSON", "the service's answer is not the index service's JSON"},
        {"no status", [&] { return averages(R"({"status":"0"})"); }, "answer no-status",
         "服务器的回答没有status", "the service's answer has no status"},
        {"no generalRatio", [&] { return averages(R"({"status":0,"data":{}})"); },
         "answer missing-general-ratio", "服务的回答里没有 generalRatio 数据",
         "the service's answer has no generalRatio data"},
        {"no PC series",
         [&] { return averages(R"({"status":0,"data":{"generalRatio":[{"all":{"avg":1}}]}})"); },
         "answer missing-series pc", "服务的回答里没有 pc（PC端） 的数据",
         "the service's answer has no pc (PC) series"},
        {"no mobile average",
         [&] {
             return averages(R"({"status":0,"data":{"generalRatio":[{"all":{"avg":1},)"
                             R"("pc":{"avg":2},"wise":{"avg":null}}]}})");
         },
         "answer missing-average wise", "服务的回答里没有 wise（移动端） 的平均值",
         "the service's answer has no average for wise (mobile)"},
        {"a fraction for an average",
         [&] { return averages(R"({"status":0,"data":{"generalRatio":[{"all":{"avg":1.5}}]}})"); },
         "answer average-not-whole all", "服务的回答里 all（整体） 的平均值不是整数",
         "the service's average for all (overall) is not a whole number"},
        {"a word for a change",
         [&] {
             return averages(R"({"status":0,"data":{"generalRatio":[{"all":{"avg":1},)"
                             R"("pc":{"avg":2,"qoq":"up"},"wise":{"avg":3}}]}})");
         },
         "answer figure-not-whole pc qoq", "服务的回答里 pc（PC端） 的 qoq 不是整数",
         "the service's qoq for pc (PC) is not a whole number"},
        {"a keyword missing from a list's answer",
         [&] {
             service.queueRawAnswer(
                 rawAnswer(R"({"status":0,"data":{"generalRatio":[{"word":[{"name":"kw"}],)"
                           R"("all":{"avg":1},"pc":{"avg":2},"wise":{"avg":3}}]}})"));
             QueryRequest list = request;
             list.form.wordForm = WordForm::List;
             const auto outcomes = queryKeywords(list, {"kw", "other"});
             EXPECT_TRUE(outcomes.at(0).ok()) << outcomes.at(0).reason;
             return outcomes.at(1).reason;
         },
         "answer missing-keyword", "服务的回答里没有这个关键词的数据",
         "the service's answer has no figures for this keyword"},
        {"a word check without its list",
         [&] {
             service.queueRawAnswer(rawAnswer(R"({"status":0,"data":{}})"));
             return checkWords(request, {"kw"}).reason;
         },
         "answer missing-result-list", "服务的回答没有 result 列表",
         "the service's answer has no result list"},
        {"key answers without their data",
         [&] {
             return series(seriesAnswer("a", "a", "a"), {R"({"status":0})", R"({"status":0})"});
         },
         "key unavailable (key missing-data) (key missing-data)",
         "取不到解码密钥：解码密钥的回答没有 data；解码密钥的回答没有 data",
         "no key to decode the daily figures: the answer to the key request has no data; the "
         "answer to the key request has no data"},
        {"key requests refused",
         [&] {
             return series(seriesAnswer("a", "a", "a"),
                           {R"x({"status":10001,"message":"blocked (for now)"})x",
                            rawAnswer("", "503 Service Unavailable")});
         },
         "key unavailable (status 10001 (blocked (for now\\)\\)) (http 503 Service Unavailable)",
         "取不到解码密钥：服务返回 status 10001（blocked (for now)）；服务器回答 HTTP 503 Service "
         "Unavailable",
         "no key to decode the daily figures: the service answered status 10001 (blocked (for "
         "now)); the server answered HTTP 503 Service Unavailable"},
        {"an empty key",
         [&] {
             return series(seriesAnswer("a", "a", "a"),
                           {R"({"status":0,"data":""})", R"({"status":0,"data":""})"});
         },
         "key empty", "解码密钥为空，每日数据无法解码",
         "the key is empty: the daily figures cannot be decoded"},
        {"no entry for the keyword",
         [&] { return series(R"({"status":0,"data":{"uniqid":"u","userIndexes":[]}})", {}); },
         "series missing-keyword", "服务的回答里没有这个关键词的每日数据",
         "the service's answer has no daily figures for this keyword"},
        {"no uniqid", [&] { return series(seriesAnswer("a", "a", "a", false), {}); },
         "series missing-uniqid", "服务的回答没有 uniqid，无法解码每日数据",
         "the service's answer has no uniqid: the daily figures cannot be decoded"},
        {"no mobile series", [&] { return series(seriesAnswer("a", "a", nullptr), {kSeriesKey}); },
         "series missing wise", "服务的回答里没有 wise 的每日数据",
         "the service's answer has no daily figures for wise"},
        {"PC data the key does not decode",
         [&] { return series(seriesAnswer("a", "z", "a"), {kSeriesKey}); }, "series undecodable pc",
         "解码密钥不能解码 pc 的每日数据", "the key does not decode the daily figures for pc"},
        {"PC data that decodes to a word",
         [&] { return series(seriesAnswer("a", "c", "a"), {kSeriesKey}); }, "series not-numbers pc",
         "pc 的每日数据解码后不是逗号分隔的数字",
         "the daily figures for pc do not decode to comma-separated numbers"},
        {"two days for one", [&] { return series(seriesAnswer("aba", "a", "a"), {kSeriesKey}); },
         "series days 2 of 1 all", "all 的每日数据有 2 天，请求的是 1 天",
         "the daily figures for all hold 2 days; 1 were asked"},
        {"cancelled", [] { return keptReason(ErrorKind::QueryCancelled); }, "cancelled",
         "查询已取消", "the query was cancelled"},
        {"stopped", [] { return keptReason(ErrorKind::QueryStopped); }, "stopped", "查询已停止",
         "the query was stopped"},
        {"no account left", [] { return keptReason(ErrorKind::NoAccountLeft); }, "no-account-left",
         "没有再发送：账号都已停用（cookie无效或请求受限）",
         "not sent: every account was out of use (cookie refused or requests blocked)"},
        {"internal error", [] { return keptReason(ErrorKind::QueryInternalError); },
         "internal-error", "查询时出现内部错误，这一行没有查完",
         "an internal error ended the query before this row was done"},
        {"listed by the word check", [] { return keptReason(ErrorKind::CheckedNotIndexed); },
         "check-words not-indexed", "checkWordsExists：服务不收录这个关键词",
         "checkWordsExists: the service does not index this keyword"},
        {"a list's not-indexed mark", [] { return keptReason(ErrorKind::NotIndexed); },
         "not-indexed", "服务不收录这个关键词", "the service does not index this keyword"},
    };
    std::set<ErrorKind> kinds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRawAnswers();
        const std::string reason = c.reason();
        EXPECT_EQ(reason, c.kept);
        const Error error = reasonError(reason);
        EXPECT_TRUE(isQueryReason(error.kind)) << static_cast<int>(error.kind);
        kinds.insert(error.kind);
        if (error.kind == ErrorKind::KeyUnavailable) // the key requests' own reasons
            kinds.insert(reasonError(error.detail).kind);
        EXPECT_EQ(keptReason(error), reason) << "the code reads back as the same error";
        EXPECT_EQ(reasonText(reason).toStdString(), c.window);
        const std::string console = cli::reasonText(reason);
        EXPECT_EQ(console, c.console);
        std::string own = console;
        if (!c.serviceWords.empty())
            own.erase(own.find(c.serviceWords), c.serviceWords.size());
        for (const char byte : own)
            EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << console;
        // The window's sentence is what an earlier version kept: it still shows as it is.
        EXPECT_EQ(reasonError(c.window).kind, ErrorKind::None);
        EXPECT_EQ(reasonText(c.window).toStdString(), c.window);
    }
    for (const ErrorKind kind : kAllErrorKinds)
        if (isQueryReason(kind)) {
            EXPECT_TRUE(kinds.count(kind)) << "no case for kind " << static_cast<int>(kind);
        }
}

// Codes that are close to a kept reason but not one read as no reason at all, and so show as
// they are, never as another reason's words.
TEST(ReasonText, OnlyWholeCodesReadBack) {
    for (const char* text :
         {"status", "status x", "status 1 (open", "status 1 message-none", "answer", "answer pc",
          "answer missing-series", "answer missing-series tv", "answer missing-series pc pc",
          "series days 2 of x all", "series days 2 of 1", "key unavailable", "key unavailable ()x",
          "key unavailable (a) (b", "cancelled now", "stoppedx", "not-indexed "}) {
        EXPECT_EQ(reasonError(text).kind, ErrorKind::None) << text;
        EXPECT_EQ(reasonText(text).toStdString(), text);
        EXPECT_EQ(cli::reasonText(text), text);
    }
}

// Answers the store kept with an earlier version's Chinese sentence come back as they were:
// the window's tooltip shows the sentence, as it shows the same reason kept as a code, and
// the batch mode shows the sentence as it is and the code in English.
TEST(ReasonText, ReasonsKeptByAnEarlierVersionShowAsBefore) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("corvanta-reasons-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    struct Case {
        std::string kept;
        QString tooltip;
        std::string console;
    };
    const Case cases[] = {
        {"服务器的回答嵌套过深，不是指数接口的JSON", "服务器的回答嵌套过深，不是指数接口的JSON",
         "服务器的回答嵌套过深，不是指数接口的JSON"},
        {"answer too-deep", "服务器的回答嵌套过深，不是指数接口的JSON",
         "the service's answer is nested too deep to be the index service's JSON"},
        {"服务返回 status 10001（request block）", "服务返回 status 10001（request block）",
         "服务返回 status 10001（request block）"},
        {"status 10001 (request block)", "服务返回 status 10001（request block）",
         "the service answered status 10001 (request block)"},
        {"718 请求超过总时限!", "718 请求超过总时限!",
         "the request took longer than its deadline (--timeout) (718)"},
    };
    {
        Error error;
        auto opened = Store::open(platform::utf8FromPath(folder / "store.sqlite"), error);
        ASSERT_TRUE(opened) << error.detail;
        std::vector<StoredAnswer> answers;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            StoredAnswer kept;
            kept.key = {"kw" + std::to_string(i), 0, "2026-11-13", "2026-12-12"};
            kept.status = "失败";
            kept.reason = cases[i].kept;
            answers.push_back(kept);
        }
        ASSERT_TRUE(opened->store->putAnswers(answers, error)) << error.detail;
    }
    Error error;
    auto opened = Store::open(platform::utf8FromPath(folder / "store.sqlite"), error);
    ASSERT_TRUE(opened) << error.detail;
    auto table = std::make_shared<ResultsTable>();
    std::vector<std::string> keywords;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        keywords.push_back("kw" + std::to_string(i));
    table->appendKeywords(keywords);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto answer =
            opened->store->answer({keywords[i], 0, "2026-11-13", "2026-12-12"}, error);
        ASSERT_TRUE(answer.has_value()) << keywords[i];
        EXPECT_EQ(answer->reason, cases[i].kept);
        table->setOutcome(static_cast<int>(i), outcomeOf(*answer));
    }
    ResultsModel model(table);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].kept);
        const int row = static_cast<int>(i);
        EXPECT_EQ(model.data(model.index(row, 2), Qt::ToolTipRole).toString(), cases[i].tooltip);
        EXPECT_EQ(cli::reasonText(table->rowState(row).reason), cases[i].console);
    }
    opened.reset();
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace corvanta
