/*
 * Checks how pasted account text is read: each copied form a browser offers (bare cookie lines,
 * curl for bash and for cmd, PowerShell, fetch, raw HTTP/1 and HTTP/2 header blocks) must give the
 * expected form kind, cookie, headers and request verb, and each broken paste must be refused with
 * its own ErrorKind. Two parameterized suites run their PastedCase and ProblemCase tables through
 * one TEST_P each. Further tests pin the place reported for a bad header, the handling of a
 * 40,000-header paste, the line numbers of entries in an account file, and the summary and
 * header-merge helpers.
 */
#include "core/AccountText.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using Lines = std::vector<std::string>;

// One paste and what reading it must give. The name becomes the gtest instance suffix, so it must
// be unique and made only of letters, digits and underscores. The headers are expected in order,
// after dropped and repeated names are gone.
struct PastedCase {
    const char* name;
    std::string text;
    AccountTextKind kind;
    std::string cookie;
    Lines headers;
};

// Empty fixture whose only job is to let TEST_P and INSTANTIATE_TEST_SUITE_P bind the PastedCase
// parameter.
class PastedAccount : public testing::TestWithParam<PastedCase> {};

// Each form the browser copies gives the cookie and the headers that go with it; framing
// headers (Host, Content-Length, Connection, Accept-Encoding...) and HTTP/2 pseudo headers
// are dropped.
TEST_P(PastedAccount, GivesTheCookieAndTheHeaders) {
    const PastedCase& c = GetParam();
    Error error;
    const auto read = readAccountText(c.text, error);
    // ASSERT ends the case on a failed read, so read is never dereferenced empty; the message
    // prints the error kind as an int, then its detail.
    ASSERT_TRUE(read) << static_cast<int>(error.kind) << " " << error.detail;
    EXPECT_EQ(read->kind, c.kind);
    EXPECT_EQ(read->account.cookie, c.cookie);
    // Vector equality, so the order, the count and the case of each header line must all match
    // exactly.
    EXPECT_EQ(read->account.headers, c.headers);
}

