#include "web/SystemProxy.h"

#include <gtest/gtest.h>
#include <map>

namespace corvanta {
namespace {

// Which proxy the system's settings give a request: the scheme's own entry, the one for
// every scheme, SOCKS last, and the addresses the bypass list sends direct.
TEST(SystemProxyTest, TheSettingsEntryForTheRequestAndTheBypassList) {
    struct Case {
        const char* proxy;
        const char* bypass;
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"", "", "https://index.baidu.com/api", ""},
        {"proxy.corp:8080", "", "https://index.baidu.com/api", "http://proxy.corp:8080"},
        {"proxy.corp:8080", "", "http://127.0.0.1:5000/api", "http://proxy.corp:8080"},
        {"http=web.corp:80;https=secure.corp:443", "", "https://index.baidu.com/a",
         "http://secure.corp:443"},
        {"http=web.corp:80;https=secure.corp:443", "", "http://index.baidu.com/a",
         "http://web.corp:80"},
        {"HTTPS=secure.corp:443 ; ftp=files.corp:21", "", "https://index.baidu.com/a",
         "http://secure.corp:443"},
        {"ftp=files.corp:21;socks=socks.corp:1080", "", "https://index.baidu.com/a",
         "socks4a://socks.corp:1080"},
        {"ftp=files.corp:21", "", "https://index.baidu.com/a", ""},
        {"https=https://secure.corp:443", "", "https://index.baidu.com/a",
         "https://secure.corp:443"},
        {"all.corp:3128;https=secure.corp:443", "", "https://index.baidu.com/a",
         "http://secure.corp:443"},
        // The bypass list: <local> is a name without a dot; patterns with "*", any case.
        {"proxy.corp:8080", "<local>", "http://intranet/a", ""},
        {"proxy.corp:8080", "<local>", "https://index.baidu.com/a", "http://proxy.corp:8080"},
        {"proxy.corp:8080", "*.baidu.com;<local>", "https://INDEX.baidu.com/a", ""},
        {"proxy.corp:8080", "*.baidu.com", "https://baidu.com.evil.example/a",
         "http://proxy.corp:8080"},
        {"proxy.corp:8080", "127.*", "http://127.0.0.1:5000/a", ""},
        {"proxy.corp:8080", "https://*.baidu.com", "http://index.baidu.com/a",
         "http://proxy.corp:8080"},
        {"proxy.corp:8080", "https://*.baidu.com", "https://index.baidu.com/a", ""},
        {"proxy.corp:8080", "index.baidu.com:443", "https://index.baidu.com/a", ""},
        {"proxy.corp:8080", "[::1]", "http://[::1]:5000/a", ""},
        // An entry that is no address sends nothing through it.
        {"proxy.corp:port", "", "https://index.baidu.com/a", ""},
        {"proxy.corp:99999", "", "https://index.baidu.com/a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.proxy) + " | " + c.bypass + " | " + c.url);
        platform::SystemProxySettings settings;
        settings.proxy = c.proxy;
        settings.bypass = c.bypass;
        EXPECT_EQ(systemProxyFor(settings, c.url), c.expected);
    }
}

// The environment's proxy holds where libcurl would take it; HTTP_PROXY in capitals does not
// count (libcurl ignores it), the other schemes' capitals do.
TEST(SystemProxyTest, TheEnvironmentHoldsWhereLibcurlWouldReadIt) {
    struct Case {
        std::map<std::string, std::string> variables;
        const char* scheme;
        bool names;
    };
    const Case cases[] = {
        {{}, "https", false},
        {{{"https_proxy", "http://p:1"}}, "https", true},
        {{{"HTTPS_PROXY", "http://p:1"}}, "https", true},
        {{{"http_proxy", "http://p:1"}}, "https", false},
        {{{"http_proxy", "http://p:1"}}, "http", true},
        {{{"HTTP_PROXY", "http://p:1"}}, "http", false},
        {{{"ALL_PROXY", "socks5h://p:1"}}, "http", true},
        {{{"all_proxy", "socks5h://p:1"}}, "https", true},
        {{{"https_proxy", ""}}, "https", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        const auto variable = [&c](const char* name) {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? std::string() : found->second;
        };
        EXPECT_EQ(environmentNamesProxy(c.scheme, variable), c.names);
    }
}

// A configuration script alone cannot be followed and is named for the user; beside a proxy
// named outright, the proxy is followed and nothing is said.
TEST(SystemProxyTest, AScriptAloneIsNamedAsNotFollowed) {
    platform::SystemProxySettings settings;
    settings.autoConfigUrl = "http://wpad.corp/proxy.pac";
    EXPECT_EQ(unfollowedProxyScript(settings), "http://wpad.corp/proxy.pac");
    EXPECT_EQ(systemProxyFor(settings, "https://index.baidu.com/a"), "");
    settings.proxy = "proxy.corp:8080";
    EXPECT_EQ(unfollowedProxyScript(settings), "");
    settings = {};
    settings.autoDetect = true;
    EXPECT_EQ(unfollowedProxyScript(settings), "");
}

} // namespace
} // namespace corvanta
