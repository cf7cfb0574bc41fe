#pragma once

#include "util/Error.h"

#include <string>

namespace corvanta {

// The error of a failed write of `path`, from the errno value it failed with.
Error fileError(int errorNumber, const std::string& path);

// The error of a failed read of `path`, from the errno value it failed with (0: the file's
// state alone decides): missing, a folder, no permission, or another failure.
Error readError(int errorNumber, const std::string& path);

// The details of a failed write of `path` in the library's words (for Error::detail and
// logs), from the errno value it failed with: missing folder, no permission, disk full...
std::string describeFileError(int errorNumber, const std::string& path);

} // namespace corvanta
