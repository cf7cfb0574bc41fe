#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// The charset an answer's header block names in its Content-Type line (the last such line,
// name in any case): the `charset` parameter's value, quotes taken off; empty without one.
std::string declaredCharset(std::string_view responseHeaders);

// Turns a response body into UTF-8 text. Only what the service itself says decides the
// charset, never the body's text (which echoes the keywords asked for): `charset`, from the
// Content-Type header (gbk and gb2312 read as GB18030), or else a byte-order mark (UTF-8,
// UTF-16 LE or BE). Without either, or with a charset the converter does not know, a valid
// UTF-8 body stays as it is and any other is read as GB18030. Bytes that do not fit the
// charset become U+FFFD, one per byte, and the rest is decoded, so the result is always
// well-formed UTF-8. The text ends at its first NUL.
std::string decodeResponseText(std::string_view charset, std::string_view bodyBytes);
// The same, taking the body's buffer: a UTF-8 body becomes the text without a copy.
std::string decodeResponseText(std::string_view charset, std::string&& body);

} // namespace corvanta
