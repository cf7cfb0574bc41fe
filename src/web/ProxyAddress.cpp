/*
 * Checks and shows a proxy address: partsOf splits off the scheme at "://", drops one trailing "/"
 * and everything up to the last "@", and marks the address usable when the scheme is http, https
 * or socks5h and usableHostPort accepts the rest. Both public functions go through partsOf, so the
 * shown form never holds the user and password.
 */
#include "web/ProxyAddress.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace corvanta {

namespace {

struct ProxyParts {
    std::string scheme;   // lowercase
    std::string hostPort; // as given
    bool usable = false;
};

std::string lowercase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool isHostCharacter(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

bool usableHostPort(std::string_view hostPort) {
    std::string_view host = hostPort;
    std::string_view port;
    if (hostPort.starts_with('[')) {
        const std::size_t close = hostPort.find(']');
        // close == 1 means "[]", an empty address.
        if (close == std::string_view::npos || close == 1)
            return false;
        for (const char c : hostPort.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        // For a bracketed host only hex digits, ":" and "." are checked, and after "]" only
        // ":port" may follow: "[::1]:8080" gives port "8080", while "[::1]x" and "[::1]:" are
        // refused.
        host = hostPort.substr(0, close + 1);
        const std::string_view rest = hostPort.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return false;
        if (!rest.empty())
            port = rest.substr(1);
        else
            port = {};
        if (!rest.empty() && port.empty())
            return false;
    } else {
        // The first colon splits host from port, so "a:b:c" leaves port "b:c", which the digit
        // check refuses.
        const std::size_t colon = hostPort.find(':');
        if (colon != std::string_view::npos) {
            host = hostPort.substr(0, colon);
            port = hostPort.substr(colon + 1);
            if (port.empty())
                return false;
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                return isHostCharacter(static_cast<unsigned char>(c));
            }))
            return false;
    }
    if (port.empty())
        return true;
    // At most five digits keeps stoi within int; "00080" passes as 80, while "0" and "65536" are
    // refused.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return false;
    const int number = std::stoi(std::string(port));
    return number >= 1 && number <= 65535;
}

ProxyParts partsOf(std::string_view address) {
    ProxyParts parts;
    const std::size_t separator = address.find("://");
    // Without "://" the scheme stays empty and the address unusable.
    if (separator == std::string_view::npos)
        return parts;
    parts.scheme = lowercase(address.substr(0, separator));
    std::string_view rest = address.substr(separator + 3);
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    // The user and password end at the last "@" (a password may hold one, encoded or not).
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    parts.hostPort = std::string(rest);
    static constexpr std::array<std::string_view, 3> kSchemes = {"http", "https", "socks5h"};
    const bool knownScheme =
        std::find(kSchemes.begin(), kSchemes.end(), parts.scheme) != kSchemes.end();
    parts.usable = knownScheme && usableHostPort(rest);
    return parts;
}

} // namespace

bool isUsableProxyAddress(std::string_view address) {
    return partsOf(address).usable;
}

std::string shownProxyAddress(std::string_view address) {
    const ProxyParts parts = partsOf(address);
    if (parts.scheme.empty())
        return {};
    // An unusable address shows its scheme alone, so nothing of its rest, credentials included,
    // reaches a message.
    if (!parts.usable)
        return parts.scheme + "://";
    return parts.scheme + "://" + parts.hostPort;
}

} // namespace corvanta
