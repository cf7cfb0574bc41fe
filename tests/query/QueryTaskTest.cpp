/*
 * Tests the query task's pure helpers and the whole request path. URL building, service address
 * checks, worker count parsing and cookie joining are checked as text in, text out. Most cases
 * build a WebExchange by hand and pass it with a body to readIndexAnswer, then check the row's
 * status, its three value cells and its reason. A reason must be empty exactly when the outcome is
 * ok, and every failure reason must survive reasonError followed by keptReason unchanged. The last
 * test runs queryKeyword against FakeIndexService and inspects the request the fake recorded.
 */
#include "query/QueryTask.h"

#include "FakeIndexService.h"
#include "query/FailureReason.h"
#include "query/IndexService.h"
#include "query/QueryText.h"
#include "support/TestText.h"
#include "web/WebFetch.h"

#include <climits>
#include <gtest/gtest.h>
#include <set>

namespace corvanta {
namespace {

using fake::FakeIndexService;

// Every keyword byte is percent-encoded, even plain letters ('a' becomes %61), a space becomes %20
// rather than '+', an empty keyword gives a bare "word=", and area is 0 in every case.
TEST(IndexRequestUrl, EncodesEveryByteOfTheKeywordAndNamesThePeriod) {
    struct Case {
        std::string keyword;
        Period period;
        std::string query;
    };
    for (const Case& c : {Case{"abc", Period::Days30, "word=%61%62%63&area=0&days=30"},
                          Case{kChina, Period::Days7, "word=%E4%B8%AD%E5%9B%BD&area=0&days=7"},
                          Case{"", Period::Days365, "word=&area=0&days=365"},
                          Case{"a b", Period::Days7, "word=%61%20%62&area=0&days=7"}}) {
        EXPECT_EQ(indexRequestUrl("https://index.baidu.com", c.keyword, c.period),
                  "https://index.baidu.com/api/SearchApi/index?" + c.query);
    }
}

// Plain http carries the cookie in clear unless the service is this computer itself.
TEST(IndexService, PlainHttpToAnotherComputerSendsTheCookieInClear) {
    for (const char* clear :
         {"http://index.baidu.com", "http://10.0.0.5:8765", "http://127.0.0.1.evil.example",
          "http://localhost@evil.example", "http://[2001:db8::1]:80", "http://128.0.0.1"})
        EXPECT_TRUE(sendsCookieInClear(clear)) << clear;
    // Any https base is kept, and so is plain http to any 127.x.y.z address, to localhost in any
    // letter case, or to bracketed ::1.
    for (const char* kept : {"https://index.baidu.com", "http://127.0.0.1:8765", "http://127.1.2.3",
                             "http://LOCALHOST:80", "http://[::1]:8765", "https://10.0.0.5"})
        EXPECT_FALSE(sendsCookieInClear(kept)) << kept;
}

TEST(IndexService, BaseAddressesAreHttpOrHttpsWithAHost) {
    // A trailing slash is dropped, so the result can be joined directly with "/api/...".
    EXPECT_EQ(normalizedServiceBase("http://127.0.0.1:8765/"), "http://127.0.0.1:8765");
    EXPECT_EQ(normalizedServiceBase("https://index.baidu.com"), "https://index.baidu.com");
    // An empty result means rejection: no scheme, a scheme other than http or https, no host, a
    // path, or a query string.
    for (const char* bad : {"", "ftp://x", "http://", "127.0.0.1:80", "http://h/p", "http://h?x"})
        EXPECT_EQ(normalizedServiceBase(bad), "") << bad;
    // periodFromIndex returns false for indexes outside the range; index 2 maps to the 365-day
    // period.
    Period period;
    EXPECT_FALSE(periodFromIndex(-1, period));
    EXPECT_FALSE(periodFromIndex(3, period));
    ASSERT_TRUE(periodFromIndex(2, period));
    EXPECT_EQ(periodDays(period), 365);
}

TEST(ParseWorkerCount, ReadsTheLeadingNumberLikeTheWindowDoes) {
    struct Case {
        std::string text;
        int count;
    };
    // Leading ASCII or ideographic spaces are skipped, full-width digits and signs count, reading
    // stops at the first non-digit ("1 2" gives 1), no digits gives 0, and overflow clamps to
    // INT_MAX or INT_MIN.
    for (const Case& c :
         {Case{"15", 15}, Case{"8abc", 8}, Case{"\xEF\xBC\x98", 8}, // ８
          Case{"  8", 8},
          Case{"\xE3\x80\x80"
               "8",
               8},                              // 　8
          Case{"\xEF\xBC\x8D\xEF\xBC\x93", -3}, // －３
          Case{"abc", 0}, Case{"", 0}, Case{"-5", -5}, Case{"+7", 7}, Case{"1 2", 1},
          Case{"99999999999", INT_MAX}, Case{"-99999999999", INT_MIN}}) {
        EXPECT_EQ(parseWorkerCount(c.text), c.count) << c.text;
    }
}

TEST(CookieLine, APastedCookieBecomesOneLine) {
    struct Case {
        std::string pasted;
        std::string line;
    };
    // CRLF, LF and a lone CR each separate pairs, and pairs are joined with "; ". Blank lines and
    // surrounding spaces vanish, so input made only of line breaks gives an empty line.
    for (const Case& c : {Case{"BDUSS=x", "BDUSS=x"}, Case{"a=1; b=2", "a=1; b=2"},
                          Case{"a=1;\r\nb=2\r\n", "a=1; b=2"}, Case{"  a=1\n\n b=2 ", "a=1; b=2"},
                          Case{"a=1\rb=2", "a=1; b=2"}, Case{"\r\n", ""}, Case{"", ""}}) {
        EXPECT_EQ(cookieLine(c.pasted), c.line) << c.pasted;
    }
}

// What an exchange that ended as given means for the row.
struct AnswerCase {
    const char* name;
    std::string statusText;
    bool answered; // the exchange got a response (its headers are set)
    std::string body;
    QueryStatus status;
    // Expected cell texts: a number on success, otherwise the mark for the row's status.
    std::string pc, mobile, overall;
    // Must appear somewhere in the reason. An empty part is always found, so success rows rely on
    // the ok/reason check instead.
    std::string reasonPart;
};

class ReadIndexAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ReadIndexAnswer, TellsValuesFromFailures) {
    const AnswerCase& c = GetParam();
    WebExchange exchange;
    exchange.statusText = c.statusText;
    // With no headers set the exchange counts as unanswered, which is what the "no-response" case
    // needs.
    if (c.answered)
        exchange.responseHeaders = "HTTP/1.1 " + c.statusText + "\r\n\r\n";
    const QueryOutcome outcome = readIndexAnswer(exchange, c.body);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.pc, c.pc);
    EXPECT_EQ(outcome.mobile, c.mobile);
    EXPECT_EQ(outcome.overall, c.overall);
    EXPECT_NE(outcome.reason.find(c.reasonPart), std::string::npos) << outcome.reason;
    EXPECT_EQ(outcome.ok(), outcome.reason.empty());
    if (!outcome.ok()) {
        // Parsing the reason back into an Error and keeping it again must yield the same text.
        EXPECT_EQ(keptReason(reasonError(outcome.reason)), outcome.reason) << "reads back";
    }
}

