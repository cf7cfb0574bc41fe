#pragma once

// Files the program writes beside a file of the user's (the journal beside OUT, the
// temporary file an export is written to) hold the same data, so they are never readable
// by more people than that file is.

#include <string>

namespace corvanta {

// Narrows the permissions of `file` (just created, with the user's default permissions) to
// those it shares with `model`, the file it is written beside: it keeps the default
// permissions, never wider than the model's (the owner keeps reading and writing it). Nothing
// changes when the model does not exist (the defaults then hold). False when the permissions could
// not be set.
bool limitPermissionsTo(const std::string& file, const std::string& model);

} // namespace corvanta
