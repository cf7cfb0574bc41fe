#include "web/WebFetch.h"

#include "FakeIndexService.h"
#include "support/OnManyThreads.h"
#include "support/TestText.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <curl/curl.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace corvanta {
namespace {

using fake::FakeIndexService;
using fake::RawAnswer;
using fake::RawChunk;
using fake::RawEnd;
using fake::RecordedRequest;
using namespace std::chrono_literals;

bool hasLine(const RecordedRequest& request, std::string_view line) {
    return std::find(request.headerLines.begin(), request.headerLines.end(), line) !=
           request.headerLines.end();
}

bool hasHeaderNamed(const RecordedRequest& request, std::string_view name) {
    return std::any_of(
        request.headerLines.begin(), request.headerLines.end(), [&](const std::string& line) {
            return line.size() > name.size() && line[name.size()] == ':' &&
                   std::equal(name.begin(), name.end(), line.begin(),
                              [](char a, char b) { return std::tolower(a) == std::tolower(b); });
        });
}

class WebFetchTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()); }

    RecordedRequest onlyRequest() const {
        const auto requests = service.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.front();
    }

    WebExchange exchangeFor(std::string url) const {
        WebExchange exchange;
        exchange.url = std::move(url);
        exchange.timeoutSeconds = 5;
        return exchange;
    }

    FakeIndexService service;
};

TEST_F(WebFetchTest, ProgramRequestGoesOutExactlyAsAssembled) {
    const std::string answer = webFetch(service.indexUrl(kChina, 7), 1, kCookie);

    EXPECT_EQ(answer, FakeIndexService::successBody(kChina, 7));
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.requestLine,
              "POST /api/SearchApi/index?word=%E4%B8%AD%E5%9B%BD&area=0&days=7 HTTP/1.1");
    const std::vector<std::string> expected = {
        "Host: 127.0.0.1:" + std::to_string(service.port()),
        "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
        "Accept: text/html, application/xhtml+xml, */*",
        "Accept-Encoding: gbk, GB2312",
        "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded",
        "Cache-Control: no-cache",
        "Cookie: BDUSS=corvanta-demo",
        "Content-Length: 0",
    };
    EXPECT_EQ(request.headerLines, expected);
    EXPECT_EQ(request.body, "");
}

TEST_F(WebFetchTest, LibraryAddsNoHeaderTheBlockControls) {
    WebExchange exchange = exchangeFor(service.baseUrl() + "/echo");
    exchange.method = 1;
    exchange.addDefaultHeaders = false;
    exchange.postText = std::string(4000, 'x'); // large enough for an Expect line
    service.queueRawAnswer(okAnswer("ok"));

    EXPECT_EQ(webFetch(exchange), "ok");
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.headerLines,
              (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(service.port()),
                                        "Content-Length: 4000"}));
    EXPECT_EQ(request.body, exchange.postText);
}