// all, pc and wise map to overall, pc and mobile: 1801, 1234 and 567 in the success case.
const std::string kFull = "{\"status\":0,\"data\":{\"generalRatio\":[{\"word\":[],"
                          "\"all\":{\"avg\":1801,\"yoy\":-3,\"qoq\":5},"
                          "\"pc\":{\"avg\":1234,\"yoy\":2,\"qoq\":-1},"
                          "\"wise\":{\"avg\":567,\"yoy\":7,\"qoq\":0}}]},\"message\":0}";
// With pc and wise missing the row fails, and its reason names pc, the first series missing.
const std::string kOnlyAll = "{\"status\":0,\"data\":{\"generalRatio\":[{\"all\":{\"avg\":1234,"
                             "\"yoy\":1,\"qoq\":2}}]},\"message\":0}";
// The same values in another key order: the text cut finds nothing, the JSON still does.
const std::string kReordered = "{\"data\":{\"generalRatio\":[{\"all\":{\"yoy\":1,\"avg\":9},"
                               "\"pc\":{\"qoq\":0,\"avg\":0},\"wise\":{\"avg\":4}}]},"
                               "\"status\":0}";

// Service status 10000, 10001 and 10002 each get their own status, while other codes such as 10018
// fail. A non-200 HTTP status fails even when the body is complete, and both HTML and cut-off JSON
// read as incomplete JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIndexAnswer,
    testing::Values(
        AnswerCase{"success", "200 OK", true, kFull, QueryStatus::Ok, "1234", "567", "1801", ""},
        AnswerCase{"only the overall series", "200 OK", true, kOnlyAll, QueryStatus::Failed, "失败",
                   "失败", "失败", "pc"},
        AnswerCase{"no generalRatio", "200 OK", true, "{\"status\":0,\"data\":{}}",
                   QueryStatus::Failed, "失败", "失败", "失败", "answer missing-general-ratio"},
        AnswerCase{"other key order", "200 OK", true, kReordered, QueryStatus::Ok, "0", "4", "9",
                   ""},
        AnswerCase{"cookie refused", "200 OK", true, "{\"status\":10000,\"message\":\"not login\"}",
                   QueryStatus::CookieRefused, "cookie无效", "cookie无效", "cookie无效",
                   "not login"},
        AnswerCase{"request block", "200 OK", true,
                   "{\"status\":10001,\"message\":\"request block\"}", QueryStatus::RequestBlocked,
                   "请求受限", "请求受限", "请求受限", "request block"},
        AnswerCase{"bad request", "200 OK", true, "{\"status\":10002,\"message\":\"bad request\"}",
                   QueryStatus::NotIndexed, "未收录", "未收录", "未收录", "10002"},
        AnswerCase{"abnormal access", "200 OK", true,
                   "{\"status\":10018,\"message\":\"abnormal access\"}", QueryStatus::Failed,
                   "失败", "失败", "失败", "status 10018 browser-request (abnormal access)"},
        AnswerCase{"not json", "200 OK", true, "<html>login</html>", QueryStatus::Failed, "失败",
                   "失败", "失败", "answer incomplete-json"},
        AnswerCase{"cut short", "200 OK", true, kFull.substr(0, 60), QueryStatus::Failed, "失败",
                   "失败", "失败", "answer incomplete-json"},
        AnswerCase{"no status", "200 OK", true, "{\"data\":{}}", QueryStatus::Failed, "失败",
                   "失败", "失败", "status"},
        AnswerCase{"status beyond 64-bit signed", "200 OK", true,
                   "{\"status\":18446744073709551615}", QueryStatus::Failed, "失败", "失败", "失败",
                   "status 18446744073709551615"},
        AnswerCase{"http error", "502 Bad Gateway", true, kFull, QueryStatus::Failed, "失败",
                   "失败", "失败", "502 Bad Gateway"},
        AnswerCase{"no response at all", "", false, "", QueryStatus::Failed, "失败", "失败", "失败",
                   "no-response"}),
    [](const testing::TestParamInfo<AnswerCase>& param) {
        // gtest needs parameter names made only of letters, digits and '_', so "status beyond
        // 64-bit signed" becomes "status_beyond_64_bit_signed".
        std::string name = param.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// A failed exchange leaves its failure's kind as the row's reason, in a form that names no
// language and reads back as the same kind, as do the texts an earlier version kept; a
// cancelled one leaves its rows not queried. Every failure the exchange gives is one kind.
TEST(TransportFailureReason, KeepsTheKindAndReadsBack) {
    // Inserting each kind into a set proves that no two transport failures share a kind.
    std::set<ErrorKind> kinds;
    // The loop walks the enum by integer value, so the failures between NoPlatform and Deadline
    // must have consecutive values.
    for (int f = static_cast<int>(TransportFailure::NoPlatform);
         f <= static_cast<int>(TransportFailure::Deadline); ++f) {
        const auto failure = static_cast<TransportFailure>(f);
        WebExchange exchange;
        exchange.failure = failure;
        // The body is empty, so the failure alone decides the outcome.
        const QueryOutcome outcome = readIndexAnswer(exchange, "");
        const Error error = transportError(failure);
        SCOPED_TRACE(outcome.reason);
        EXPECT_TRUE(isTransportError(error.kind));
        EXPECT_TRUE(kinds.insert(error.kind).second) << "one kind a failure";
        EXPECT_EQ(outcome.status, failure == TransportFailure::Cancelled ? QueryStatus::NotQueried
                                                                         : QueryStatus::Failed);
        EXPECT_EQ(outcome.overall, statusMark(outcome.status));
        const std::string number = std::to_string(transportNumber(error.kind));
        // The reason begins with the kind's transport number and a space, and is ASCII only, so it
        // reads the same whatever the interface language.
        EXPECT_TRUE(outcome.reason.starts_with(number + " ")) << number;
        for (const unsigned char c : outcome.reason)
            EXPECT_LT(c, 0x80) << "the kept reason is the same in every language";
        EXPECT_EQ(reasonError(outcome.reason).kind, error.kind);
    }
    struct Earlier {
        const char* text;
        ErrorKind kind;
    };
    // An old-form number followed by its text maps to its kind. A bare number, a service status
    // message or an empty string give ErrorKind::None.
    for (const Earlier& e :
         {Earlier{"712 服务器未响应!", ErrorKind::NoAnswer},
          Earlier{"716 重定向被拒绝：不从 https 转到 http!", ErrorKind::RedirectToHttp},
          Earlier{"716 重定向被拒绝：目标不是 http/https 地址!", ErrorKind::RedirectElsewhere},
          Earlier{"718 请求超过总时限!", ErrorKind::DeadlinePassed},
          Earlier{"714 查询已取消", ErrorKind::RequestCancelled},
          Earlier{"服务返回 status 10000（not login）", ErrorKind::None},
          Earlier{"712", ErrorKind::None}, Earlier{"", ErrorKind::None}})
        EXPECT_EQ(reasonError(e.text).kind, e.kind) << e.text;
}

// An answer whose figures are the given JSON texts, one generalRatio entry.
std::string answerWithFigures(const std::string& all, const std::string& pc,
                              const std::string& yoy = "1") {
    // wise is fixed at 7 and yoy defaults to 1, so each case changes only the figures under test.
    return "{\"status\":0,\"data\":{\"generalRatio\":[{\"all\":{\"avg\":" + all +
           ",\"yoy\":" + yoy + "},\"pc\":{\"avg\":" + pc + "},\"wise\":{\"avg\":7}}]}}";
}

// Gives an exchange that got a 200 response, so only the body decides the outcome.
QueryOutcome readAnswered(const std::string& body) {
    WebExchange exchange;
    exchange.statusText = "200 OK";
    exchange.responseHeaders = "HTTP/1.1 200 OK\r\n\r\n";
    return readIndexAnswer(exchange, body);
}

// Figures are whole numbers, optionally signed, as the service sent them; anything else
// fails the row with the reason, so nothing of an answer but digits reaches a value cell.
TEST(ReadIndexAnswer, FiguresMustBeWholeNumbers) {
    struct Case {
        std::string pc;    // the PC average's JSON
        std::string yoy;   // the overall yoy's JSON
        std::string shown; // the PC cell, or empty when the row must fail
    };
    // Accepted: bare or quoted integers, a kept explicit sign ("+5"), a null yoy, and a bare
    // 20-digit number. Rejected: fractions, exponents, an empty or space-led string, a lone sign,
    // the quoted 19-digit number, booleans, objects, arrays, a null pc, and text holding line
    // breaks or pipes.
    for (const Case& c :
         {Case{"12", "1", "12"}, Case{"\"12\"", "1", "12"}, Case{"\"+5\"", "\"-3\"", "+5"},
          Case{"-4", "null", "-4"}, Case{"18446744073709551615", "1", "18446744073709551615"},
          Case{"1.5", "1", ""}, Case{"1e3", "1", ""}, Case{"\"1e3\"", "1", ""},
          Case{"\"\"", "1", ""}, Case{"\" 12\"", "1", ""}, Case{"\"-\"", "1", ""},
          Case{"\"1234567890123456789\"", "1", ""}, Case{"true", "1", ""}, Case{"{}", "1", ""},
          Case{"[1]", "1", ""}, Case{"null", "1", ""}, Case{"\"1\\r\\nINJECTED|9|9|9|\"", "1", ""},
          Case{"3", "0.5", ""}, Case{"3", "\"1|2\"", ""}}) {
        const QueryOutcome outcome = readAnswered(answerWithFigures("1", c.pc, c.yoy));
        SCOPED_TRACE(c.pc + " / " + c.yoy);
        if (c.shown.empty()) {
            EXPECT_EQ(outcome.status, QueryStatus::Failed);
            EXPECT_EQ(outcome.pc, "失败");
            // yoy belongs to the all series, so a bad yoy gives a reason naming "all"; otherwise
            // the reason names "pc".
            EXPECT_NE(outcome.reason.find(c.yoy == "1" ? "pc" : "all"), std::string::npos)
                << outcome.reason;
        } else {
            EXPECT_EQ(outcome.status, QueryStatus::Ok) << outcome.reason;
            EXPECT_EQ(outcome.pc, c.shown);
        }
    }
    // Extra keys and line breaks between values change nothing: the values are read from
    // the JSON, never cut from its text.
    const QueryOutcome laidOut = readAnswered(
        "{\"status\":0,\"data\":{\"generalRatio\":[{\"all\":{\"avg\":1,\"q\":0\r\n,"
        "\"k\":\"INJECTED|9|9|9|\"\r\n,\"yoy\":1},\"pc\":{\"avg\":2},\"wise\":{\"avg\":3}}]}}");
    // Values are found by key, so extra keys whose text carries line breaks and pipes do not move
    // any cell.
    EXPECT_EQ(laidOut.overall + "/" + laidOut.pc + "/" + laidOut.mobile, "1/2/3");
}

// Hostile shapes end as a failure with a reason, never a crash, and their texts never
// bring a line break or a delimiter into the reason.
TEST(ReadIndexAnswer, HostileShapesFailWithAReason) {
    struct Case {
        std::string body;
        std::string reasonPart;
    };
    // 80000 nested arrays must fail as too deep rather than exhaust the stack.
    const std::string deepArrays =
        "{\"status\":1,\"message\":" + std::string(80000, '[') + std::string(80000, ']') + "}";
    std::string deepObjects = "{\"status\":0,\"data\":";
    // Forty nested objects under data are already refused as too deep.
    for (int i = 0; i < 40; ++i)
        deepObjects += "{\"a\":";
    deepObjects += "1" + std::string(40, '}') + "}";
    for (const Case& c :
         {Case{deepArrays, "answer too-deep"}, Case{deepObjects, "answer too-deep"},
          Case{answerWithFigures("[[[[[[[[1]]]]]]]]", "2"), "answer average-not-whole all"},
          Case{"{\"status\":1,\"message\":{\"a\":[1,2,{\"b\":\"x\"}]}}", "status 1 message-object"},
          Case{"{\"status\":7,\"msg\":\"line\\r\\nbreak|pipe\"}", "line  break pipe"},
          Case{"{\"status\":1,\"message\":\"" + std::string(5000, 'm') + "\"}", "…"},
          Case{"[" + std::string(3, ' ') + "]", "answer not-index-json"}}) {
        const QueryOutcome outcome = readAnswered(c.body);
        SCOPED_TRACE(c.body.substr(0, 60));
        EXPECT_EQ(outcome.status, QueryStatus::Failed);
        EXPECT_NE(outcome.reason.find(c.reasonPart), std::string::npos) << outcome.reason;
        EXPECT_EQ(outcome.reason.find_first_of("\r\n|"), std::string::npos) << outcome.reason;
        EXPECT_LT(outcome.reason.size(), 1000u);
        EXPECT_EQ(keptReason(reasonError(outcome.reason)), outcome.reason) << "reads back";
    }
}

TEST(QueryKeyword, PostsTheRequestWithTheCookieAndReadsTheAverages) {
    FakeIndexService service;
    ASSERT_TRUE(service.start());
    QueryRequest request;
    request.base = service.baseUrl();
    request.keyword = kChina;
    request.period = Period::Days30;
    // The pasted cookie spans two lines. It must reach the service as a single header.
    request.cookie = "BDUSS=corvanta-demo;\r\nother=1";
    const QueryOutcome outcome = queryKeyword(request);

    ASSERT_TRUE(outcome.ok()) << outcome.reason;
    // The fake derives its averages from the keyword and the day count, so the expected cells can
    // be computed here.
    const fake::Averages expected = FakeIndexService::expectedAverages(kChina, 30);
    EXPECT_EQ(outcome.overall, std::to_string(expected.all));
    EXPECT_EQ(outcome.pc, std::to_string(expected.pc));
    EXPECT_EQ(outcome.mobile, std::to_string(expected.wise));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request is a POST whose query string matches indexRequestUrl's, with the keyword bytes
    // percent-encoded.
    EXPECT_EQ(requests[0].requestLine,
              "POST /api/SearchApi/index?word=%E4%B8%AD%E5%9B%BD&area=0&days=30 HTTP/1.1");
    // Exactly one Cookie header must be sent, with the pasted lines joined by "; ".
    int cookieLines = 0;
    for (const std::string& line : requests[0].headerLines) {
        if (line.starts_with("Cookie:")) {
            ++cookieLines;
            EXPECT_EQ(line, "Cookie: BDUSS=corvanta-demo; other=1");
        }
    }
    EXPECT_EQ(cookieLines, 1);
}

} // namespace
} // namespace corvanta
