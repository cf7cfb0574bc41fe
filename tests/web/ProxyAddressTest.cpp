#include "web/ProxyAddress.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// Which proxy addresses are taken, and what of them a message may show: never the user and
// password, also when the address is refused.
TEST(ProxyAddressTest, UsableAddressesAndWhatIsShownOfThem) {
    struct Case {
        const char* address;
        bool usable;
        const char* shown;
    };
    const Case cases[] = {
        {"http://proxy.example:3128", true, "http://proxy.example:3128"},
        {"HTTP://Proxy.Example:3128/", true, "http://Proxy.Example:3128"},
        {"https://10.0.0.1:443", true, "https://10.0.0.1:443"},
        {"socks5h://127.0.0.1:1080", true, "socks5h://127.0.0.1:1080"},
        {"http://proxy.example", true, "http://proxy.example"},
        {"http://[::1]:8080", true, "http://[::1]:8080"},
        {"http://user:pa%40ss@proxy.example:3128", true, "http://proxy.example:3128"},
        {"http://user:p@ss@proxy.example:3128", true, "http://proxy.example:3128"},
        {"ftp://user:secret@proxy.example:21", false, "ftp://"},
        {"socks5://proxy.example:1080", false, "socks5://"}, // resolves names itself: refused
        {"proxy.example:3128", false, ""},
        {"user:secret@proxy.example:3128", false, ""},
        {"http://user:secret@", false, "http://"},
        {"http://proxy.example:0", false, "http://"},
        {"http://proxy.example:65536", false, "http://"},
        {"http://proxy.example:", false, "http://"},
        {"http://proxy.example:3128/path", false, "http://"},
        {"http://proxy example:3128", false, "http://"},
        {"http://[::1", false, "http://"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isUsableProxyAddress(c.address), c.usable);
        EXPECT_EQ(shownProxyAddress(c.address), c.shown);
    }
}

} // namespace
} // namespace corvanta
