#include "web/ResponseDecoding.h"

#include "util/Platform.h"
#include "util/TextSearch.h"
#include "util/Utf8.h"
#include "web/HeaderBlock.h"

#include <optional>

namespace corvanta {

namespace {

std::string untilNul(std::string text) {
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

// The name iconv should use for a declared charset: GBK and GB2312 pages are read as their
// superset GB18030 so that no character of theirs is lost.
std::string iconvName(const std::string& declared) {
    const std::string lower = asciiLowercase(declared);
    if (lower == "gbk" || lower == "gb2312" || lower == "x-gbk" || lower == "gb_2312-80")
        return platform::legacyCharset;
    return declared;
}

// Bytes in a charset to UTF-8; whatever does not fit the charset becomes U+FFFD, one per
// byte, and the rest is kept.
std::optional<std::string> decodeLeniently(std::string_view bytes, const std::string& charset) {
    return platform::convertCharsetLenient(bytes, charset, "UTF-8", "\xEF\xBF\xBD",
                                           [](std::string_view) { return std::size_t{1}; });
}

// Without a usable declaration: well-formed UTF-8 stays, anything else is read as the
// legacy code page.
std::string undeclared(std::string_view bodyBytes) {
    if (utf8::isValid(bodyBytes))
        return std::string(bodyBytes);
    if (auto decoded = decodeLeniently(bodyBytes, platform::legacyCharset))
        return std::move(*decoded);
    return utf8::withReplacements(bodyBytes);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string declaredCharset(std::string_view responseHeaders) {
    std::string_view value;
    for (std::string_view line : splitAtCrLf(responseHeaders)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && isBlank(name.back()))
            name.remove_suffix(1);
        if (asciiLowercase(std::string(name)) == "content-type")
            value = line.substr(colon + 1);
    }
    // media-type *( ";" parameter ): the charset parameter, its name in any case.
    for (size_t at = value.find(';'); at != std::string_view::npos; at = value.find(';', at)) {
        std::string_view parameter = value.substr(at + 1);
        parameter = parameter.substr(0, parameter.find(';'));
        ++at;
        while (!parameter.empty() && isBlank(parameter.front()))
            parameter.remove_prefix(1);
        const size_t equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            asciiLowercase(std::string(parameter.substr(0, equals))) != "charset")
            continue;
        std::string_view charset = parameter.substr(equals + 1);
        while (!charset.empty() && isBlank(charset.back()))
            charset.remove_suffix(1);
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
            charset = charset.substr(1, charset.size() - 2);
        return std::string(charset);
    }
    return {};
}

std::string decodeResponseText(std::string_view charset, std::string_view bodyBytes) {
    return decodeResponseText(charset, std::string(bodyBytes));
}

std::string decodeResponseText(std::string_view charset, std::string&& body) {
    // The usual answer, UTF-8 without a byte-order mark, declared so or not, becomes the
    // text in its own buffer: a large answer is then held once, not twice.
    const std::string lowerCharset = asciiLowercase(std::string(charset));
    if ((charset.empty() || lowerCharset == "utf-8" || lowerCharset == "utf8") &&
        !body.starts_with("\xEF\xBB\xBF") && utf8::isValid(body))
        return untilNul(std::move(body));
    std::string_view bodyBytes = body;
    std::string name(charset);
    if (name.empty()) {
        if (bodyBytes.starts_with("\xEF\xBB\xBF")) {
            name = "UTF-8";
            bodyBytes.remove_prefix(3);
        } else if (bodyBytes.starts_with("\xFF\xFE")) {
            name = "UTF-16LE";
            bodyBytes.remove_prefix(2);
        } else if (bodyBytes.starts_with("\xFE\xFF")) {
            name = "UTF-16BE";
            bodyBytes.remove_prefix(2);
        }
    }
    std::optional<std::string> decoded;
    if (!name.empty() && platform::isKnownCharset(iconvName(name)))
        decoded = decodeLeniently(bodyBytes, iconvName(name));
    std::string text = decoded ? std::move(*decoded) : undeclared(bodyBytes);
    text = untilNul(std::move(text));
    // Whatever the converter made of the bytes, the result is well-formed.
    if (!utf8::isValid(text))
        return utf8::withReplacements(text);
    return text;
}

} // namespace corvanta