// A traced case, bash_with_b_and_ansi_quotes: in $'...', \\' gives a quote and \\x41 gives A. -b
// supplies the cookie and -A becomes a User-Agent line at its own place. accept-encoding and
// --compressed leave nothing, so four headers remain.
INSTANTIATE_TEST_SUITE_P(
    Forms, PastedAccount,
    testing::Values(
        PastedCase{"bare_cookie_lines_joined",
                   "  BAIDUID=ABC:FG=1;\r\n BDUSS=x  \n",
                   AccountTextKind::Cookie,
                   "BAIDUID=ABC:FG=1; BDUSS=x",
                   {}},
        PastedCase{"bash_with_b_and_ansi_quotes",
                   "curl 'https://index.baidu.com/api/SearchApi/index?area=0&word=%5B' \\\n"
                   "  -H 'accept: application/json, text/plain, */*' \\\n"
                   "  -H $'cipher-text: a\\'b\\x41' \\\n"
                   "  -H 'accept-encoding: gzip, deflate, br' \\\n"
                   "  -H \"Referer: https://index.baidu.com/v2/\\\"x\\\"\" \\\n"
                   "  -b 'BDUSS=one; bdindexid=two' \\\n"
                   "  -A 'Mozilla/5.0 (X11)' \\\n"
                   "  --compressed",
                   AccountTextKind::CurlBash,
                   "BDUSS=one; bdindexid=two",
                   {"accept: application/json, text/plain, */*", "cipher-text: a'bA",
                    "Referer: https://index.baidu.com/v2/\"x\"", "User-Agent: Mozilla/5.0 (X11)"}},
        PastedCase{"bash_with_cookie_header",
                   "curl 'https://x/' -H 'Host: index.baidu.com' -H 'Cookie: BDUSS=h' "
                   "-H 'Content-Length: 0' -H 'Cipher-Text: t'",
                   AccountTextKind::CurlBash,
                   "BDUSS=h",
                   {"Cipher-Text: t"}},
        PastedCase{"cmd_with_carets",
                   "curl ^\"https://index.baidu.com/api/SearchApi/index?area=0^&word=^%^5B^\" ^\r\n"
                   "  -H ^\"Accept: application/json, text/plain, */*^\" ^\r\n"
                   "  -H ^\"Cipher-Text: 17^%^2Fab==^\" ^\r\n"
                   "  -H ^\"X-Quoted: say ^\\^\"hi^\\^\"^\" ^\r\n"
                   "  -H ^\"Connection: keep-alive^\" ^\r\n"
                   "  -b ^\"BDUSS=c1; n=^|2^\" ^\r\n"
                   "  --compressed",
                   AccountTextKind::CurlCmd,
                   "BDUSS=c1; n=|2",
                   {"Accept: application/json, text/plain, */*",
                    "Cipher-Text: 17%2Fab==", "X-Quoted: say \"hi\""}},
        PastedCase{"cmd_older_plain_quotes",
                   "curl \"https://index.baidu.com/api/x\" -H \"Cookie: BDUSS=old\" "
                   "-H \"Cipher-Text: q\" ^\n --compressed",
                   AccountTextKind::CurlCmd,
                   "BDUSS=old",
                   {"Cipher-Text: q"}},
        PastedCase{"powershell",
                   "$session = New-Object Microsoft.PowerShell.Commands.WebRequestSession\r\n"
                   "$session.UserAgent = \"Mozilla/5.0 `\"quoted`\"\"\r\n"
                   "$session.Cookies.Add((New-Object System.Net.Cookie(\"BDUSS\", \"ps1\", \"/\", "
                   "\".baidu.com\")))\r\n"
                   "$session.Cookies.Add((New-Object System.Net.Cookie(\"bdindexid\", \"ps2\", "
                   "\"/\", \".baidu.com\")))\r\n"
                   "Invoke-WebRequest -UseBasicParsing -Uri "
                   "\"https://index.baidu.com/api/SearchApi/index?area=0\" `\r\n"
                   "-WebSession $session `\r\n"
                   "-Headers @{\r\n"
                   "\"Accept\"=\"application/json, text/plain, */*\"\r\n"
                   "  \"Accept-Encoding\"=\"gzip, deflate, br\"\r\n"
                   "  \"Cipher-Text\"=\"ps-cipher\"\r\n"
                   "  \"Referer\"='https://index.baidu.com/v2/'\r\n"
                   "}",
                   AccountTextKind::PowerShell,
                   "BDUSS=ps1; bdindexid=ps2",
                   {"User-Agent: Mozilla/5.0 \"quoted\"",
                    "Accept: application/json, text/plain, */*", "Cipher-Text: ps-cipher",
                    "Referer: https://index.baidu.com/v2/"}},
        PastedCase{"fetch_node_with_cookie",
                   "fetch(\"https://index.baidu.com/api/SearchApi/index?area=0\", {\n"
                   "  \"headers\": {\n"
                   "    \"accept\": \"application/json, text/plain, */*\",\n"
                   "    \"cipher-text\": \"f{}\\\"x\",\n"
                   "    \"cookie\": \"BDUSS=fe\"\n"
                   "  },\n"
                   "  \"referrer\": \"https://index.baidu.com/v2/main/index.html\",\n"
                   "  \"body\": null,\n"
                   "  \"method\": \"GET\"\n"
                   "});",
                   AccountTextKind::Fetch,
                   "BDUSS=fe",
                   {"accept: application/json, text/plain, */*", "cipher-text: f{}\"x",
                    "Referer: https://index.baidu.com/v2/main/index.html"}},
        PastedCase{"raw_header_block_http1",
                   "GET /api/SearchApi/index?area=0 HTTP/1.1\r\n"
                   "Host: index.baidu.com\r\n"
                   "Connection: keep-alive\r\n"
                   "Cipher-Text: raw1\r\n"
                   "Cookie: BDUSS=r1; x=y\r\n"
                   "Accept-Encoding: gzip\r\n",
                   AccountTextKind::HeaderBlock,
                   "BDUSS=r1; x=y",
                   {"Cipher-Text: raw1"}},
        PastedCase{"raw_header_block_http2_names_and_values_apart",
                   ":authority: index.baidu.com\n"
                   ":method: GET\n"
                   "accept:\n"
                   "application/json\n"
                   "cipher-text: h2\n"
                   "cookie: BDUSS=h2\n",
                   AccountTextKind::HeaderBlock,
                   "BDUSS=h2",
                   {"accept: application/json", "cipher-text: h2"}},
        // The answer's lines copied along: Set-Cookie is the server's, never sent back.
        PastedCase{"raw_block_with_the_answers_set_cookie",
                   "Cookie: BDUSS=s1\r\n"
                   "Set-Cookie: BDUSS=server; path=/\r\n"
                   "Cipher-Text: s1\r\n",
                   AccountTextKind::HeaderBlock,
                   "BDUSS=s1",
                   {"Cipher-Text: s1"}},
        // A repeated name: the last line of it stands, in its place among the others.
        PastedCase{"repeated_header_the_last_stands",
                   "curl 'https://x/' -b 'BDUSS=r' -H 'A: 1' -H 'B: 2' -H 'a: 3'",
                   AccountTextKind::CurlBash,
                   "BDUSS=r",
                   {"B: 2", "a: 3"}}),
    [](const testing::TestParamInfo<PastedCase>& param) { return std::string(param.param.name); });