// The browser's set: its three lines where the block has none of the name, no form content
// type on a POST, and Accept-Encoding as the library offers it, never the classic "gbk".
TEST_F(WebFetchTest, BrowserDefaultsCompleteTheBlockAndOfferTheLibrarysCodings) {
    struct Case {
        const char* name;
        int method;
        std::string extra;
        std::vector<std::string> lines; // expected between Host and Accept-Encoding
    };
    const std::string agent = "User-Agent: " + std::string(kBrowserUserAgent);
    const Case cases[] = {
        {"GET, nothing given",
         0,
         "",
         {agent, "Accept: application/json, text/plain, */*", "Accept-Language: zh-CN,zh;q=0.9"}},
        {"POST, the caller's lines in lower case win",
         1,
         "user-agent: Pasted/1.0\r\naccept: */*",
         {"User-Agent: Pasted/1.0", "Accept: */*", "Accept-Language: zh-CN,zh;q=0.9"}},
    };
    const bool zlib = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        WebExchange exchange = exchangeFor(service.baseUrl() + "/b");
        exchange.method = c.method;
        exchange.extraHeaders = c.extra;
        exchange.defaultHeaders = HeaderDefaults::Browser;
        service.queueRawAnswer(okAnswer("ok"));
        EXPECT_EQ(webFetch(exchange), "ok");
        const RecordedRequest request = onlyRequest();
        std::vector<std::string> lines = request.headerLines;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), "Host: 127.0.0.1:" + std::to_string(service.port()));
        const auto encoding = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("Accept-Encoding: ");
        });
        ASSERT_NE(encoding, lines.end()) << testing::PrintToString(lines);
        EXPECT_EQ(encoding->find("gbk"), std::string::npos) << *encoding;
        if (zlib) {
            EXPECT_NE(encoding->find("gzip"), std::string::npos) << *encoding;
        }
        lines.erase(encoding);
        lines.erase(lines.begin());
        if (c.method == 1) {
            EXPECT_EQ(lines.back(), "Content-Length: 0");
            lines.pop_back();
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// An answer compressed in a coding the browser set offered arrives decoded, and its declared
// charset still decides the text: gzip over GBK gives the UTF-8 text.
TEST_F(WebFetchTest, ACompressedGbkAnswerIsDecodedToText) {
    if ((curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) == 0)
        GTEST_SKIP() << "libcurl without zlib offers no gzip";
    // gzip of {"status":0,"data":"中国"} in GBK.
    static constexpr char kGzip[] =
        "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xAB\x56\x2A\x2E\x49\x2C\x29\x2D\x56\xB2"
        "\x32\xD0\x51\x4A\x49\x2C\x49\x54\xB2\x52\xBA\x76\x61\xE7\x2F\xA5\x5A\x00\x5A\x9B"
        "\x7C\xD2\x1A\x00\x00\x00";
    service.queueRawAnswer(okAnswer(std::string_view(kGzip, sizeof kGzip - 1),
                                    "Content-Type: application/json; charset=GBK\r\n"
                                    "Content-Encoding: gzip\r\n"));
    WebExchange exchange = exchangeFor(service.baseUrl() + "/z");
    exchange.defaultHeaders = HeaderDefaults::Browser;
    EXPECT_EQ(webFetch(exchange), "{\"status\":0,\"data\":\"" + std::string(kChina) + "\"}");
    EXPECT_EQ(exchange.statusText, "200 OK");
}

TEST_F(WebFetchTest, HeaderLinesTheServerCouldMisreadAreRefused) {
    for (const char* extra : {"X: 1\r\nno colon here", "X: 1\nInjected: 2", "X: 1\rY: 2"}) {
        WebExchange exchange = exchangeFor(service.baseUrl() + "/h");
        exchange.extraHeaders = extra;
        exchange.normalizeHeaders = false;
        EXPECT_EQ(webFetch(exchange), "") << extra;
        EXPECT_EQ(exchange.failure, TransportFailure::BadHeaders) << extra;
    }
    EXPECT_TRUE(service.requests().empty());

    // A header with an empty value is still sent.
    WebExchange exchange = exchangeFor(service.baseUrl() + "/h");
    exchange.extraHeaders = "X-Empty: ";
    exchange.addDefaultHeaders = false;
    exchange.normalizeHeaders = false;
    service.queueRawAnswer(okAnswer("ok"));
    EXPECT_EQ(webFetch(exchange), "ok");
    EXPECT_TRUE(hasHeaderNamed(onlyRequest(), "X-Empty"));
}

struct MethodCase {
    int method;
    const char* verb;
};

class WebFetchMethods : public WebFetchTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(WebFetchMethods, SendsTheVerbOfTheTable) {
    WebExchange exchange = exchangeFor(service.baseUrl() + "/m");
    exchange.method = GetParam().method;
    exchange.postText = "b=1";
    service.queueRawAnswer(okAnswer(""));

    webFetch(exchange);
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, GetParam().verb);
    EXPECT_EQ(request.target, "/m");
    EXPECT_EQ(request.body, "b=1"); // every verb sends the body it is given
    EXPECT_EQ(exchange.statusText, "200 OK");
}

INSTANTIATE_TEST_SUITE_P(Table, WebFetchMethods,
                         testing::Values(MethodCase{-1, "GET"}, MethodCase{0, "GET"},
                                         MethodCase{1, "POST"}, MethodCase{2, "HEAD"},
                                         MethodCase{3, "PUT"}, MethodCase{4, "OPTIONS"},
                                         MethodCase{5, "DELETE"}, MethodCase{6, "TRACE"},
                                         MethodCase{7, "CONNECT"}, MethodCase{8, "GET"}));

// The answer to a HEAD announces a body it never sends, with or without a request body.
TEST_F(WebFetchTest, HeadAnswerEndsWithItsHead) {
    for (const std::string body : {"", "b=1"}) {
        service.clearRequests();
        service.queueRawAnswer(
            RawAnswer{{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 0}}, RawEnd::KeepOpen});
        WebExchange exchange = exchangeFor(service.baseUrl() + "/h");
        exchange.method = 2;
        exchange.postText = body;
        exchange.timeoutSeconds = 10;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(webFetch(exchange), "");
        EXPECT_EQ(exchange.statusText, "200 OK") << body;
        EXPECT_EQ(onlyRequest().body, body);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << body;
    }
}

struct TargetCase {
    const char* suffix;
    const char* target;
};

class WebFetchTargets : public WebFetchTest, public testing::WithParamInterface<TargetCase> {};

