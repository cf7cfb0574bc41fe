#pragma once

// The window's words for the library's errors: every kind in Chinese, with the file, line or
// cell it concerns.

#include "util/Error.h"

#include <QString>
#include <string>

namespace corvanta {

// A sentence (or, for the kinds about a pasted account, a phrase) in Chinese; empty for
// ErrorKind::None.
QString errorText(const Error& error);

// A row's reason in the window's words: a reason the row keeps as a code (see
// query/FailureReason.h) as errorText renders it; any other reason (the text an earlier
// version kept) as it is.
QString reasonText(const std::string& reason);

} // namespace corvanta
