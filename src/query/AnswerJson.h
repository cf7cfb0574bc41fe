#pragma once

// The index service's answers read as JSON within fixed bounds, whatever a server sends:
// nesting, the number of values kept and the text taken from them are all limited, and
// nothing of an answer is ever written back out as JSON.

#include "util/Error.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// Deepest nesting of arrays and objects an answer may have; the service's own go to 7.
inline constexpr int kMaxAnswerDepth = 32;

// The most values an answer of `bytes` bytes may hold: a few thousand, and one for every
// 32 bytes beyond, so that what is kept stays a small multiple of the text's size.
std::size_t maxAnswerValues(std::size_t bytes);

// Parses an answer. Text that is not JSON, nested deeper than kMaxAnswerDepth or holding
// more than maxAnswerValues values gives nothing, and `problem` says why (AnswerNotJson,
// AnswerIncomplete, AnswerTooDeep, AnswerTooManyValues or AnswerNotIndexJson; None when it
// parsed). The parse never recurses: its stack use does not grow with the nesting.
std::optional<nlohmann::json> parseServiceAnswer(std::string_view text, ErrorKind& problem);

// Answers longer than this are read one at a time in the whole process.
inline constexpr std::size_t kLargeAnswerBytes = 1024 * 1024;

// A turn to read an answer, held while its values are parsed and looked at. Reading takes a
// few times the answer's size for a moment; large answers take turns, so that many of them
// arriving at once on many threads cost their own bytes and one reading, not a reading
// each. The service's real answers are a few kilobytes and never wait. Declare it before
// the parsed value, so that the value is gone when the turn passes on.
class AnswerReadingTurn {
public:
    explicit AnswerReadingTurn(std::size_t answerBytes);
    AnswerReadingTurn(const AnswerReadingTurn&) = delete;
    AnswerReadingTurn& operator=(const AnswerReadingTurn&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
};

// A service value as a short text for messages: a string with its control characters and
// "|" turned into blanks and cut at 200 characters; an integer, true, false or null as
// written. Anything else (and a string that is no UTF-8) gives no text, and `form` says what
// it was; `form` is ValueForm::Text for a text. Never the value's JSON.
std::string serviceText(const nlohmann::json& value, ValueForm& form);

// The decimal text of a whole number the service sent: a JSON integer, or a string of an
// optional sign and 1 to 18 digits. Nothing for anything else (fractions, exponents,
// words, line breaks, nested values).
std::optional<std::string> wholeNumberText(const nlohmann::json& value);

// The keyword an entry of an answer's list names: its "word" as a string, or the "name" of
// the first element of its "word" list; empty when it names none.
std::string entryKeyword(const nlohmann::json& entry);

} // namespace corvanta
