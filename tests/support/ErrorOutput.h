#pragma once

// An error as a test's failure message shows it: the kind's number, the subject, the line
// and the detail.

#include "util/Error.h"

#include <ostream>

namespace corvanta {

inline std::ostream& operator<<(std::ostream& out, const Error& error) {
    out << "kind " << static_cast<int>(error.kind);
    if (!error.subject.empty())
        out << " '" << error.subject << "'";
    if (error.line > 0)
        out << " line " << error.line;
    if (!error.detail.empty())
        out << ": " << error.detail;
    return out;
}

} // namespace corvanta
