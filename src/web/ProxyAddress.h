#pragma once

// The proxy a user names for the program's requests: which addresses are taken, and how one
// is shown in messages (never with the user and password it may carry).

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// "http://", "https://" or "socks5h://" (the proxy resolves host names), then an optional
// "user:password@", a host (a name, an IPv4 address or [IPv6]) and an optional port from 1
// to 65535, and nothing after but a single "/". Scheme and host are case-insensitive.
bool isUsableProxyAddress(std::string_view address);

// The address without its user and password ("http://proxy.example:3128"), for messages;
// for an address that is not usable, its scheme alone ("ftp://") or "" when it has none.
std::string shownProxyAddress(std::string_view address);

} // namespace corvanta
