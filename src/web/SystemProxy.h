#pragma once

// The proxy the system's settings give a request when the user named none (Windows' Internet
// options): the entry for the request's scheme and the addresses the settings send direct.

#include "util/Platform.h"

#include <functional>
#include <string>
#include <string_view>

namespace corvanta {

// The proxy for `url` (an http or https address) under `settings`, as libcurl takes it
// ("http://host:port", "socks4a://host:port"); "" when the request goes direct: no proxy
// named, the host in the bypass list, or an entry that is no usable address.
std::string systemProxyFor(const platform::SystemProxySettings& settings, std::string_view url);

// True when the environment names a proxy for `scheme` ("http", "https") the way libcurl
// reads it (http_proxy; https_proxy or HTTPS_PROXY; all_proxy or ALL_PROXY): then libcurl's
// own choice holds, NO_PROXY included. `variable` reads one variable ("" when unset).
bool environmentNamesProxy(std::string_view scheme,
                           const std::function<std::string(const char*)>& variable);
bool environmentNamesProxy(std::string_view scheme);

// The automatic configuration script's address when the settings name one and no proxy
// besides: the program cannot run such a script, and its requests go direct. "" otherwise.
std::string unfollowedProxyScript(const platform::SystemProxySettings& settings);

} // namespace corvanta
