#pragma once

// The library's errors behind a failed query: a transport failure, a header line that
// cannot be sent, what was wrong with the service's answer or why the run asked no more, as
// util/Error's kinds, and the text a row keeps of them as its reason (in the store's lists
// and JSON Lines): a short code, the same in every language, that reads back as the same
// error. Each front end renders the error in its own words.
//
// The kept codes:
//   718 deadline                  a transport failure: its number and code
//   status 10001 (request block)  a status that is not 0, with the service's message as it
//                                 came ("status 1 message-object" for one that is no text);
//   status 10002 not-indexed ...  10002 and 10018 name what they mean after the number:
//   status 10018 browser-request  "status 10018 browser-request (abnormal access)"
//   http 503 Service Unavailable  an HTTP error, with the server's status line as it came
//   no-response                   the exchange gave no response and no failure of its own
//   answer <problem> [series [figure]]   the answer is not what the service sends:
//                                 "answer too-deep", "answer missing-average pc",
//                                 "answer figure-not-whole wise yoy"
//   key <problem>                 the key of the daily figures: "key empty"; "key unavailable
//                                 (<reason>) (<reason>)" with the key requests' own kept
//                                 reasons, ")" and "\" in them escaped with "\"
//   series <problem> [...]        the daily figures: "series undecodable pc",
//                                 "series days 30 of 31 pc" (held of asked)
//   cancelled, stopped, no-account-left, internal-error, not-indexed,
//   check-words not-indexed       what the run did with the row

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

// The text a row keeps as the reason of a transport error or of a query's reason
// (isQueryReason): its code, as above; empty for any other kind.
std::string keptReason(const Error& error);
// The kept reason of a kind that carries nothing more ("stopped", "answer too-deep").
std::string keptReason(ErrorKind kind);

// The error a row's kept reason names: the text of keptReason, or the numbered text of a
// transport failure an earlier version kept ("718 请求超过总时限!"). ErrorKind::None for
// any other reason (a sentence an earlier version kept), which front ends show as it is.
Error reasonError(const std::string& reason);

} // namespace corvanta
