#pragma once

// Where an account stands in the store's ledger (usable, resting after a block, its cookie
// refused) and how many requests it sent today, for the front ends to show. Names the
// account by its one-way label only.

#include "core/AccountText.h"

#include <cstdint>
#include <string>

namespace corvanta {

class Store;

struct AccountStanding {
    enum class State {
        Usable,  // the ledger holds nothing against it
        Resting, // blocked (10001): sends nothing until restUntil
        Refused, // the service refused this very cookie (10000) until it changes
    };
    std::string label; // the account's one-way label
    State state = State::Usable;
    std::int64_t restUntil = 0;     // Resting: seconds since 1970
    std::int64_t requestsToday = 0; // requests of every kind sent today (UTC day)
};

// The account's standing at `now` (seconds since 1970). Without a store, or when the store
// cannot be read, the account counts as usable with no requests.
AccountStanding accountStanding(Store* store, const Account& account, std::int64_t now);

} // namespace corvanta
