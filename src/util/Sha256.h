#pragma once

// SHA-256 (FIPS 180-4), for one-way labels of secrets: the store and the window name an
// account by a label from which its cookie cannot be found.

#include <string>
#include <string_view>

namespace corvanta {

// The digest of `data` as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view data);

} // namespace corvanta
