#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// Which default request lines a request is completed with: the program's own set, or that of
// a current desktop browser's page asking for JSON, as the index site's own page does.
enum class HeaderDefaults { Classic, Browser };

// The User-Agent of the browser set: a recent Chrome on Windows 10/11 (Chrome writes "Windows
// NT 10.0" on both). Kept current in this one place.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/156.0.0.0 Safari/537.36";

// Splits a header block at CR LF: an empty piece between two CR LF counts, a final CR LF
// adds no empty piece, and an empty block gives no pieces.
std::vector<std::string_view> splitAtCrLf(std::string_view block);

// Appends the default request lines that the block does not have yet, each with CR LF.
// Classic: user agent, accept, encoding, language, the form content type for POST, no-cache,
// each missing when its "Name: " appears nowhere in the block (any case). Browser: the browser's
// user agent, "Accept: application/json, text/plain, */*" and "Accept-Language: zh-CN,zh;q=0.9",
// each missing when no line of the block has its name (any case); no Accept-Encoding line,
// which the exchange leaves to the library (see WebExchange::defaultHeaders).
std::string completeDefaultHeaders(std::string_view block, int method,
                                   HeaderDefaults defaults = HeaderDefaults::Classic);

// Keeps the lines that hold a colon, capitalises the name's first letter and every letter
// after a "-", and joins them with CR LF without a line end after the last.
std::string normalizeHeaderBlock(std::string_view block);

// Removes "Connection: keep-alive" lines (with their CR LF) when that is the value of the
// first line that starts with "Connection".
std::string dropKeepAliveLine(std::string_view block);

// Value of the first line that starts with `name` (exact case): the text after the last
// "name: " in that line, or empty.
std::string headerValue(std::string_view block, std::string_view name);

// Whether a line of the block is a header named `name` (any case, blanks before the colon
// allowed).
bool hasHeaderLine(std::string_view block, std::string_view name);

// The request header block as sent: the caller's lines less any Set-Cookie line, the
// defaults of the set when asked, names normalised when asked, a keep-alive line dropped, then
// the Cookie line when cookies are given and no line of the block is named Cookie (any case).
std::string assembleRequestHeaders(std::string_view extraHeaders, int method,
                                   std::string_view sendCookies, bool addDefaultHeaders,
                                   bool normalizeHeaders,
                                   HeaderDefaults defaults = HeaderDefaults::Classic);

} // namespace corvanta
