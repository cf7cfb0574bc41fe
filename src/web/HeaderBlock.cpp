/*
 * Builds the request header block from caller lines: assembleRequestHeaders drops Set-Cookie
 * lines, appends the missing defaults of the Classic or Browser set, optionally capitalises names,
 * removes a keep-alive line and finally adds the Cookie line. Lines are handled as the CR LF
 * separated pieces of splitAtCrLf, which are views into the block they were split from. Classic
 * defaults are detected by finding their "Name: " text anywhere in the block, while Browser
 * defaults, Set-Cookie and Cookie use lineNamed, which only looks at the name before a line's
 * first colon.
 */
#include "web/HeaderBlock.h"

#include "util/TextSearch.h"

namespace corvanta {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// A Classic default: presenceKey is searched case-insensitively anywhere in the block, and a
// postOnly line is added only for method 1.
struct DefaultLine {
    std::string_view presenceKey;
    std::string_view line;
    bool postOnly;
};

constexpr DefaultLine kDefaultLines[] = {
    {"User-Agent: ",
     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)", false},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*", false},
    {"Accept-Encoding: ", "Accept-Encoding: gbk, GB2312", false},
    {"Accept-Language: ", "Accept-Language: zh-cn", false},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded", true},
    {"Cache-Control: ", "Cache-Control: no-cache", false},
};

// The browser's lines, each added when no line of the block has its name. The page's own
// request names no Content-Type and no Cache-Control.
struct BrowserLine {
    std::string_view name;
    std::string_view value;
};

constexpr BrowserLine kBrowserLines[] = {
    {"User-Agent", kBrowserUserAgent},
    {"Accept", "application/json, text/plain, */*"},
    {"Accept-Language", "zh-CN,zh;q=0.9"},
};

constexpr int kPostMethod = 1;

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `line` is a header named `name` (any case): the name at the line's start, blanks
// allowed before its colon. Text further on, a value that mentions "cookie:" or a Referer
// holding it, names nothing.
bool lineNamed(std::string_view line, std::string_view name) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view lineName = line.substr(0, colon);
    while (!lineName.empty() && (lineName.back() == ' ' || lineName.back() == '\t'))
        lineName.remove_suffix(1);
    if (lineName.size() != name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (upperAscii(lineName[i]) != upperAscii(name[i]))
            return false;
    return true;
}

bool hasLineNamed(std::string_view block, std::string_view name) {
    for (std::string_view piece : splitAtCrLf(block))
        if (lineNamed(piece, name))
            return true;
    return false;
}

// The block without its Set-Cookie lines: that header belongs to answers, and a pasted
// answer line sent back would hand the server its own cookie as a request header.
std::string withoutSetCookie(std::string_view block) {
    if (!hasLineNamed(block, "Set-Cookie"))
        return std::string(block);
    std::string result;
    size_t begin = 0;
    while (begin < block.size()) {
        size_t end = block.find(kCrLf, begin);
        // Each kept line is copied with its own CR LF, so a final line without one stays without.
        const size_t next = end == std::string_view::npos ? block.size() : end + kCrLf.size();
        if (end == std::string_view::npos)
            end = block.size();
        if (!lineNamed(block.substr(begin, end - begin), "Set-Cookie"))
            result.append(block.substr(begin, next - begin));
        begin = next;
    }
    // When the dropped line was the last one and had no CR LF, the kept line before it still
    // carries one; "A: 1\r\nSet-Cookie: x" becomes "A: 1\r\n", trimmed to "A: 1" to end as the
    // input did.
    if (result.ends_with(kCrLf) && !block.ends_with(kCrLf))
        result.resize(result.size() - kCrLf.size());
    return result;
}

} // namespace

std::vector<std::string_view> splitAtCrLf(std::string_view block) {
    std::vector<std::string_view> pieces;
    size_t begin = 0;
    while (begin < block.size()) {
        const size_t end = block.find(kCrLf, begin);
        if (end == std::string_view::npos) {
            pieces.push_back(block.substr(begin));
            break;
        }
        pieces.push_back(block.substr(begin, end - begin));
        begin = end + kCrLf.size();
    }
    return pieces;
}

