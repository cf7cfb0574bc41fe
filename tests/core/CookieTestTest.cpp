#include "core/CookieTest.h"

#include "FakeIndexService.h"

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
              "POST /api/SearchApi/index?word=%E4%B8%AD%E5%9B%BD&area=0&days=7 HTTP/1.1");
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
          Case{"{\"status\":10000,", "failed: 服务器的回答不是完整的JSON"},
          Case{"x{\"status\":10000}{\"status\":0}", "failed: "},
          Case{"{\"status\":\"0\"}", "failed: "}, Case{deep, "failed: 服务器的回答嵌套过深"}}) {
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
    EXPECT_NE(said.find("HTTP 500"), std::string::npos) << said;

    const std::string gone = service.baseUrl();
    service.stop();
    said = verdict(testCookie(gone, "BDUSS=corvanta-demo"));
    EXPECT_NE(said.find("711"), std::string::npos) << said;
}

} // namespace
} // namespace corvanta