TEST_P(WebFetchTargets, RequestsTheObjectOfTheAddress) {
    service.queueRawAnswer(okAnswer("ok"));
    EXPECT_EQ(webFetch(service.baseUrl() + GetParam().suffix, 0, ""), "ok");
    EXPECT_EQ(onlyRequest().target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Table, WebFetchTargets,
                         testing::Values(TargetCase{"", "/"}, TargetCase{"?x=1", "/?x=1"},
                                         TargetCase{"/p?q=1#f", "/p?q=1#f"},
                                         TargetCase{"/a b", "/a%20b"},
                                         TargetCase{"/p/../q/./r", "/p/../q/./r"},
                                         TargetCase{"/./", "/./"}));

TEST_F(WebFetchTest, BodyIsPostBytesOverPostTextUpToItsNul) {
    WebExchange exchange = exchangeFor(service.baseUrl() + "/b");
    exchange.method = 1;
    exchange.postText = std::string("a=1\0tail", 8);
    service.queueRawAnswer(okAnswer(""));
    service.queueRawAnswer(okAnswer(""));

    webFetch(exchange);
    exchange.postBytes = std::string("\x01\0\x02", 3);
    webFetch(exchange);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "a=1");
    EXPECT_EQ(requests[1].body, std::string("\x01\0\x02", 3));
}

TEST_F(WebFetchTest, UnusableAddressesFailWith701) {
    for (const char* url : {"nonsense", "ftp://127.0.0.1/x", "http://", ""}) {
        WebExchange exchange = exchangeFor(url);
        exchange.responseHeaders = "kept";
        EXPECT_EQ(webFetch(exchange), "") << url;
        EXPECT_EQ(exchange.failure, TransportFailure::BadUrl) << url;
        EXPECT_EQ(exchange.responseHeaders, "kept") << url;
    }
}

TEST_F(WebFetchTest, CredentialsGoOnlyWhereBothHalvesAreGiven) {
    WebExchange exchange = exchangeFor(service.baseUrl() + "/auth");
    exchange.serverUser = "user";
    exchange.serverPassword = "secret";
    service.queueRawAnswer(okAnswer(""));
    webFetch(exchange);
    EXPECT_TRUE(hasLine(onlyRequest(), "Authorization: Basic dXNlcjpzZWNyZXQ="));

    service.clearRequests();
    exchange.serverPassword.clear();
    service.queueRawAnswer(okAnswer(""));
    webFetch(exchange);
    EXPECT_FALSE(hasHeaderNamed(onlyRequest(), "Authorization"));

    // A user name and password in the address authenticate nothing.
    service.clearRequests();
    WebExchange inAddress =
        exchangeFor("http://user:secret@127.0.0.1:" + std::to_string(service.port()) + "/auth");
    service.queueRawAnswer(okAnswer("ok"));
    EXPECT_EQ(webFetch(inAddress), "ok");
    EXPECT_FALSE(hasHeaderNamed(onlyRequest(), "Authorization"));
    EXPECT_EQ(onlyRequest().target, "/auth");
}

TEST_F(WebFetchTest, PlainAddressThroughNamedProxyWithCredentials) {
    FakeIndexService target;
    ASSERT_TRUE(target.start());
    WebExchange exchange = exchangeFor(target.indexUrl("abc", 30));
    exchange.method = 1;
    exchange.sendCookies = kCookie;
    exchange.proxyAddress = "127.0.0.1:" + std::to_string(service.port());
    exchange.proxyUser = "p";
    exchange.proxyPassword = "q";
    service.setProxyCredentials("p", "q");

    EXPECT_EQ(webFetch(exchange), FakeIndexService::successBody("abc", 30));
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.target, target.indexUrl("abc", 30));
    EXPECT_TRUE(hasLine(request, "Proxy-Authorization: Basic cDpx"));
    EXPECT_TRUE(target.requests().empty());
}

TEST_F(WebFetchTest, ProxyGetsTheWholeAddressFragmentIncluded) {
    WebExchange exchange = exchangeFor("http://127.0.0.1:9/p?q=1#f");
    exchange.proxyAddress = "127.0.0.1:" + std::to_string(service.port());
    service.queueRawAnswer(okAnswer("ok"));
    EXPECT_EQ(webFetch(exchange), "ok");
    EXPECT_EQ(onlyRequest().target, "http://127.0.0.1:9/p?q=1#f");
}

TEST_F(WebFetchTest, SecureAddressThroughProxyUsesATunnel) {
    FakeIndexService::Options options;
    options.tls = true;
    FakeIndexService secure(options);
    ASSERT_TRUE(secure.start());
    WebExchange exchange = exchangeFor(secure.indexUrl("abc", 7));
    exchange.method = 1;
    exchange.sendCookies = kCookie;
    exchange.ignoreCertErrors = true;
    exchange.proxyAddress = "127.0.0.1:" + std::to_string(service.port());

    EXPECT_EQ(webFetch(exchange), FakeIndexService::successBody("abc", 7));
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "CONNECT");
    EXPECT_EQ(request.target, "127.0.0.1:" + std::to_string(secure.port()));
}

