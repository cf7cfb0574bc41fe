#pragma once

// The window's words for the library's errors: every kind in Chinese, with the file or cell
// it concerns.

#include "util/FileError.h"

#include <QString>

namespace corvanta {

QString errorText(const Error& error);

} // namespace corvanta
