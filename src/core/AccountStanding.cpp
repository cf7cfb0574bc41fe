/*
 * Reads the account's ledger entry from the store by its one-way label and turns it into a
 * standing. Today's request count is taken only when the ledger's day matches the UTC day of
 * `now`. The state is Refused when the stored refused label matches the current cookie's label,
 * and otherwise Resting while the rest time still lies ahead.
 */
#include "core/AccountStanding.h"

#include "core/Store.h"

#include <chrono>
#include <cstdio>

namespace corvanta {

namespace {

// The UTC day of `seconds` as the ledger writes it (YYYY-MM-DD).
std::string ledgerDay(std::int64_t seconds) {
    using namespace std::chrono;
    // Floors to whole days since 1970, so 86399 gives 1970-01-01 and 86400 gives 1970-01-02.
    const year_month_day day{floor<days>(sys_seconds{seconds * 1s})};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

} // namespace

AccountStanding accountStanding(Store* store, const Account& account, std::int64_t now) {
    AccountStanding standing;
    standing.label = accountLabel(account);
    if (!store || standing.label.empty())
        return standing;
    Error error;
    const std::optional<AccountState> kept = store->account(standing.label, error);
    if (!kept)
        return standing;
    if (kept->today == ledgerDay(now))
        standing.requestsToday = kept->requestsToday;
    // A changed cookie no longer matches the kept label, so the account leaves Refused without the
    // ledger being cleared.
    if (!kept->refusedCookie.empty() && kept->refusedCookie == secretLabel(account.cookie)) {
        standing.state = AccountStanding::State::Refused;
    } else if (kept->restUntil > now) {
        standing.state = AccountStanding::State::Resting;
        standing.restUntil = kept->restUntil;
    }
    return standing;
}

} // namespace corvanta