TEST_F(WebFetchTest, ProxyRefusingTheTunnelAnswersLikeAServer) {
    FakeIndexService::Options options;
    options.tls = true;
    FakeIndexService secure(options);
    ASSERT_TRUE(secure.start());
    service.setProxyCredentials("p", "q");
    WebExchange exchange = exchangeFor(secure.indexUrl("abc", 7));
    exchange.ignoreCertErrors = true;
    exchange.proxyAddress = "127.0.0.1:" + std::to_string(service.port());

    EXPECT_EQ(webFetch(exchange), "");
    EXPECT_TRUE(exchange.statusText.starts_with("407")) << exchange.statusText;
    EXPECT_TRUE(exchange.responseHeaders.starts_with("HTTP/1.1 407"));
    EXPECT_TRUE(secure.requests().empty());
}

TEST_F(WebFetchTest, CertificatesAreVerifiedUnlessTheCallerSaysOtherwise) {
    FakeIndexService::Options options;
    options.tls = true;
    FakeIndexService secure(options);
    ASSERT_TRUE(secure.start());

    WebExchange exchange = exchangeFor(secure.indexUrl(kChina, 7));
    exchange.method = 1;
    exchange.sendCookies = kCookie;
    EXPECT_EQ(webFetch(exchange), "");
    EXPECT_EQ(exchange.failure, TransportFailure::Certificate);

    exchange.ignoreCertErrors = true;
    EXPECT_EQ(webFetch(exchange), FakeIndexService::successBody(kChina, 7));
    EXPECT_EQ(exchange.statusText, "200 OK");
}

TEST_F(WebFetchTest, RedirectsAreFollowedUnlessSwitchedOff) {
    fake::FaultConfig redirect;
    redirect.fault = fake::Fault::Redirect;
    redirect.redirectHops = 2;
    redirect.relativeRedirect = true;
    service.setFault(redirect);

    WebExchange followed = exchangeFor(service.indexUrl("abc", 7));
    followed.method = 1;
    followed.sendCookies = kCookie;
    EXPECT_EQ(webFetch(followed), FakeIndexService::successBody("abc", 7));
    EXPECT_EQ(followed.statusText, "200 OK");
    EXPECT_TRUE(followed.responseHeaders.starts_with("HTTP/1.1 200"));
    EXPECT_EQ(followed.redirectLocation, "");

    WebExchange stopped = followed;
    stopped.noRedirect = true;
    EXPECT_EQ(webFetch(stopped), "");
    EXPECT_TRUE(stopped.statusText.starts_with("302")) << stopped.statusText;
    EXPECT_TRUE(stopped.redirectLocation.starts_with("/api/SearchApi/index"))
        << stopped.redirectLocation;
}

// An exchange counts the requests that went out on a connection, each redirect followed
// too; one that found no one listening sent none.
TEST_F(WebFetchTest, RequestsSentCountsWhatWentOut) {
    FakeIndexService closed;
    ASSERT_TRUE(closed.start());
    const std::string closedBase = closed.baseUrl();
    closed.stop();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool noRedirect;
        std::string base;
        int sent;
    };
    const std::vector<Case> cases = {
        {"answered", [] {}, false, {}, 1},
        {"two redirects followed",
         [&] {
             fake::FaultConfig redirect;
             redirect.fault = fake::Fault::Redirect;
             redirect.redirectHops = 2;
             redirect.relativeRedirect = true;
             service.setFault(redirect);
         },
         false,
         {},
         3},
        {"a redirect not followed", [&] { service.setFault(fake::Fault::Redirect); }, true, {}, 1},
        {"a redirect to a closed port",
         [&] {
             service.queueRawAnswer("HTTP/1.1 302 Found\r\nLocation: " + closedBase +
                                    "/gone\r\nContent-Length: 0\r\n\r\n");
         },
         false,
         {},
         1},
        {"a closed port", [] {}, false, closedBase, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setFault(fake::Fault::None);
        service.clearRawAnswers();
        service.clearRequests();
        c.arrange();
        WebExchange exchange = exchangeFor((c.base.empty() ? service.baseUrl() : c.base) +
                                           "/api/SearchApi/index?word=abc&area=0&days=7");
        exchange.noRedirect = c.noRedirect;
        exchange.requestsSent = 7; // an earlier exchange's count is not carried on
        webFetch(exchange);
        EXPECT_EQ(exchange.requestsSent, c.sent) << exchange.statusText;
        EXPECT_EQ(exchange.requestsSent, static_cast<int>(service.requests().size()));
    }
}

