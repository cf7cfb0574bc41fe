#pragma once

// The library's errors behind a failed query: a transport failure or a header line that
// cannot be sent, as util/Error's kinds, and the text a row keeps of them as its reason (in
// the store's lists and JSON Lines). Each front end renders the error in its own words.

#include "query/IndexService.h"
#include "util/Error.h"
#include "web/WebFetch.h"

#include <cstddef>
#include <string>

namespace corvanta {

// The error of a failed exchange; ErrorKind::None for TransportFailure::None.
Error transportError(TransportFailure failure);

// The number users know a transport error by (700 to 718); 0 for any other kind.
int transportNumber(ErrorKind kind);

// The error of a header line that cannot be sent: `number` its place among the headers
// concerned (from 1), `subject` kHeaderOption or empty (see ErrorKind::HeaderLineBreak).
// ErrorKind::None for HeaderLineProblem::None.
Error headerLineError(HeaderLineProblem problem, std::size_t number, std::string subject = {});

// The text a row keeps as the reason of a transport error: its number and a fixed code,
// "718 deadline", the same in every language; empty for any other kind.
std::string keptReason(const Error& error);

// The transport error a row's kept reason names: the kept text of keptReason, or the
// numbered text an earlier version kept ("718 请求超过总时限!"). ErrorKind::None for any
// other reason (the service's words), which front ends show as it is.
Error reasonError(const std::string& reason);

} // namespace corvanta
