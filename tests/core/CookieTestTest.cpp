#include "core/CookieTest.h"

#include "FakeIndexService.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using fake::FakeIndexService;
using Messages = std::vector<std::string>;

std::string answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(CookieTest, TheServiceDecidesBetweenAcceptedAndRefused) {
    FakeIndexService service;
    ASSERT_TRUE(service.start());
    EXPECT_EQ(cookieTestMessages(testCookie(service.baseUrl(), "BDUSS=corvanta-demo")),
              Messages{"验证成功，可以使用该cookie进行查询"});
    EXPECT_EQ(cookieTestMessages(testCookie(service.baseUrl(), "")),
              Messages{"当前cookie无效，请更换！"});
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
    const std::string accepted = "验证成功，可以使用该cookie进行查询";
    const std::string refused = "当前cookie无效，请更换！";
    struct Case {
        std::string body;
        std::string message; // the one message, or the start of it
    };
    const std::string deep =
        "{\"status\":1,\"message\":" + std::string(80000, '[') + std::string(80000, ']') + "}";
    for (const Case& c : {Case{"{\"status\":0,\"data\":{}}", accepted},
                          Case{"{\"status\": 10000, \"message\": \"not login\"}", refused},
                          Case{"{ \"message\" : 0 ,\n \"status\" : 0 }", accepted},
                          Case{"{\"status\":10000,", "无法验证cookie：服务器的回答不是完整的JSON"},
                          Case{"x{\"status\":10000}{\"status\":0}", "无法验证cookie："},
                          Case{"{\"status\":\"0\"}", "无法验证cookie："},
                          Case{deep, "无法验证cookie：服务器的回答嵌套过深"}}) {
        service.queueRawAnswer(answer(c.body));
        const Messages messages = cookieTestMessages(testCookie(service.baseUrl(), "c"));
        ASSERT_EQ(messages.size(), 1u) << c.body.substr(0, 80);
        EXPECT_TRUE(messages[0].starts_with(c.message)) << messages[0];
    }
}

// When the answer tells nothing about the cookie, the user learns that and why.
TEST(CookieTest, AnAnswerWithoutAVerdictSaysWhyTheCookieWasNotChecked) {
    FakeIndexService service;
    ASSERT_TRUE(service.start());
    service.setFault(fake::Fault::RateLimited);
    Messages messages = cookieTestMessages(testCookie(service.baseUrl(), "BDUSS=corvanta-demo"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("无法验证cookie：")) << messages[0];
    EXPECT_NE(messages[0].find("10001"), std::string::npos) << messages[0];

    service.setFault(fake::Fault::ServerError);
    messages = cookieTestMessages(testCookie(service.baseUrl(), "BDUSS=corvanta-demo"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("HTTP 500"), std::string::npos) << messages[0];

    const std::string gone = service.baseUrl();
    service.stop();
    messages = cookieTestMessages(testCookie(gone, "BDUSS=corvanta-demo"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("711"), std::string::npos) << messages[0];
}

} // namespace
} // namespace corvanta
