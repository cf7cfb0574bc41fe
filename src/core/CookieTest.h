#pragma once

// The cookie test: one fixed index request (中国, 7 days, in the list form, as a run sends it)
// with the user's account (its cookie, the headers pasted with it and their request's verb),
// and what its answer says about the cookie.

#include "core/AccountText.h"
#include "util/Error.h"

#include <atomic>
#include <string>

namespace corvanta {
class Store;
}

namespace corvanta {

struct CookieTestResult {
    bool refused = false;  // the answer's status is 10000
    bool accepted = false; // the answer's status is 0
    // The answer's status is 10018: the service wants the request as the site's page sends
    // it (the whole request copied from the browser, Cipher-Text with it).
    bool wantsBrowserRequest = false;
    // Why neither was found: the kind of the answer's reason (a status, what was wrong with
    // the answer: see query/FailureReason.h), or, with the service's address as `subject`,
    // AnswerWithoutStatus or a transport failure's kind.
    Error error;
};

// `proxy`: as RunSettings::proxy.
CookieTestResult testCookie(const std::string& base, const Account& account,
                            const std::atomic<bool>* cancel = nullptr,
                            const std::string& proxy = {});
// The test in the account's turn of the store's ledger at `requestsPerSecond` per account (0:
// no wait, the turn still counted), so that the test keeps the pace of the runs on the same
// account in every process; at once without a store.
CookieTestResult testCookieInTurn(const std::string& base, const Account& account, Store* store,
                                  double requestsPerSecond, const std::string& proxy = {});

// A bare cookie's test.
inline CookieTestResult testCookie(const std::string& base, const std::string& cookie,
                                   const std::atomic<bool>* cancel = nullptr,
                                   const std::string& proxy = {}) {
    return testCookie(base, Account{cookie, {}}, cancel, proxy);
}

} // namespace corvanta
