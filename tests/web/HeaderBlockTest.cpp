/*
 * Tests the functions that build and tidy a request's header block: default lines added only where
 * missing, in two sets; names capitalised and lines without a colon dropped; the keep-alive line
 * removed; a header's value looked up; and where the account's cookie goes. The expected blocks
 * are built from the exact default lines below, joined by CRLF, so a change to a default's text or
 * order shows here. The table tests name each instance after its case.
 */
#include "web/HeaderBlock.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// The Classic defaults, in the order the functions write them; the content-type line is added only
// for method 1.
const std::string kUserAgent =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
const std::string kAccept = "Accept: text/html, application/xhtml+xml, */*";
const std::string kEncoding = "Accept-Encoding: gbk, GB2312";
const std::string kLanguage = "Accept-Language: zh-cn";
const std::string kContentType = "Content-Type: application/x-www-form-urlencoded";
const std::string kCacheControl = "Cache-Control: no-cache";

TEST(HeaderBlock, ProgramRequestCarriesTheSixDefaultLinesThenTheCookie) {
    // The fourth argument true adds the defaults; with normalisation every line, the Cookie line
    // included, ends in CRLF.
    EXPECT_EQ(assembleRequestHeaders("", 1, "BDUSS=abc; x=1", true, true),
              kUserAgent + "\r\n" + kAccept + "\r\n" + kEncoding + "\r\n" + kLanguage + "\r\n" +
                  kContentType + "\r\n" + kCacheControl + "\r\nCookie: BDUSS=abc; x=1\r\n");
}

struct DefaultsCase {
    const char* name;
    std::string block;
    int method;
    std::string expected;
    // Cases that leave this out use the Classic set.
    HeaderDefaults defaults = HeaderDefaults::Classic;
};

const std::string kBrowserAgent = "User-Agent: " + std::string(kBrowserUserAgent);
const std::string kJson = "Accept: application/json, text/plain, */*";
const std::string kBrowserLanguage = "Accept-Language: zh-CN,zh;q=0.9";

class CompleteDefaults : public testing::TestWithParam<DefaultsCase> {};

TEST_P(CompleteDefaults, AppendsOnlyMissingLines) {
    EXPECT_EQ(completeDefaultHeaders(GetParam().block, GetParam().method, GetParam().defaults),
              GetParam().expected);
}

// In the Classic set a line counts as present when its name appears anywhere in the block, in any
// letter case. In the Browser set only a line that begins with the name counts, even with a space
// before the colon.
INSTANTIATE_TEST_SUITE_P(
    Table, CompleteDefaults,
    testing::Values(
        DefaultsCase{"GetHasNoContentType", "", 0,
                     kUserAgent + "\r\n" + kAccept + "\r\n" + kEncoding + "\r\n" + kLanguage +
                         "\r\n" + kCacheControl + "\r\n"},
        DefaultsCase{"LowerCaseUserAgentCounts", "user-agent: X\r\n", 0,
                     "user-agent: X\r\n" + kAccept + "\r\n" + kEncoding + "\r\n" + kLanguage +
                         "\r\n" + kCacheControl + "\r\n"},
        // The presence search looks anywhere, so X-Accept: also stands for Accept:.
        DefaultsCase{"KeyInsideAnotherHeader", "X-Accept: 1\r\n", 0,
                     "X-Accept: 1\r\n" + kUserAgent + "\r\n" + kEncoding + "\r\n" + kLanguage +
                         "\r\n" + kCacheControl + "\r\n"},
        DefaultsCase{"CallersContentTypeOnPost", "content-type: text/plain\r\n", 1,
                     "content-type: text/plain\r\n" + kUserAgent + "\r\n" + kAccept + "\r\n" +
                         kEncoding + "\r\n" + kLanguage + "\r\n" + kCacheControl + "\r\n"},
        // The browser set: no encoding (the library's), no content type even on
        // POST, no no-cache; a line counts by its name only.
        DefaultsCase{"BrowserPost", "", 1,
                     kBrowserAgent + "\r\n" + kJson + "\r\n" + kBrowserLanguage + "\r\n",
                     HeaderDefaults::Browser},
        DefaultsCase{"BrowserGivenLinesWinInAnyCase", "ACCEPT: */*\r\nuser-agent : X\r\n", 0,
                     "ACCEPT: */*\r\nuser-agent : X\r\n" + kBrowserLanguage + "\r\n",
                     HeaderDefaults::Browser},
        DefaultsCase{"BrowserNameInsideAnotherHeaderIsNoLine",
                     "X-Accept: 1\r\nReferer: https://x/?User-Agent: y\r\n", 0,
                     "X-Accept: 1\r\nReferer: https://x/?User-Agent: y\r\n" + kBrowserAgent +
                         "\r\n" + kJson + "\r\n" + kBrowserLanguage + "\r\n",
                     HeaderDefaults::Browser}),
    [](const auto& p) { return std::string(p.param.name); });

struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

class Normalize : public testing::TestWithParam<TextCase> {};

TEST_P(Normalize, CapitalisesNamesAndDropsLinesWithoutColon) {
    EXPECT_EQ(normalizeHeaderBlock(GetParam().input), GetParam().expected);
}

