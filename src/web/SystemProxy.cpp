#include "web/SystemProxy.h"

#include "web/ProxyAddress.h"

#include <cstdlib>
#include <vector>

namespace corvanta {

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = lowerAscii(c);
    return lower;
}

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The settings' lists are separated by ";" (and, as some tools write them, blanks).
std::vector<std::string_view> listEntries(std::string_view list) {
    std::vector<std::string_view> entries;
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find_first_of("; \t", begin);
        if (end == std::string_view::npos)
            end = list.size();
        if (std::string_view entry = trimmedBlanks(list.substr(begin, end - begin)); !entry.empty())
            entries.push_back(entry);
        begin = end + 1;
    }
    return entries;
}

struct UrlParts {
    std::string scheme; // lower case
    std::string host;   // lower case, without the brackets of an IPv6 address
};

UrlParts urlParts(std::string_view url) {
    UrlParts parts;
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos)
        return parts;
    parts.scheme = lowerText(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        parts.host =
            lowerText(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1));
    } else {
        parts.host = lowerText(rest.substr(0, rest.find(':')));
    }
    return parts;
}

// A bypass pattern against a host: "*" stands for any run of characters, case aside.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lowerAscii(pattern[p]) == lowerAscii(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool bypassed(std::string_view bypassList, const UrlParts& url) {
    for (std::string_view entry : listEntries(bypassList)) {
        if (entry == "<local>") {
            // Names without a dot: the machine's own network, as the settings mean it.
            if (url.host.find_first_of(".:") == std::string::npos)
                return true;
            continue;
        }
        if (const size_t colon = entry.find("://"); colon != std::string_view::npos) {
            if (lowerText(entry.substr(0, colon)) != url.scheme)
                continue;
            entry.remove_prefix(colon + 3);
        }
        // A port after the host narrows nothing here: the service has one port a scheme.
        if (const size_t colon = entry.rfind(':');
            colon != std::string_view::npos && entry.find(':') == colon && !entry.ends_with(']'))
            entry = entry.substr(0, colon);
        if (entry.starts_with('[') && entry.ends_with(']'))
            entry = entry.substr(1, entry.size() - 2);
        if (wildcardMatch(entry, url.host))
            return true;
    }
    return false;
}

std::string proxyAddress(std::string_view value, std::string_view defaultScheme) {
    std::string address(value);
    if (address.find("://") == std::string::npos)
        address = std::string(defaultScheme) + "://" + address;
    // SOCKS 4a takes the same host and port as the schemes the check knows.
    constexpr std::string_view kSocks4 = "socks4a://";
    const std::string checked =
        address.starts_with(kSocks4) ? "http://" + address.substr(kSocks4.size()) : address;
    return isUsableProxyAddress(checked) ? address : std::string();
}

} // namespace

std::string systemProxyFor(const platform::SystemProxySettings& settings, std::string_view url) {
    const UrlParts parts = urlParts(url);
    if (parts.host.empty() || bypassed(settings.bypass, parts))
        return {};
    std::string_view forScheme, forAll, socks;
    for (std::string_view entry : listEntries(settings.proxy)) {
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (forAll.empty())
                forAll = entry;
            continue;
        }
        const std::string key = lowerText(trimmedBlanks(entry.substr(0, equals)));
        const std::string_view value = trimmedBlanks(entry.substr(equals + 1));
        if (key == parts.scheme && forScheme.empty())
            forScheme = value;
        else if (key == "socks" && socks.empty())
            socks = value;
    }
    // The scheme's own entry first, then the one for every scheme; a SOCKS server takes what
    // has no entry of its own, asked in version 4a so that it resolves the service's name as
    // the other proxies do (the program never looks a name up beside its proxy).
    if (!forScheme.empty())
        return proxyAddress(forScheme, "http");
    if (!forAll.empty())
        return proxyAddress(forAll, "http");
    if (!socks.empty())
        return proxyAddress(socks, "socks4a");
    return {};
}

bool environmentNamesProxy(std::string_view scheme,
                           const std::function<std::string(const char*)>& variable) {
    const std::string lower = lowerText(scheme) + "_proxy";
    if (!variable(lower.c_str()).empty())
        return true;
    // Like libcurl, HTTP_PROXY in capitals counts for nothing: a web server's programs get
    // the request's "Proxy:" header under that name.
    if (lower != "http_proxy") {
        std::string upper = lower;
        for (char& c : upper)
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (!variable(upper.c_str()).empty())
            return true;
    }
    return !variable("all_proxy").empty() || !variable("ALL_PROXY").empty();
}

bool environmentNamesProxy(std::string_view scheme) {
    return environmentNamesProxy(scheme, [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) : std::string();
    });
}

std::string unfollowedProxyScript(const platform::SystemProxySettings& settings) {
    return settings.proxy.empty() ? settings.autoConfigUrl : std::string();
}

} // namespace corvanta
