#pragma once

// The window's words for the library's errors: every kind in Chinese, with the file, line or
// cell it concerns.

#include "util/Error.h"

#include <QString>

namespace corvanta {

// A sentence (or, for the kinds about a pasted account, a phrase) in Chinese; empty for
// ErrorKind::None.
QString errorText(const Error& error);

} // namespace corvanta