// The verb of the copied request, which the list form's index requests follow: curl's -X,
// else POST when it sends data without -G, else GET; fetch's "method"; PowerShell's -Method;
// a header block's request line or :method. Other verbs, and a paste that says none, leave
// the form its own.
TEST(PastedAccount, KeepsTheVerbOfTheCopiedRequest) {
    // Ends in a space so each case can append options. It carries the cookie so every case can
    // check that verb options leave cookie extraction alone.
    const std::string curl = "curl 'https://index.baidu.com/api/SearchApi/index' -b 'BDUSS=v' ";
    // Ends with a backtick continuation, so an appended -Headers or -Method still belongs to the
    // same command.
    const std::string powerShell =
        "$session = New-Object Microsoft.PowerShell.Commands.WebRequestSession\r\n"
        "$session.Cookies.Add((New-Object System.Net.Cookie(\"BDUSS\", \"v\", \"/\", "
        "\".baidu.com\")))\r\n"
        "Invoke-WebRequest -UseBasicParsing -Uri \"https://index.baidu.com/api/x\" `\r\n"
        "-WebSession $session `\r\n";
    // The object is left open on purpose; each case closes it with "});", optionally after adding
    // a body and method.
    const std::string fetch = "fetch(\"https://index.baidu.com/api/x\", {\"headers\": "
                              "{\"cookie\": \"BDUSS=v\"}";
    struct Case {
        const char* name;
        std::string text;
        RequestMethod method;
    };
    // Cases worth tracing: -X PUT yields FormDefault because only GET and POST are kept.
    // --data-raw '' counts as sending data although empty. -X GET wins over data. A PowerShell
    // Access-Control-Request-Method header is not mistaken for the verb.
    const Case cases[] = {
        {"a bare cookie", "BDUSS=v", RequestMethod::FormDefault},
        {"curl as is", curl + "-H 'Accept: */*' --compressed", RequestMethod::Get},
        {"curl -X POST", curl + "-X 'POST' -H 'Accept: */*'", RequestMethod::Post},
        {"curl -XPOST", curl + "-XPOST", RequestMethod::Post},
        {"curl --request=post", curl + "--request=post", RequestMethod::Post},
        {"curl --data-raw", curl + "--data-raw ''", RequestMethod::Post},
        {"curl -d in one word", curl + "-d'a=1'", RequestMethod::Post},
        {"curl data with -G", curl + "--data-raw 'a=1' -G", RequestMethod::Get},
        {"curl -X GET with data", curl + "-X GET --data-raw 'a=1'", RequestMethod::Get},
        {"curl -X PUT", curl + "-X PUT", RequestMethod::FormDefault},
        {"cmd -X POST",
         "curl ^\"https://index.baidu.com/api/x^\" ^\r\n  -X ^\"POST^\" ^\r\n"
         "  -H ^\"Cookie: BDUSS=v^\"",
         RequestMethod::Post},
        {"PowerShell without -Method",
         powerShell + "-Headers @{\r\n\"Access-Control-Request-Method\"=\"POST\"\r\n}",
         RequestMethod::Get},
        {"PowerShell -Method POST", powerShell + "-Method \"POST\" `\r\n-ContentType \"x\"",
         RequestMethod::Post},
        {"PowerShell -Method Post bare", powerShell + "-Method Post", RequestMethod::Post},
        {"fetch POST", fetch + ", \"body\": null, \"method\": \"POST\"});", RequestMethod::Post},
        {"fetch without method", fetch + "});", RequestMethod::Get},
        {"request line POST", "POST /api/SearchApi/index HTTP/1.1\nCookie: BDUSS=v\n",
         RequestMethod::Post},
        {"request line GET", "GET /api/SearchApi/index HTTP/1.1\nCookie: BDUSS=v\n",
         RequestMethod::Get},
        {"HTTP/2 :method", ":method: POST\ncookie: BDUSS=v\n", RequestMethod::Post},
        {"headers alone", "Cookie: BDUSS=v\nCipher-Text: c\n", RequestMethod::FormDefault},
    };
    // ASSERT_TRUE inside the loop stops the whole test at the first failed read; SCOPED_TRACE tags
    // that failure with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const auto read = readAccountText(c.text, error);
        ASSERT_TRUE(read) << static_cast<int>(error.kind) << " " << error.detail;
        // Every text carries BDUSS=v, so this confirms each verb option is skipped rather than
        // read as part of the cookie.
        EXPECT_EQ(read->account.cookie, "BDUSS=v");
        EXPECT_EQ(read->account.method, c.method);
    }
}

