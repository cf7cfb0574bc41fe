#pragma once

// The cookie test: one fixed index request (中国, 7 days) with the user's account (its cookie
// and the headers pasted with it), and what its answer says about the cookie.

#include "core/AccountText.h"

#include <atomic>
#include <string>
#include <vector>

namespace corvanta {

struct CookieTestResult {
    bool refused = false;  // the answer's status is 10000
    bool accepted = false; // the answer's status is 0
    std::string reason;    // why neither was found: the failure or what the service said
};

CookieTestResult testCookie(const std::string& base, const Account& account,
                            const std::atomic<bool>* cancel = nullptr);
// A bare cookie's test.
inline CookieTestResult testCookie(const std::string& base, const std::string& cookie,
                                   const std::atomic<bool>* cancel = nullptr) {
    return testCookie(base, Account{cookie, {}}, cancel);
}

// The messages to show, in order: the refusal, then the acceptance; when the answer held
// neither, one message saying that the cookie could not be checked and why.
std::vector<std::string> cookieTestMessages(const CookieTestResult& result);

} // namespace corvanta
