#include "core/CookieTest.h"

#include "FakeIndexService.h"
#include "query/FailureReason.h"
#include "support/RequestShape.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using fake::FakeIndexService;

// The test's verdict in short: "accepted", "refused", or why there is none.
std::string verdict(const CookieTestResult& result) {
    if (result.accepted || result.refused) {
        EXPECT_FALSE(result.error);
        return result.accepted ? "accepted" : "refused";
    }
    switch (result.error.kind) {
    case ErrorKind::AnswerWithoutStatus:
        return "no status";
    case ErrorKind::RequestFailed:
        return "failed: " + result.error.detail;
    default:
        if (isQueryReason(result.error.kind))
            return "failed: " + keptReason(result.error);
        return "unexpected kind " + std::to_string(static_cast<int>(result.error.kind));
    }
}

std::string answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(CookieTest, TheServiceDecidesBetweenAcceptedAndRefused) {
    FakeIndexService service;
    ASSERT_TRUE(service.start());
    EXPECT_EQ(verdict(testCookie(service.baseUrl(), "BDUSS=corvanta-demo")), "accepted");
    EXPECT_EQ(verdict(testCookie(service.baseUrl(), "")), "refused");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestLine,
              "GET /api/SearchApi/index?word=%5B%5B%7B%22name%22%3A%22%E4%B8%AD%E5%9B%BD%22%2C%22"
              "wordType%22%3A1%7D%5D%5D&area=0&days=7 HTTP/1.1");
}

// The test sends what a run of the account sends: the list form's request, shaped as the
// site's page asks, or as the account's pasted request was sent, with its lines.
TEST(CookieTest, TheRequestIsTheAccountsOwnListFormRequest) {
    FakeIndexService service;
    ASSERT_TRUE(service.start());
    service.setRequiredHeader("Cipher-Text", "c1");
    const std::vector<std::string> lines = {"User-Agent: Pasted/3.0", "Cipher-Text: c1"};
    struct Case {
        const char* name;
        Account account;
        const char* verb;
        const char* verdict;
    };
    const Case cases[] = {
        {"a bare cookie", Account{"BDUSS=corvanta-demo", {}}, "GET", "failed: "},
        {"pasted GET", Account{"BDUSS=corvanta-demo", lines, RequestMethod::Get}, "GET",
         "accepted"},
        {"pasted POST", Account{"BDUSS=corvanta-demo", lines, RequestMethod::Post}, "POST",
         "accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        const std::string said = verdict(testCookie(service.baseUrl(), c.account));
        EXPECT_TRUE(said.starts_with(c.verdict)) << said;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        test::PastedLines pasted;
        if (!c.account.headers.empty())
            pasted.userAgent = "Pasted/3.0";
        EXPECT_EQ(test::pageShapeProblems(requests[0], service.baseUrl(), c.verb, pasted), "");
    }
}

// The answer is read as JSON and its status by value, however it is laid out; text that
// only looks like a status, or an answer nested to crash a recursive reader, is no verdict.
TEST(CookieTest, TheStatusIsReadByValue) {
    FakeIndexService service;
    ASSERT_TRUE(service.start());
    const std::string accepted = "accepted";
    const std::string refused = "refused";
    struct Case {
        std::string body;
        std::string verdict; // the verdict, or the start of it
    };
    const std::string deep =
        "{\"status\":1,\"message\":" + std::string(80000, '[') + std::string(80000, ']') + "}";
    for (const Case& c :
         {Case{"{\"status\":0,\"data\":{}}", accepted},
          Case{"{\"status\": 10000, \"message\": \"not login\"}", refused},
          Case{"{ \"message\" : 0 ,\n \"status\" : 0 }", accepted},
          Case{"{\"status\":10000,", "failed: answer incomplete-json"},
          Case{"x{\"status\":10000}{\"status\":0}", "failed: "},
          Case{"{\"status\":\"0\"}", "failed: "}, Case{deep, "failed: answer too-deep"}}) {
        service.queueRawAnswer(answer(c.body));
        const std::string said = verdict(testCookie(service.baseUrl(), "c"));
        EXPECT_TRUE(said.starts_with(c.verdict)) << c.body.substr(0, 80) << ": " << said;
    }
}

// When the answer tells nothing about the cookie, the user learns that and why.
TEST(CookieTest, AnAnswerWithoutAVerdictSaysWhyTheCookieWasNotChecked) {
    FakeIndexService service;
    ASSERT_TRUE(service.start());
    service.setFault(fake::Fault::RateLimited);
    std::string said = verdict(testCookie(service.baseUrl(), "BDUSS=corvanta-demo"));
    EXPECT_TRUE(said.starts_with("failed: ")) << said;
    EXPECT_NE(said.find("10001"), std::string::npos) << said;

    service.setFault(fake::Fault::ServerError);
    said = verdict(testCookie(service.baseUrl(), "BDUSS=corvanta-demo"));
    EXPECT_EQ(said, "failed: http 500 Internal Server Error");

    const std::string gone = service.baseUrl();
    service.stop();
    // A service that cannot be reached is the exchange's own failure, about the address.
    const CookieTestResult unreached = testCookie(gone, "BDUSS=corvanta-demo");
    EXPECT_EQ(unreached.error.kind, ErrorKind::SendFailed);
    EXPECT_EQ(unreached.error.subject, gone);
}

} // namespace
} // namespace corvanta