// One refused paste and the ErrorKind it must give.
struct ProblemCase {
    const char* name;
    std::string text;
    ErrorKind problem;
};

// Empty fixture binding the ProblemCase parameter for TEST_P.
class BrokenPaste : public testing::TestWithParam<ProblemCase> {};

TEST_P(BrokenPaste, IsRefusedWithItsReason) {
    const ProblemCase& c = GetParam();
    Error error;
    // Refusal is judged by the result alone; only error carries the reason.
    EXPECT_FALSE(readAccountText(c.text, error));
    EXPECT_EQ(error.kind, c.problem);
    // The reason names a header or option at most, never a value.
    EXPECT_EQ(error.detail.find("secret"), std::string::npos) << error.detail;
}

// Most texts hide the word secret in a value so the detail check can spot a leak.
// option_without_value ends on a bare -H. raw_block_continuation_line has an indented line after
// Cookie, which is refused rather than folded in. name_that_is_no_token has a line whose text
// before the colon holds '=', ';' and a space.
INSTANTIATE_TEST_SUITE_P(
    Problems, BrokenPaste,
    testing::Values(
        ProblemCase{"empty", " \r\n\t", ErrorKind::NoAccount},
        ProblemCase{"open_quote", "curl 'https://x/ -b 'BDUSS=secret'",
                    ErrorKind::RequestUnreadable},
        ProblemCase{"cookie_missing", "curl 'https://x/' -H 'Cipher-Text: secret'",
                    ErrorKind::RequestWithoutCookie},
        ProblemCase{"fetch_without_cookie",
                    "fetch(\"https://x/\", {\"headers\": {\"cipher-text\": \"secret\"}});",
                    ErrorKind::RequestWithoutCookie},
        ProblemCase{"cookie_jar_file", "curl 'https://x/' -b cookies.txt",
                    ErrorKind::RequestNamesCookieFile},
        ProblemCase{"option_without_value", "curl 'https://x/' -b 'BDUSS=secret' -H",
                    ErrorKind::RequestUnreadable},
        ProblemCase{"header_splitting_the_request",
                    "curl 'https://x/' -b 'BDUSS=secret' -H $'X-Bad: secret\\r\\nInjected: 1'",
                    ErrorKind::HeaderLineBreak},
        ProblemCase{"header_without_colon",
                    "curl 'https://x/' -b 'BDUSS=a' -H 'Cipher-Text 1700000000000_secret'",
                    ErrorKind::HeaderNotNameValue},
        ProblemCase{"raw_block_continuation_line",
                    "Cipher-Text: a\nCookie: BDUSS=a;\n  secretsecretsecret=1\n",
                    ErrorKind::HeaderNotNameValue},
        ProblemCase{"nul_in_the_cookie", "curl 'https://x/' -b $'BDUSS=a\\x00secret'",
                    ErrorKind::CookieControlCharacter},
        ProblemCase{"escape_in_a_bare_cookie", "BDUSS=a\x1b[2Jsecret",
                    ErrorKind::CookieControlCharacter},
        ProblemCase{"name_that_is_no_token", "Cookie: BDUSS=a\nBDUSS=secret; more: x\n",
                    ErrorKind::HeaderBadName}),
    [](const testing::TestParamInfo<ProblemCase>& param) { return std::string(param.param.name); });

// A header that cannot be sent is named by its number among the request's headers.
TEST(BadHeader, IsNamedByItsPlace) {
    // Only request headers are counted, from 1. The -b cookie does not take a place, so A is 1, B
    // is 2 and the colonless line is 3.
    Error error;
    EXPECT_FALSE(readAccountText(
        "curl 'https://x/' -b 'BDUSS=a' -H 'A: 1' -H 'B: 2' -H 'Cipher-Text 17_secret'", error));
    EXPECT_EQ(error.kind, ErrorKind::HeaderNotNameValue);
    EXPECT_EQ(error.detail, "3");
}