// Names are capitalised at their start and after each dash, with no letter lowered. Blank lines
// and lines without a colon are dropped, but ":x" stays. Lines are joined by CRLF with none after
// the last.
INSTANTIATE_TEST_SUITE_P(
    Table, Normalize,
    testing::Values(TextCase{"Dashes", "x-requested-with: a\r\n", "X-Requested-With: a"},
                    TextCase{"NothingLowered", "CONTENT-type:b\r\n", "CONTENT-Type:b"},
                    TextCase{"ValueUntouched", "accept: text/html-x\r\n", "Accept: text/html-x"},
                    TextCase{"NoColonAndBlankDropped", "junk\r\n\r\n:x\r\na: 1\r\n", ":x\r\nA: 1"},
                    TextCase{"Empty", "", ""}, TextCase{"OnlyJunk", "abc\r\ndef", ""}),
    [](const auto& p) { return std::string(p.param.name); });

class KeepAlive : public testing::TestWithParam<TextCase> {};

TEST_P(KeepAlive, RemovesOnlyTheExactLineWithItsLineEnd) {
    EXPECT_EQ(dropKeepAliveLine(GetParam().input), GetParam().expected);
}

// Only "Connection: keep-alive" written exactly so and followed by CRLF is removed. When a
// Connection-Type line comes first, even that exact line stays.
INSTANTIATE_TEST_SUITE_P(
    Table, KeepAlive,
    testing::Values(
        TextCase{"Removed", "A: 1\r\nConnection: keep-alive\r\nB: 2", "A: 1\r\nB: 2"},
        TextCase{"OtherCaseStays", "Connection: Keep-Alive\r\nB: 2",
                 "Connection: Keep-Alive\r\nB: 2"},
        TextCase{"CloseStays", "Connection: close\r\nB: 2", "Connection: close\r\nB: 2"},
        TextCase{"LastLineWithoutLineEndStays", "A: 1\r\nConnection: keep-alive",
                 "A: 1\r\nConnection: keep-alive"},
        TextCase{"LowerCaseStays", "connection: keep-alive\r\nB: 2",
                 "connection: keep-alive\r\nB: 2"},
        TextCase{"ConnectionTypeComesFirst", "Connection-Type: x\r\nConnection: keep-alive\r\n",
                 "Connection-Type: x\r\nConnection: keep-alive\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HeaderBlock, HeaderValueTakesTheFirstLineStartingWithTheName) {
    // The first line that begins with the name decides; when that is Connection-Type the result is
    // empty, and "X: a: X: b" gives b, not "a: X: b".
    EXPECT_EQ(headerValue("A: 1\r\nConnection: close\r\n", "Connection"), "close");
    EXPECT_EQ(headerValue("Connection-Type: x\r\nConnection: close", "Connection"), "");
    EXPECT_EQ(headerValue("A: 1", "Connection"), "");
    EXPECT_EQ(headerValue("X: a: X: b", "X"), "b");
}

TEST(HeaderBlock, LowerCaseKeepAliveIsDroppedOnceNormalised) {
    // Normalising comes first, so the lower-case line becomes "Connection: keep-alive" and is then
    // dropped.
    const std::string block =
        assembleRequestHeaders("connection: keep-alive\r\nA: 1", 0, "", false, true);
    EXPECT_EQ(block, "A: 1");
}

TEST(HeaderBlock, CookieLineRules) {
    // Without normalisation the block keeps its line end, so the Cookie line follows an
    // empty line.
    EXPECT_EQ(assembleRequestHeaders("A: 1", 0, "a=1", false, false),
              "A: 1\r\n\r\nCookie: a=1\r\n");
    // A cookie that already begins with "Cookie:" is used as the line as it stands; a caller's own
    // cookie line, once capitalised, replaces the account's cookie; an empty cookie adds no line.
    EXPECT_EQ(assembleRequestHeaders("A: 1", 0, "Cookie: a=1", false, true),
              "A: 1\r\nCookie: a=1\r\n");
    EXPECT_EQ(assembleRequestHeaders("cookie: z=9", 0, "a=1", false, true), "Cookie: z=9");
    EXPECT_EQ(assembleRequestHeaders("A: 1", 0, "", false, true), "A: 1");
    EXPECT_EQ(assembleRequestHeaders("", 0, "", false, true), "");
    EXPECT_EQ(assembleRequestHeaders("", 0, "", false, false), "");
}

// Only a line named Cookie stands for the account's cookie: the word in a value, a Referer or an
// answer's Set-Cookie line leaves the cookie in place, and Set-Cookie never goes out.
TEST(HeaderBlock, OnlyALineNamedCookieReplacesTheAccountsCookie) {
    // Set-Cookie lines are taken out of the caller's block; when that leaves it empty, the Cookie
    // line still follows a CRLF, as with an empty block below. "Cookie :" with a space before the
    // colon counts as the caller's own Cookie line.
    const struct {
        std::string extra;
        std::string expected;
    } cases[] = {
        {"X-Note: see cookie: here", "X-Note: see cookie: here\r\nCookie: a=1\r\n"},
        {"Referer: https://x/?q=Cookie:1", "Referer: https://x/?q=Cookie:1\r\nCookie: a=1\r\n"},
        {"Set-Cookie: BDUSS=old; path=/", "\r\nCookie: a=1\r\n"},
        {"A: 1\r\nset-cookie: z=1\r\nB: 2", "A: 1\r\nB: 2\r\nCookie: a=1\r\n"},
        {"A: 1\r\nCookie : z=9", "A: 1\r\nCookie : z=9"},
        {"X-Cookie: z=9", "X-Cookie: z=9\r\nCookie: a=1\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(assembleRequestHeaders(c.extra, 0, "a=1", false, true), c.expected) << c.extra;
    // A cookie whose value mentions "cookie:" still gets its own name.
    EXPECT_EQ(assembleRequestHeaders("", 0, "a=Cookie:1", false, true),
              "\r\nCookie: a=Cookie:1\r\n");
}

} // namespace
} // namespace corvanta
