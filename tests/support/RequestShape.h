#pragma once

// How a request recorded by the fake service was shaped: its header lines by name, and
// whether it went out as the site's own page asks (the list form's shape) or as the plain
// form's classic request.

#include "FakeIndexService.h"
#include "web/HeaderBlock.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::test {

// The value of the header line named `name` (any case) in the request; nothing when it has
// none, "<N lines>" when it has several.
inline std::optional<std::string> headerOf(const fake::RecordedRequest& request,
                                           std::string_view name) {
    const auto lower = [](std::string text) {
        for (char& c : text)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return text;
    };
    std::optional<std::string> value;
    int count = 0;
    for (const std::string& line : request.headerLines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || lower(line.substr(0, colon)) != lower(std::string(name)))
            continue;
        ++count;
        value = line.substr(std::min(line.size(), line.find_first_not_of(' ', colon + 1)));
    }
    if (count > 1)
        return "<" + std::to_string(count) + " lines>";
    return value;
}

// Adds a line to `problems` when the request's line named `name` is not `wanted` (nothing:
// no such line).
inline void compareHeader(std::string& problems, const fake::RecordedRequest& request,
                          std::string_view name, const std::optional<std::string>& wanted) {
    const std::optional<std::string> sent = headerOf(request, name);
    if (sent != wanted)
        problems += std::string(name) + ": " + sent.value_or("<none>") + " instead of " +
                    wanted.value_or("<none>") + "\n";
}

// Lines a pasted request gave instead of the browser's defaults; empty: the default.
struct PastedLines {
    std::string userAgent, accept, referer;
};

// What differs between the request and the site's page asking the service at `base` with
// `verb` and no body: the browser's User-Agent, the JSON Accept, the page as Referer, the
// Chinese Accept-Language, an Accept-Encoding the library offers, neither a form content type
// nor no-cache, no line of an old browser. Empty when nothing differs.
inline std::string pageShapeProblems(const fake::RecordedRequest& request, const std::string& base,
                                     std::string_view verb = "GET",
                                     const PastedLines& pasted = {}) {
    const auto given = [](const std::string& line, std::string fallback) {
        return line.empty() ? fallback : line;
    };
    std::string problems;
    if (request.method != verb)
        problems += "verb " + request.method + " instead of " + std::string(verb) + "\n";
    if (!request.body.empty())
        problems += "a body of " + std::to_string(request.body.size()) + " bytes\n";
    compareHeader(problems, request, "User-Agent",
                  given(pasted.userAgent, std::string(kBrowserUserAgent)));
    compareHeader(problems, request, "Accept",
                  given(pasted.accept, "application/json, text/plain, */*"));
    compareHeader(problems, request, "Referer",
                  given(pasted.referer, base + "/v2/main/index.html"));
    compareHeader(problems, request, "Accept-Language", "zh-CN,zh;q=0.9");
    compareHeader(problems, request, "Content-Type", std::nullopt);
    compareHeader(problems, request, "Cache-Control", std::nullopt);
    if (verb == "GET")
        compareHeader(problems, request, "Content-Length", std::nullopt);
    const std::optional<std::string> encoding = headerOf(request, "Accept-Encoding");
    if (!encoding || encoding->find("gbk") != std::string::npos)
        problems += "Accept-Encoding: " + encoding.value_or("<none>") + "\n";
    for (const std::string& line : request.headerLines)
        if (line.find("MSIE") != std::string::npos || line.find("Trident") != std::string::npos)
            problems += "an old browser's line: " + line + "\n";
    return problems;
}

// The same for the plain form's classic request: POST with an empty body and the program's
// own six lines, no Referer.
inline std::string classicShapeProblems(const fake::RecordedRequest& request) {
    std::string problems;
    if (request.method != "POST")
        problems += "verb " + request.method + " instead of POST\n";
    if (!request.body.empty())
        problems += "a body of " + std::to_string(request.body.size()) + " bytes\n";
    compareHeader(problems, request, "User-Agent",
                  "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
    compareHeader(problems, request, "Accept", "text/html, application/xhtml+xml, */*");
    compareHeader(problems, request, "Accept-Encoding", "gbk, GB2312");
    compareHeader(problems, request, "Accept-Language", "zh-cn");
    compareHeader(problems, request, "Content-Type", "application/x-www-form-urlencoded");
    compareHeader(problems, request, "Cache-Control", "no-cache");
    compareHeader(problems, request, "Referer", std::nullopt);
    return problems;
}

} // namespace corvanta::test