// The cookie and the extra header lines belong to the address the caller gave: a redirect
// to another port (another origin) gets neither, nor the cookies the first answer set.
TEST_F(WebFetchTest, RedirectToAnotherOriginCarriesNoCookieOrExtraHeader) {
    FakeIndexService other;
    ASSERT_TRUE(other.start());
    service.queueRawAnswer("HTTP/1.1 302 Found\r\nSet-Cookie: first=1\r\nLocation: " +
                           other.baseUrl() + "/landing\r\nContent-Length: 0\r\n\r\n");
    other.queueRawAnswer(okAnswer("landed", "Set-Cookie: theirs=2\r\n"));
    WebExchange exchange = exchangeFor(service.baseUrl() + "/start");
    exchange.sendCookies = "BDUSS=secret-session";
    exchange.extraHeaders = "X-Secret: token-value";

    EXPECT_EQ(webFetch(exchange), "landed");
    const auto landed = other.requests();
    ASSERT_EQ(landed.size(), 1u);
    for (const std::string& line : landed.front().headerLines) {
        EXPECT_EQ(line.find("secret-session"), std::string::npos) << line;
        EXPECT_EQ(line.find("first=1"), std::string::npos) << line;
        EXPECT_EQ(line.find("token-value"), std::string::npos) << line;
    }
    EXPECT_FALSE(hasHeaderNamed(landed.front(), "Cookie"));
    EXPECT_FALSE(hasHeaderNamed(landed.front(), "X-Secret"));
    // The first request, to the caller's origin, carried both.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(hasLine(service.requests().front(), "Cookie: BDUSS=secret-session"));
    EXPECT_TRUE(hasLine(service.requests().front(), "X-Secret: token-value"));
    // The final answer's cookies are reported as its own, never merged with the caller's.
    EXPECT_EQ(exchange.receivedCookies, "theirs=2");
}

// A redirect from https to http, or to anything but an http(s) address, is refused and
// says so; nothing reaches the plain server.
TEST_F(WebFetchTest, RefusedRedirectsSaySo) {
    FakeIndexService::Options options;
    options.tls = true;
    FakeIndexService secure(options);
    ASSERT_TRUE(secure.start());
    struct Case {
        const char* name;
        std::string location;
        TransportFailure failure;
    };
    const std::vector<Case> cases = {
        {"https to http", service.baseUrl() + "/plain", TransportFailure::RedirectToHttp},
        {"file address", "file:///etc/passwd", TransportFailure::RedirectElsewhere},
        {"other scheme", "ftp://127.0.0.1/x", TransportFailure::RedirectElsewhere},
    };
    for (const Case& c : cases) {
        secure.queueRawAnswer("HTTP/1.1 302 Found\r\nLocation: " + c.location +
                              "\r\nContent-Length: 0\r\n\r\n");
        WebExchange exchange = exchangeFor(secure.baseUrl() + "/start");
        exchange.ignoreCertErrors = true;
        exchange.sendCookies = kCookie;
        EXPECT_EQ(webFetch(exchange), "") << c.name;
        EXPECT_EQ(exchange.failure, c.failure) << c.name;
    }
    EXPECT_TRUE(service.requests().empty());
}

// The per-phase time-out restarts with every byte; the overall deadline does not.
TEST_F(WebFetchTest, TricklingAnswerEndsAtTheDeadline) {
    RawAnswer trickle;
    trickle.chunks.push_back({"HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n", 0});
    for (int i = 0; i < 200; ++i)
        trickle.chunks.push_back({"x", 250});
    service.queueRawAnswer(trickle);
    WebExchange exchange = exchangeFor(service.baseUrl() + "/slow");
    exchange.timeoutSeconds = 5; // never reached: a byte comes every 250 ms
    exchange.deadlineSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(webFetch(exchange), "");
    EXPECT_EQ(exchange.failure, TransportFailure::Deadline);
    // The trickle alone would take 50 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(WebFetchTest, LowerCaseLocationLineIsReported) {
    WebExchange exchange = exchangeFor(service.baseUrl() + "/r");
    exchange.noRedirect = true;
    exchange.redirectLocation = "before";
    service.queueRawAnswer("HTTP/1.1 302 Found\r\nlocation: /next\r\nContent-Length: 0\r\n\r\n");
    webFetch(exchange);
    EXPECT_EQ(exchange.redirectLocation, "/next");

    service.queueRawAnswer(okAnswer("x"));
    webFetch(exchange);
    EXPECT_EQ(exchange.redirectLocation, "/next"); // untouched without a Location line
}

TEST_F(WebFetchTest, OnlyTheFinalResponsesHeadersAreKept) {
    service.queueRawAnswer("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" +
                           okAnswer("done", "X-Final: 1\r\n"));
    WebExchange exchange = exchangeFor(service.baseUrl() + "/hints");
    EXPECT_EQ(webFetch(exchange), "done");
    EXPECT_EQ(exchange.responseHeaders,
              "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Final: 1\r\n\r\n");
    EXPECT_EQ(exchange.statusText, "200 OK");
}

