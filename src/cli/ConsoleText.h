#pragma once

// Text laid out for a terminal: widths in columns, with East Asian characters taking two;
// and the batch mode's words for the library's errors.

#include "util/Error.h"

#include <string>
#include <string_view>

namespace corvanta::cli {

// The text with every character a terminal would act on (C0 and C1 controls, DEL) and every
// byte that is not valid UTF-8 replaced by U+FFFD, so that a keyword can never move the
// cursor or change the terminal's state.
std::string printable(std::string_view text);

// Columns a printable UTF-8 text takes on a terminal: two for wide and full-width characters
// (CJK ideographs, kana, hangul, full-width forms, most emoji), none for combining marks,
// one for the rest.
int displayWidth(std::string_view text);

// The printable text cut to at most `width` columns, ending with "…" when it was cut.
std::string fitWidth(std::string_view text, int width);

// The text padded with blanks to `width` columns, on the right (left-aligned) or the left.
std::string padRight(std::string_view text, int width);
std::string padLeft(std::string_view text, int width);

// A file name or other value set off in single quotes in a message: 'list.txt'.
std::string quoted(const std::string& text);

// A duration for people: "4.2 s" below a minute, "3:07" below an hour, "1:02:03" beyond.
std::string formatDuration(double seconds);

// The batch mode's words for an error: a clause to follow "corvanta-cli: ", naming the file,
// line or cell concerned. The kinds about an account's text give what it "holds" (the caller
// names the cookie or the file first). Empty for ErrorKind::None.
std::string errorText(const Error& error);

// A row's reason in the batch mode's words: a reason the row keeps as a code (see
// query/FailureReason.h) as errorText renders it; any other reason (a sentence an earlier
// version kept, from a store or a list) as it is, printable.
std::string reasonText(const std::string& reason);

// An account's pace in words: "one request every 10 s per account", "2 requests/s per
// account", or "no pace limit" for 0.
std::string paceText(double requestsPerSecond);
// The warning a run without a pace starts with (a line, without its end).
std::string noPaceWarning();

} // namespace corvanta::cli
