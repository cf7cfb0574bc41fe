// The window's words for every kind of error: Chinese sentences that name the file and the
// line concerned.
#include "app/ErrorText.h"

#include "FakeIndexService.h"
#include "cli/ConsoleText.h"
#include "query/FailureReason.h"
#include "query/QueryTask.h"
#include "web/WebFetch.h"

#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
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
    // A header is named by its number, a failed exchange by what failed.
    if (isHeaderError(kind) || isTransportError(kind))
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
                                          "URL", "Cookies", "NUL"};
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

} // namespace
} // namespace corvanta