TEST_F(WebFetchTest, SetCookieLinesAreCollectedAndMerged) {
    const std::string cookies = "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n";
    WebExchange merged = exchangeFor(service.baseUrl() + "/c");
    merged.sendCookies = "a=0; x=9";
    service.queueRawAnswer(okAnswer("", cookies));
    webFetch(merged);
    EXPECT_EQ(merged.sendCookies, "a=1; b=2; x=9");
    EXPECT_EQ(merged.receivedCookies, "a=1; b=2; x=9");

    WebExchange unmerged = exchangeFor(service.baseUrl() + "/c");
    unmerged.sendCookies = "a=0; x=9";
    unmerged.receivedCookies = "old=1; ";
    unmerged.mergeCookies = false;
    service.queueRawAnswer(okAnswer("", cookies));
    webFetch(unmerged);
    EXPECT_EQ(unmerged.sendCookies, "a=0; x=9");
    EXPECT_EQ(unmerged.receivedCookies, "old=1; a=1; b=2");

    // No cookie set at all: the sent string still comes back cleaned.
    WebExchange cleaned = exchangeFor(service.baseUrl() + "/c");
    cleaned.sendCookies = " a=1; a=2; z=deleted ";
    service.queueRawAnswer(okAnswer(""));
    webFetch(cleaned);
    EXPECT_EQ(cleaned.sendCookies, "a=1");
    EXPECT_EQ(cleaned.receivedCookies, "a=1");
}

TEST_F(WebFetchTest, CookieEngineRunsOnlyWhenCookiesAreSent) {
    const std::string redirect = "HTTP/1.1 302 Found\r\nSet-Cookie: hop=1; Path=/\r\n"
                                 "Location: /second\r\nContent-Length: 0\r\n\r\n";
    for (const std::string sent : {"a=1", ""}) {
        service.clearRequests();
        service.queueRawAnswer(redirect);
        service.queueRawAnswer(okAnswer("end"));
        WebExchange exchange = exchangeFor(service.baseUrl() + "/first");
        exchange.sendCookies = sent;
        EXPECT_EQ(webFetch(exchange), "end");
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u);
        const bool carried = std::any_of(
            requests[1].headerLines.begin(), requests[1].headerLines.end(),
            [](const std::string& line) { return line.find("hop=1") != std::string::npos; });
        EXPECT_EQ(carried, !sent.empty()) << "sent: " << sent;
        EXPECT_EQ(hasHeaderNamed(requests[0], "Cookie"), !sent.empty());
    }
}

TEST_F(WebFetchTest, RequestAfterARedirectCarriesOneMergedCookieLine) {
    service.queueRawAnswer("HTTP/1.1 302 Found\r\nSet-Cookie: hop=1; Path=/\r\n"
                           "Set-Cookie: s=2\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n");
    service.queueRawAnswer(okAnswer("end"));
    WebExchange exchange = exchangeFor(service.baseUrl() + "/first");
    exchange.sendCookies = "s=0; t=1";
    EXPECT_EQ(webFetch(exchange), "end");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> cookieLines;
    for (const std::string& line : requests[1].headerLines) {
        if (line.starts_with("Cookie"))
            cookieLines.push_back(line);
    }
    EXPECT_EQ(cookieLines, std::vector<std::string>{"Cookie: hop=1; s=2; t=1"});
}

TEST_F(WebFetchTest, LineBreaksInCookiesNeverStartAHeaderLine) {
    webFetch(service.indexUrl("abc", 7), 1, kCookie + "\r\nX-Injected: 1");
    const RecordedRequest request = onlyRequest();
    EXPECT_FALSE(hasHeaderNamed(request, "X-Injected"));
    EXPECT_TRUE(hasLine(request, "Cookie: " + kCookie + "X-Injected: 1"));
}

TEST_F(WebFetchTest, ErrorStatusStillReturnsItsPage) {
    service.queueRawAnswer("HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing");
    WebExchange exchange = exchangeFor(service.baseUrl() + "/x");
    EXPECT_EQ(webFetch(exchange), "missing");
    EXPECT_EQ(exchange.statusText, "404 Not Found");
}

TEST_F(WebFetchTest, TextStopsAtNulWhileBytesKeepEverything) {
    const std::string body("ab\0cd", 5);
    service.queueRawAnswer(okAnswer(body));
    WebExchange exchange = exchangeFor(service.baseUrl() + "/nul");
    EXPECT_EQ(webFetch(exchange), "ab");
    EXPECT_EQ(exchange.responseBytes, body);

    service.queueRawAnswer(okAnswer(""));
    exchange.responseBytes = "stale";
    EXPECT_EQ(webFetch(exchange), "");
    EXPECT_EQ(exchange.statusText, "200 OK");
    EXPECT_EQ(exchange.responseBytes, "");
    EXPECT_TRUE(exchange.responseHeaders.starts_with("HTTP/1.1 200 OK\r\n"));
}

struct CharsetCase {
    const char* name;
    std::string headerLines; // beside Content-Length, each with CR LF
    std::string pageBytes;   // as sent
    std::string expectedText;
};

class WebFetchCharsets : public WebFetchTest, public testing::WithParamInterface<CharsetCase> {};