std::string completeDefaultHeaders(std::string_view block, int method, HeaderDefaults defaults) {
    std::string result(block);
    if (defaults == HeaderDefaults::Browser) {
        for (const BrowserLine& row : kBrowserLines) {
            // The check runs on result, so a line appended in an earlier round counts too.
            if (hasLineNamed(result, row.name))
                continue;
            result.append(row.name).append(": ").append(row.value).append(kCrLf);
        }
        return result;
    }
    for (const DefaultLine& row : kDefaultLines) {
        if (row.postOnly && method != kPostMethod)
            continue;
        // Each appended line holds its own key, so no default is added twice; a key met inside
        // another line's value also counts as present.
        if (findText(result, row.presenceKey, 0, true) == -1) {
            result += row.line;
            result += kCrLf;
        }
    }
    return result;
}

std::string normalizeHeaderBlock(std::string_view block) {
    std::string result;
    for (std::string_view piece : splitAtCrLf(block)) {
        const size_t colon = piece.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string line(piece);
        bool capitalise = true;
        for (size_t i = 0; i < colon; ++i) {
            if (capitalise)
                line[i] = upperAscii(line[i]);
            // Only the first character and those after a "-" are raised; others keep their case,
            // so "content-TYPE: x" becomes "Content-TYPE: x".
            capitalise = line[i] == '-';
        }
        result += line;
        result += kCrLf;
    }
    if (!result.empty())
        result.resize(result.size() - kCrLf.size());
    return result;
}

std::string headerValue(std::string_view block, std::string_view name) {
    for (std::string_view piece : splitAtCrLf(block)) {
        // The first line starting with name decides: when it has no "name: " (as in
        // "Connection:close"), the result is empty without looking at later lines.
        if (!piece.starts_with(name))
            continue;
        const std::string key = std::string(name) + ": ";
        const size_t at = piece.rfind(key);
        if (at == std::string_view::npos)
            return {};
        return std::string(piece.substr(at + key.size()));
    }
    return {};
}

std::string dropKeepAliveLine(std::string_view block) {
    std::string result(block);
    if (result.find("Connection") == std::string::npos)
        return result;
    if (headerValue(result, "Connection") != "keep-alive")
        return result;
    constexpr std::string_view line = "Connection: keep-alive\r\n";
    // After an erase the search resumes at the same offset, since the following text moved there;
    // a last line without CR LF is kept.
    for (size_t at = result.find(line); at != std::string::npos; at = result.find(line, at))
        result.erase(at, line.size());
    return result;
}

bool hasHeaderLine(std::string_view block, std::string_view name) {
    return hasLineNamed(block, name);
}

std::string assembleRequestHeaders(std::string_view extraHeaders, int method,
                                   std::string_view sendCookies, bool addDefaultHeaders,
                                   bool normalizeHeaders, HeaderDefaults defaults) {
    std::string block = withoutSetCookie(extraHeaders);
    // The CR LF puts the first appended default on a line of its own.
    if (!block.empty())
        block += kCrLf;
    if (addDefaultHeaders)
        block = completeDefaultHeaders(block, method, defaults);
    if (normalizeHeaders)
        block = normalizeHeaderBlock(block);
    block = dropKeepAliveLine(block);

    // The caller's own Cookie line stands for the account's cookie; only a line named Cookie
    // counts.
    if (!sendCookies.empty() && !hasLineNamed(block, "Cookie")) {
        block += kCrLf;
        // A sendCookies that is itself a Cookie header line goes in as given; plain "a=1; b=2"
        // gets the "Cookie: " prefix.
        if (!lineNamed(sendCookies, "Cookie"))
            block += "Cookie: ";
        block += sendCookies;
        block += kCrLf;
    }
    return block;
}

} // namespace corvanta
