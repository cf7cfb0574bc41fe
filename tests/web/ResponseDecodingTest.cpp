#include "web/ResponseDecoding.h"

#include "support/TestText.h"
#include "util/Utf8.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

struct DecodeCase {
    const char* name;
    std::string charset; // as the Content-Type header names it
    std::string body;
    std::string expected;
};

class DecodeResponse : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeResponse, DecodesByTheDeclaredOrApparentCharset) {
    const std::string text = decodeResponseText(GetParam().charset, GetParam().body);
    EXPECT_EQ(text, GetParam().expected);
    EXPECT_TRUE(utf8::isValid(text));
    // Handing over the body's buffer gives the same text.
    EXPECT_EQ(decodeResponseText(GetParam().charset, std::string(GetParam().body)), text);
}

// The usual answer, UTF-8, becomes the text in the body's own buffer: a large answer is not
// held twice.
TEST(DecodeResponseBuffer, AUtf8BodyBecomesTheTextWithoutACopy) {
    for (const char* charset : {"", "utf-8", "UTF-8"}) {
        std::string body = "{\"status\":0,\"data\":\"" + kChina + std::string(4096, 'x') + "\"}";
        const std::string expected = body;
        const char* buffer = body.data();
        const std::string text = decodeResponseText(charset, std::move(body));
        EXPECT_EQ(text, expected) << charset;
        EXPECT_EQ(text.data(), buffer) << charset;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeResponse,
    testing::Values(
        DecodeCase{"JsonUnchanged", "", "{\"status\":0,\"data\":\"" + kChina + "\"}",
                   "{\"status\":0,\"data\":\"" + kChina + "\"}"},
        DecodeCase{"UpperCaseGbkName", "GBK", kGbkChina, kChina},
        DecodeCase{"LowerCaseGb2312Name", "gb2312", kGbkChina, kChina},
        // A tag in the body is text like any other: the keywords asked for are echoed there.
        DecodeCase{"MetaTagIgnored", "", "<meta charset=\"GBK\">" + kChina,
                   "<meta charset=\"GBK\">" + kChina},
        DecodeCase{"MetaUtf7Ignored", "", "<meta charset=UTF-7>c++", "<meta charset=UTF-7>c++"},
        DecodeCase{"MetaUtf32Ignored", "", "<meta charset=UTF-32>ab", "<meta charset=UTF-32>ab"},
        DecodeCase{"Utf16ByteOrderMark", "", std::string("\xFE\xFF\0a\0b", 6), "ab"},
        // One byte that does not fit the declared charset spoils only itself.
        DecodeCase{"Utf8WithStrayGbkPair", "utf-8", kChina + "\xB0\xA1",
                   kChina + kReplacement + kReplacement},
        DecodeCase{"GbkWithStrayFF", "gbk", "\xD6\xD0\xFF", "\xE4\xB8\xAD" + kReplacement},
        // An unknown charset is read like an undeclared body.
        DecodeCase{"UnknownCharsetGbkBytes", "x-none", kGbkChina, kChina},
        DecodeCase{"UnknownCharsetUtf8Bytes", "x-none", kChina, kChina},
        // Bytes no charset makes sense of (a compressed body) still give UTF-8.
        DecodeCase{"UndeclaredGarbage", "", "\x1F\x8B\x08\xFF\x80x",
                   "\x1F" + kReplacement + "\x08" + kReplacement + kReplacement + "x"},
        DecodeCase{"StopsAtNul", "gbk", std::string("a\0b", 3), "a"},
        DecodeCase{"Utf8StopsAtNul", "", std::string("a\0b", 3), "a"},
        DecodeCase{"Utf8ByteOrderMarkTakenOff", "", "\xEF\xBB\xBF" + kChina, kChina},
        DecodeCase{"Empty", "", "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DeclaredCharset, IsTheContentTypesCharsetParameter) {
    const struct {
        const char* headers;
        const char* charset;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n", "gbk"},
        {"content-type:application/json;CHARSET=\"UTF-8\" \r\n", "UTF-8"},
        {"Content-Type: text/html; q=\"a;b\"; charset=gb2312; x=1", "gb2312"},
        {"Content-Type: text/html\r\n", ""},
        {"Content-Type: text/html; charset=gbk\r\nContent-Type: text/plain\r\n", ""},
        {"X-Note: Content-Type: text/html; charset=utf-7\r\n", ""},
        {"X-Charset: charset=utf-7\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(declaredCharset(c.headers), c.charset) << c.headers;
}

} // namespace
} // namespace corvanta