// Only the answer's Content-Type header or a byte-order mark decides the decoding: the body
// echoes the keywords asked for, so a charset tag in it says nothing.
TEST_P(WebFetchCharsets, ContentTypeOrByteOrderMarkDecidesTheDecoding) {
    service.queueRawAnswer(okAnswer(GetParam().pageBytes, GetParam().headerLines));
    WebExchange exchange = exchangeFor(service.baseUrl() + "/page");
    EXPECT_EQ(webFetch(exchange), GetParam().expectedText);
    EXPECT_EQ(exchange.responseBytes, GetParam().pageBytes);

    // Without the bytes kept (the program's own requests), the same text, and no bytes.
    service.queueRawAnswer(okAnswer(GetParam().pageBytes, GetParam().headerLines));
    exchange = exchangeFor(service.baseUrl() + "/page");
    exchange.keepResponseBytes = false;
    exchange.responseBytes = "stale";
    EXPECT_EQ(webFetch(exchange), GetParam().expectedText);
    EXPECT_EQ(exchange.responseBytes, "");
}

const std::string kMetaGb2312 = "<html><meta http-equiv=\"Content-Type\" "
                                "content=\"text/html; charset=gb2312\">";
const std::string kEchoedJson = "{\"status\":0,\"data\":{\"word\":\"<meta charset=UTF-7>c++ "
                                "<meta charset=UTF-32>\"}}";