// Forty thousand pasted headers are read at once: each line is looked at a bounded number of
// times, whatever the count.
TEST(PastedAccountSize, FortyThousandHeadersAreReadInOnePass) {
    // The Cookie line gives the cookie, not a header. The loop adds X-H0 to X-H39999.
    std::string text = "Cookie: BDUSS=big\r\n";
    for (int i = 0; i < 40000; ++i)
        text += "X-H" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    // Repeats X-H7 in other case; names match regardless of case, so the earlier X-H7 line is
    // removed and this one stands at the end.
    text += "x-h7: last\r\n";
    Error error;
    const auto read = readAccountText(text, error);
    ASSERT_TRUE(read) << static_cast<int>(error.kind);
    // 40,001 header lines minus the one replaced X-H7 gives 40,000.
    ASSERT_EQ(read->account.headers.size(), 40000u);
    EXPECT_EQ(read->account.headers.back(), "x-h7: last");
    // X-H0: z replaces X-H0 instead of adding a line, so the size stays 40,000.
    EXPECT_EQ(mergedHeaders(read->account.headers, {"X-H0: z"}).size(), 40000u);
}

// A file of accounts: cookie lines as before, copied requests in blocks of their own, comments
// and blank lines between; each account with its first line.
TEST(AccountFile, HoldsCookieLinesAndCopiedRequestsInBlocks) {
    const std::string text = "\xEF\xBB\xBF# two plain accounts\n"
                             "BDUSS=a\n"
                             "BDUSS=b\r\n"
                             "\n"
                             "# a copied request\n"
                             "curl 'https://x/' \\\n"
                             "  -H 'Cipher-Text: c' \\\n"
                             "  -b 'BDUSS=c'\n"
                             "   \n"
                             "Cookie: BDUSS=d\n"
                             "Cipher-Text: d\n";
    Error error;
    const auto entries = readAccountFile(text, error);
    // error.line is printed so a failure shows where in the file the reader stopped.
    ASSERT_TRUE(entries) << static_cast<int>(error.kind) << " line " << error.line;
    ASSERT_EQ(entries->size(), 4u);
    const std::vector<std::pair<std::string, int>> expected = {
        {"BDUSS=a", 2}, {"BDUSS=b", 3}, {"BDUSS=c", 6}, {"BDUSS=d", 10}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*entries)[i].account.cookie, expected[i].first);
        EXPECT_EQ((*entries)[i].line, expected[i].second);
    }
    // Plain cookie lines carry no headers; block entries keep their own headers apart from the
    // cookie.
    EXPECT_TRUE((*entries)[0].account.headers.empty());
    EXPECT_EQ((*entries)[2].account.headers, Lines{"Cipher-Text: c"});
    EXPECT_EQ((*entries)[3].account.headers, Lines{"Cipher-Text: d"});

    for (const auto& [bad, problem, at] : std::vector<std::tuple<std::string, ErrorKind, int>>{
             {"# nothing\n\n  \n", ErrorKind::NoAccount, 0},
             {"BDUSS=a\ncurl 'https://x/' -b 'BDUSS=b'\n", ErrorKind::RequestNotSeparated, 2},
             {"BDUSS=a\n\n\ncurl 'https://x/' -H 'A: 1'\n", ErrorKind::RequestWithoutCookie, 4}}) {
        // The same Error object is reused across cases, so each refusal must set kind and line
        // itself for these checks to mean anything.
        EXPECT_FALSE(readAccountFile(bad, error)) << bad;
        EXPECT_EQ(error.kind, problem) << bad;
        EXPECT_EQ(error.line, at) << bad;
    }
}

TEST(AccountText, SummaryNamesTheCookieWithoutItsValue) {
    // BDUSS is named although BAIDUID comes first; the value is replaced by an ellipsis and the
    // header count follows.
    EXPECT_EQ(accountSummary({"BAIDUID=1; BDUSS=secret; x=2", {"A: 1", "B: 2"}}),
              "BDUSS=… + 2 个请求头");
    // With no headers no count is appended, and a single pair is named as it stands.
    EXPECT_EQ(accountSummary({"sid=secret", {}}), "sid=…");
    // --header lines replace the account's own of the same name, in any case.
    EXPECT_EQ(mergedHeaders({"Cipher-Text: old", "Accept: */*"}, {"cipher-text: new"}),
              (Lines{"Accept: */*", "cipher-text: new"}));
}

} // namespace
} // namespace corvanta