INSTANTIATE_TEST_SUITE_P(
    Table, WebFetchCharsets,
    testing::Values(
        CharsetCase{"headerGb2312", "Content-Type: text/html; charset=gb2312\r\n", kGbkChina,
                    kChina},
        CharsetCase{"headerQuotedLatin1", "content-type: text/html;Charset=\"ISO-8859-1\"\r\n",
                    "caf\xE9", "caf\xC3\xA9"},
        CharsetCase{"headerOverMeta", "Content-Type: text/html; charset=GBK\r\n",
                    "<meta charset=utf-8>" + kGbkChina, "<meta charset=utf-8>" + kChina},
        CharsetCase{"metaInBodyIgnored", "", kMetaGb2312 + kChina, kMetaGb2312 + kChina},
        CharsetCase{"echoedKeywordsIgnored", "Content-Type: application/json\r\n", kEchoedJson,
                    kEchoedJson},
        CharsetCase{"byteOrderMarkUtf16", "", std::string("\xFF\xFEh\0i\0", 6), "hi"},
        CharsetCase{"byteOrderMarkUtf8", "", "\xEF\xBB\xBF" + kChina, kChina},
        CharsetCase{"unknownHeaderCharset", "Content-Type: text/html; charset=x-no-such\r\n",
                    "x" + kGbkChina, "x" + kChina},
        CharsetCase{"undeclaredGbk", "", "x" + kGbkChina, "x" + kChina},
        // gzip of "hi": no charset makes text of it, yet the text is UTF-8.
        CharsetCase{"compressed", "",
                    std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\xCB"
                                "\xC8\x04\x00\xAC\x2A\x93\xD8\x02\x00\x00\x00",
                                22),
                    "\x1F" + kReplacement + "\x08"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(WebFetchTest, FailedExchangesLeaveOutputsAlone) {
    FakeIndexService closed;
    ASSERT_TRUE(closed.start());
    const std::string url = closed.baseUrl() + "/x";
    closed.stop();

    WebExchange exchange = exchangeFor(url);
    exchange.sendCookies = "a=1";
    exchange.receivedCookies = "r=1";
    exchange.responseHeaders = "h";
    exchange.responseBytes = "b";
    exchange.redirectLocation = "l";
    EXPECT_EQ(webFetch(exchange), "");
    EXPECT_EQ(exchange.failure, TransportFailure::SendFailed);
    EXPECT_EQ(exchange.sendCookies, "a=1");
    EXPECT_EQ(exchange.receivedCookies, "r=1");
    EXPECT_EQ(exchange.responseHeaders, "h");
    EXPECT_EQ(exchange.responseBytes, "b");
    EXPECT_EQ(exchange.redirectLocation, "l");
}

TEST_F(WebFetchTest, ConnectionDroppedBeforeAnyAnswerIs712) {
    service.queueRawAnswer(RawAnswer{{}, RawEnd::Reset});
    WebExchange exchange = exchangeFor(service.baseUrl() + "/reset");
    EXPECT_EQ(webFetch(exchange), "");
    EXPECT_EQ(exchange.failure, TransportFailure::NoResponse);
}

TEST_F(WebFetchTest, BodyCutShortIsAFailedRead) {
    service.queueRawAnswer(
        RawAnswer{{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", 0}}, RawEnd::Close});
    WebExchange exchange = exchangeFor(service.baseUrl() + "/short");
    exchange.responseBytes = "kept";
    EXPECT_EQ(webFetch(exchange), "");
    EXPECT_EQ(exchange.failure, TransportFailure::ReadFailed);
    EXPECT_EQ(exchange.responseBytes, "kept");
}

// Time-outs: bounds here are generous (no timing is asserted closely); bench/web measures
// how soon after its time-out a stalled phase fails.
TEST_F(WebFetchTest, StalledPhasesFailWithTheirTexts) {
    struct Case {
        fake::Fault fault;
        TransportFailure failure;
    };
    for (const Case& c : {Case{fake::Fault::StallBeforeHeaders, TransportFailure::NoResponse},
                          Case{fake::Fault::StallMidBody, TransportFailure::ReadFailed}}) {
        fake::FaultConfig config;
        config.fault = c.fault;
        service.setFault(config);
        WebExchange exchange = exchangeFor(service.indexUrl("abc", 7));
        exchange.method = 1;
        exchange.timeoutSeconds = 1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(webFetch(exchange), "");
        EXPECT_EQ(exchange.failure, c.failure);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
}

// A failure after an interim answer or a redirect belongs to the phase of the request that
// was under way: connecting (711) or waiting for the answer (712), never reading a body.
TEST_F(WebFetchTest, FailureAfterANonFinalAnswerNamesItsOwnPhase) {
    FakeIndexService closed;
    ASSERT_TRUE(closed.start());
    const std::string closedUrl = closed.baseUrl() + "/gone";
    closed.stop();
    const std::string redirectToIndex = "HTTP/1.1 302 Found\r\nLocation: /api/SearchApi/index?"
                                        "word=abc&area=0&days=7\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        TransportFailure failure;
    };
    const std::vector<Case> cases = {
        {"redirect loop",
         [&] {
             fake::FaultConfig loop;
             loop.fault = fake::Fault::Redirect;
             loop.redirectHops = 1000;
             service.setFault(loop);
         },
         TransportFailure::NoResponse},
        {"redirect to a closed port",
         [&] {
             service.queueRawAnswer("HTTP/1.1 302 Found\r\nLocation: " + closedUrl +
                                    "\r\nContent-Length: 0\r\n\r\n");
         },
         TransportFailure::SendFailed},
        {"redirect to a path that never answers",
         [&] {
             fake::FaultConfig stall;
             stall.fault = fake::Fault::StallBeforeHeaders;
             service.setFault(stall);
             service.queueRawAnswer(redirectToIndex);
         },
         TransportFailure::NoResponse},
        {"100 Continue, then silence",
         [&] {
             service.queueRawAnswer(
                 RawAnswer{{{"HTTP/1.1 100 Continue\r\n\r\n", 0}}, RawEnd::KeepOpen});
         },
         TransportFailure::NoResponse},
    };
    for (const Case& c : cases) {
        service.setFault(fake::Fault::None);
        service.clearRawAnswers();
        c.arrange();
        WebExchange exchange = exchangeFor(service.indexUrl("abc", 7));
        exchange.timeoutSeconds = 1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(webFetch(exchange), "") << c.name;
        EXPECT_EQ(exchange.failure, c.failure) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.name;
    }
}

// A cancelled exchange ends long before its time-out, in whichever phase it was, and one
// cancelled before it starts sends nothing.
TEST_F(WebFetchTest, CancelEndsTheExchangeInAnyPhase) {
    for (fake::Fault fault : {fake::Fault::StallBeforeHeaders, fake::Fault::StallMidBody}) {
        fake::FaultConfig config;
        config.fault = fault;
        service.setFault(config);
        std::atomic<bool> cancel = false;
        WebExchange exchange = exchangeFor(service.indexUrl("abc", 7));
        exchange.timeoutSeconds = 60;
        exchange.cancel = &cancel;
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            cancel = true;
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(webFetch(exchange), "");
        canceller.join();
        EXPECT_EQ(exchange.failure, TransportFailure::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
    service.clearRequests();
    std::atomic<bool> cancelled = true;
    WebExchange exchange = exchangeFor(service.indexUrl("abc", 7));
    exchange.cancel = &cancelled;
    EXPECT_EQ(webFetch(exchange), "");
    EXPECT_EQ(exchange.failure, TransportFailure::Cancelled);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(WebFetchTest, SlowButSteadyBodyIsNotATimeout) {
    RawAnswer slow;
    slow.chunks.push_back({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 0});
    for (char c : std::string("steady"))
        if (c != 'y')
            slow.chunks.push_back({std::string(1, c), 500});
    service.queueRawAnswer(slow);
    // 2.5 s in all, longer than the time-out, but never 2 s without a byte.
    WebExchange exchange = exchangeFor(service.baseUrl() + "/slow");
    exchange.timeoutSeconds = 2;
    EXPECT_EQ(webFetch(exchange), "stead");
    EXPECT_EQ(exchange.statusText, "200 OK");
}

TEST_F(WebFetchTest, ManyThreadsAtOnceShareNothing) {
    const int failures = test::failuresOnThreads(8, 10, [this](int t, int round) {
        const std::string keyword = "k" + std::to_string(t * 10 + round);
        return webFetch(service.indexUrl(keyword, 30), 1, kCookie) ==
               FakeIndexService::successBody(keyword, 30);
    });
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace corvanta
