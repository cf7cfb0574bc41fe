/*
 * Turns the library's errors into the short reason codes a row keeps, and reads those codes back
 * into errors. Transport failures come from kTransport, whose static_assert ties it to
 * TransportFailure's order. Status, HTTP and key-unavailable reasons each have their own writer
 * and reader. Every other query reason comes from kCoded, whose ReasonData says which of the
 * Error's fields follow the code. Each writer has a reader for the same layout, so changing one
 * needs the other changed too; reasonError gives an empty Error for any text it cannot read.
 */
#include "query/FailureReason.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace corvanta {

namespace {

// One row of kTransport: the failure, the Error kind it becomes, its user-facing number and code,
// and a second whole text that reasonError also reads as this failure.
struct TransportEntry {
    TransportFailure failure;
    ErrorKind kind;
    int number;
    const char* code;    // the kept reason after the number
    const char* earlier; // the text an earlier version kept, whole
};

// One entry a failure, in TransportFailure's order.
constexpr std::array<TransportEntry, 16> kTransport = {{
    {TransportFailure::NoPlatform, ErrorKind::NoNetworkSupport, 700, "no-network-support",
     "700 当前系统不支持网络请求!"},
    {TransportFailure::BadUrl, ErrorKind::BadRequestAddress, 701, "bad-address",
     "701 解析URL地址失败!"},
    {TransportFailure::NoSession, ErrorKind::SessionFailed, 702, "no-session",
     "702 创建网络会话失败!"},
    {TransportFailure::NoRequest, ErrorKind::RequestSetupFailed, 704, "request-setup",
     "704 创建网络请求失败!"},
    {TransportFailure::NoTimeouts, ErrorKind::TimeoutSetupFailed, 705, "timeout-setup",
     "705 设置超时时间失败!"},
    {TransportFailure::NoCredentials, ErrorKind::CredentialsFailed, 707, "credentials",
     "707 设置代理凭证失败!"},
    {TransportFailure::BadHeaders, ErrorKind::HeadersFailed, 710, "headers", "710 设置协议头失败!"},
    {TransportFailure::SendFailed, ErrorKind::SendFailed, 711, "send-failed", "711 发送请求失败!"},
    {TransportFailure::NoResponse, ErrorKind::NoAnswer, 712, "no-answer", "712 服务器未响应!"},
    {TransportFailure::ReadFailed, ErrorKind::AnswerReadFailed, 713, "read-failed",
     "713 读取数据失败!"},
    {TransportFailure::Cancelled, ErrorKind::RequestCancelled, 714, "cancelled", "714 请求已取消!"},
    {TransportFailure::TooLarge, ErrorKind::AnswerTooLarge, 715, "too-large", "715 响应数据过大!"},
    {TransportFailure::RedirectToHttp, ErrorKind::RedirectToHttp, 716, "redirect-to-http",
     "716 重定向被拒绝：不从 https 转到 http!"},
    {TransportFailure::RedirectElsewhere, ErrorKind::RedirectElsewhere, 716, "redirect-elsewhere",
     "716 重定向被拒绝：目标不是 http/https 地址!"},
    {TransportFailure::Certificate, ErrorKind::CertificateUntrusted, 717, "certificate",
     "717 服务器证书不受信任!"},
    {TransportFailure::Deadline, ErrorKind::DeadlinePassed, 718, "deadline", "718 请求超过总时限!"},
}};

// Checked at compile time: entry i must hold failure NoPlatform + i, each kind must pass
// isTransportError, and the count must end at Deadline. Adding a TransportFailure without an
// entry, or out of place, therefore stops the build.
constexpr bool transportTableInOrder() {
    int expected = static_cast<int>(TransportFailure::NoPlatform);
    for (const TransportEntry& entry : kTransport)
        if (static_cast<int>(entry.failure) != expected++ || !isTransportError(entry.kind))
            return false;
    return expected == static_cast<int>(TransportFailure::Deadline) + 1;
}
static_assert(transportTableInOrder(), "kTransport names every failure once, in order");

// Linear search by kind. The kinds in kTransport are distinct, so the two entries sharing 716
// still resolve separately. Null for any kind not in the table, which keptReason uses to move on
// to its other writers.
const TransportEntry* entryOf(ErrorKind kind) {
    for (const TransportEntry& entry : kTransport)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

// Number, one space, code: 718 and "deadline" give "718 deadline". reasonError compares whole
// reasons against this same text.
std::string keptText(const TransportEntry& entry) {
    return std::to_string(entry.number) + " " + entry.code;
}

// What follows a query reason's code.
enum class ReasonData {
    // Nothing may follow the code.
    None,
    Series,       // " pc": `subject`
    SeriesFigure, // " pc yoy": `subject`, `detail`
    Days,         // " 30 of 31 pc": `detail` of `line`, `subject`
};

// A query reason's kind, its code (which may hold a space, as in "answer too-deep") and what
// follows the code. codedReason writes by these and codedFromReason reads by them.
struct CodedReason {
    ErrorKind kind;
    const char* code;
    ReasonData data;
};

// Searched by kind when writing and by the longest matching code when reading. A kind listed twice
// would only ever be written with its first code, and a kind missing here gets empty text from
// keptReason.
constexpr CodedReason kCoded[] = {
    {ErrorKind::NoResponse, "no-response", ReasonData::None},
    {ErrorKind::AnswerNotJson, "answer not-json", ReasonData::None},
    {ErrorKind::AnswerIncomplete, "answer incomplete-json", ReasonData::None},
    {ErrorKind::AnswerTooDeep, "answer too-deep", ReasonData::None},
    {ErrorKind::AnswerTooManyValues, "answer too-many-values", ReasonData::None},
    {ErrorKind::AnswerNotIndexJson, "answer not-index-json", ReasonData::None},
    {ErrorKind::AnswerNoStatusField, "answer no-status", ReasonData::None},
    {ErrorKind::AnswerNoRatios, "answer missing-general-ratio", ReasonData::None},
    {ErrorKind::AnswerKeywordMissing, "answer missing-keyword", ReasonData::None},
    {ErrorKind::AnswerNoResultList, "answer missing-result-list", ReasonData::None},
    {ErrorKind::AnswerSeriesMissing, "answer missing-series", ReasonData::Series},
    {ErrorKind::AnswerAverageMissing, "answer missing-average", ReasonData::Series},
    {ErrorKind::AnswerAverageNotWhole, "answer average-not-whole", ReasonData::Series},
    {ErrorKind::AnswerFigureNotWhole, "answer figure-not-whole", ReasonData::SeriesFigure},
    {ErrorKind::KeyAnswerNoData, "key missing-data", ReasonData::None},
    {ErrorKind::KeyEmpty, "key empty", ReasonData::None},
    {ErrorKind::SeriesKeywordMissing, "series missing-keyword", ReasonData::None},
    {ErrorKind::SeriesNoUniqid, "series missing-uniqid", ReasonData::None},
    {ErrorKind::SeriesMissing, "series missing", ReasonData::Series},
    {ErrorKind::SeriesUndecodable, "series undecodable", ReasonData::Series},
    {ErrorKind::SeriesNotNumbers, "series not-numbers", ReasonData::Series},
    {ErrorKind::SeriesWrongDays, "series days", ReasonData::Days},
    {ErrorKind::QueryCancelled, "cancelled", ReasonData::None},
    {ErrorKind::QueryStopped, "stopped", ReasonData::None},
    {ErrorKind::NoAccountLeft, "no-account-left", ReasonData::None},
    {ErrorKind::QueryInternalError, "internal-error", ReasonData::None},
    {ErrorKind::CheckedNotIndexed, "check-words not-indexed", ReasonData::None},
    {ErrorKind::NotIndexed, "not-indexed", ReasonData::None},
};

// The trailing space is part of the prefix, so "status" alone does not match in reasonError.
constexpr const char* kStatusCode = "status ";
constexpr const char* kHttpCode = "http";
constexpr const char* kKeyUnavailableCode = "key unavailable";

// The word after a status's number that says what the status means.
const char* statusTag(ErrorKind kind) {
    // Only StatusNotIndexed and StatusWantsBrowser carry a tag; ServiceStatus gets none.
    // statusFromReason recovers the kind from which tag follows the number, not from the number
    // itself.
    return kind == ErrorKind::StatusNotIndexed     ? " not-indexed"
           : kind == ErrorKind::StatusWantsBrowser ? " browser-request"
                                                   : "";
}

struct FormWord {
    ValueForm form;
    const char* word;
};
// Words kept instead of a message when the service's message was not text. Each begins with a
// space because statusReason appends it directly and statusFromReason compares the whole remaining
// text with it.
constexpr FormWord kFormWords[] = {{ValueForm::Fraction, " message-fraction"},
                                   {ValueForm::Object, " message-object"},
                                   {ValueForm::List, " message-list"},
                                   {ValueForm::Other, " message-other"},
                                   {ValueForm::NotText, " message-not-text"}};

bool isSeriesName(std::string_view word) {
    return word == "all" || word == "pc" || word == "wise";
}

bool isFigureName(std::string_view word) {
    return word == "yoy" || word == "qoq";
}

// At most nine digits, so std::stoi in the Days case always fits an int: the largest, 999999999,
// is below 2147483647.
bool isCount(std::string_view word) {
    return !word.empty() && word.size() <= 9 &&
           word.find_first_not_of("0123456789") == std::string_view::npos;
}

// A status as the service sent it: an integer, perhaps negative.
bool isStatusNumber(std::string_view word) {
    // An optional leading minus, then 1 to 20 digits; "-" alone leaves nothing and is refused.
    if (word.starts_with('-'))
        word.remove_prefix(1);
    return !word.empty() && word.size() <= 20 &&
           word.find_first_not_of("0123456789") == std::string_view::npos;
}

// A kept reason in a group of a key reason: "(" and its text, ")" and "\" escaped.
std::string group(const std::string& text) {
    // Example: "a)b\c" becomes " (a\)b\\c)". readGroup undoes exactly this escaping.
    std::string out = " (";
    for (const char c : text) {
        if (c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// Reads the group at the start of `rest`, " (...)", and moves past it; nothing when there is
// none.
std::optional<std::string> readGroup(std::string_view& rest) {
    if (!rest.starts_with(" ("))
        return std::nullopt;
    std::string text;
    // Scans from just after " (". A backslash keeps the next byte literally, and the first
    // unescaped ")" ends the group and moves `rest` past it. Running out of text first returns
    // nothing and leaves `rest` as it was. A backslash as the last byte is kept as itself.
    for (std::size_t i = 2; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
            text += rest[++i];
        } else if (rest[i] == ')') {
            rest.remove_prefix(i + 1);
            return text;
        } else {
            text += rest[i];
        }
    }
    return std::nullopt;
}

std::string statusReason(const Error& error) {
    // Example: subject "10018", kind StatusWantsBrowser and detail "abnormal access" give "status
    // 10018 browser-request (abnormal access)".
    std::string text = kStatusCode + error.subject + statusTag(error.kind);
    // A non-text message keeps only its form word and drops the detail; an empty text message adds
    // nothing.
    if (error.form != ValueForm::Text) {
        for (const FormWord& word : kFormWords)
            if (word.form == error.form)
                text += word.word;
    } else if (!error.detail.empty()) {
        text += " (" + error.detail + ")";
    }
    return text;
}

Error statusFromReason(std::string_view rest) {
    Error error{ErrorKind::ServiceStatus, {}, {}};
    // find gives npos when there is no space, so the min keeps `end` inside the text; the number
    // runs to the first space.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    // Returning {} makes the whole reason unreadable, so reasonError gives ErrorKind::None for it.
    if (!isStatusNumber(rest.substr(0, end)))
        return {};
    error.subject = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
    // Each tag begins with a space. When neither tag follows the number, the kind stays
    // ServiceStatus.
    for (const ErrorKind tagged : {ErrorKind::StatusNotIndexed, ErrorKind::StatusWantsBrowser})
        if (rest.starts_with(statusTag(tagged))) {
            error.kind = tagged;
            rest.remove_prefix(std::string_view(statusTag(tagged)).size());
            break;
        }
    if (rest.empty())
        return error;
    for (const FormWord& word : kFormWords)
        if (rest == word.word) {
            error.form = word.form;
            return error;
        }
    // The message runs to the end: it is the service's text, whatever it holds.
    if (rest.size() < 3 || !rest.starts_with(" (") || !rest.ends_with(')'))
        return {};
    // Drops the two bytes of " (" and the final ")": " (x)", of size 4, gives "x". A ")" inside
    // the message needs no escape, because only the last byte closes it.
    error.detail = std::string(rest.substr(2, rest.size() - 3));
    return error;
}

Error keyUnavailableFromReason(std::string_view rest) {
    // Needs one group, then either nothing or exactly one more group. The first becomes the detail
    // and the second the subject, as keptReason writes them. Any other trailing text refuses the
    // reason.
    Error error{ErrorKind::KeyUnavailable, {}, {}};
    const std::optional<std::string> first = readGroup(rest);
    if (!first)
        return {};
    error.detail = *first;
    if (!rest.empty()) {
        const std::optional<std::string> second = readGroup(rest);
        if (!second || !rest.empty())
            return {};
        error.subject = *second;
    }
    return error;
}

// The words of `rest` (" pc yoy" gives "pc", "yoy"); nothing unless they are `count` words.
std::optional<std::vector<std::string_view>> words(std::string_view rest, std::size_t count) {
    // Each word must be preceded by one space. A second space in a row yields an empty word, which
    // the callers' name and count checks then refuse. Example: " 30 of 31 pc" gives four words.
    std::vector<std::string_view> found;
    while (!rest.empty()) {
        if (rest.front() != ' ')
            return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        found.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (found.size() != count)
        return std::nullopt;
    return found;
}

Error codedFromReason(const CodedReason& coded, std::string_view rest) {
    Error error{coded.kind, {}, {}};
    switch (coded.data) {
    case ReasonData::None:
        // The code alone: any trailing text refuses the reason.
        return rest.empty() ? error : Error{};
    case ReasonData::Series: {
        const auto found = words(rest, 1);
        if (!found || !isSeriesName((*found)[0]))
            return {};
        error.subject = std::string((*found)[0]);
        return error;
    }
    case ReasonData::SeriesFigure: {
        const auto found = words(rest, 2);
        if (!found || !isSeriesName((*found)[0]) || !isFigureName((*found)[1]))
            return {};
        error.subject = std::string((*found)[0]);
        error.detail = std::string((*found)[1]);
        return error;
    }
    case ReasonData::Days: {
        const auto found = words(rest, 4);
        if (!found || !isCount((*found)[0]) || (*found)[1] != "of" || !isCount((*found)[2]) ||
            !isSeriesName((*found)[3]))
            return {};
        error.detail = std::string((*found)[0]);
        error.line = std::stoi(std::string((*found)[2]));
        error.subject = std::string((*found)[3]);
        return error;
    }
    }
    // Reached only for a ReasonData value outside its enumerators.
    return {};
}

// Writes the layout codedFromReason reads. Nothing here checks the fields, so an Error whose
// subject is not a series name writes text that will not read back as that Error.
std::string codedReason(const CodedReason& coded, const Error& error) {
    std::string text = coded.code;
    switch (coded.data) {
    case ReasonData::None:
        break;
    case ReasonData::Series:
        text += " " + error.subject;
        break;
    case ReasonData::SeriesFigure:
        text += " " + error.subject + " " + error.detail;
        break;
    case ReasonData::Days:
        text += " " + error.detail + " of " + std::to_string(error.line) + " " + error.subject;
        break;
    }
    return text;
}

} // namespace

// Looks the failure up in kTransport. TransportFailure::None has no entry and falls through to an
// empty Error.
Error transportError(TransportFailure failure) {
    for (const TransportEntry& entry : kTransport)
        if (entry.failure == failure)
            return Error{entry.kind, {}, {}};
    return {};
}

// 0 for any kind without a kTransport entry.
int transportNumber(ErrorKind kind) {
    const TransportEntry* entry = entryOf(kind);
    return entry != nullptr ? entry->number : 0;
}

Error headerLineError(HeaderLineProblem problem, std::size_t number, std::string subject) {
    // The place among the headers goes into the detail as decimal text and the subject into the
    // subject; HeaderLineProblem::None gives an empty Error.
    ErrorKind kind = ErrorKind::None;
    switch (problem) {
    case HeaderLineProblem::None:
        return {};
    case HeaderLineProblem::LineBreak:
        kind = ErrorKind::HeaderLineBreak;
        break;
    case HeaderLineProblem::NotNameValue:
        kind = ErrorKind::HeaderNotNameValue;
        break;
    case HeaderLineProblem::NoName:
        kind = ErrorKind::HeaderWithoutName;
        break;
    case HeaderLineProblem::BadName:
        kind = ErrorKind::HeaderBadName;
        break;
    case HeaderLineProblem::FramingName:
        kind = ErrorKind::HeaderSetByProgram;
        break;
    }
    return Error{kind, std::move(subject), std::to_string(number)};
}

std::string keptReason(const Error& error) {
    // Transport kinds come first, then the three status kinds, HTTP and key-unavailable, each with
    // its own layout, then kCoded by kind. A kind found nowhere gives empty text.
    if (const TransportEntry* entry = entryOf(error.kind))
        return keptText(*entry);
    switch (error.kind) {
    case ErrorKind::ServiceStatus:
    case ErrorKind::StatusNotIndexed:
    case ErrorKind::StatusWantsBrowser:
        return statusReason(error);
    case ErrorKind::HttpStatus:
        // Example: detail "503 Service Unavailable" gives "http 503 Service Unavailable". An empty
        // detail gives "http" alone, which reasonError also accepts.
        return kHttpCode + (error.detail.empty() ? std::string() : " " + error.detail);
    case ErrorKind::KeyUnavailable:
        // The detail group is always written, even when empty (" ()"), so keyUnavailableFromReason
        // always finds a first group. The subject group is written only when the subject is set.
        return kKeyUnavailableCode + group(error.detail) +
               (error.subject.empty() ? std::string() : group(error.subject));
    default:
        break;
    }
    for (const CodedReason& coded : kCoded)
        if (coded.kind == error.kind)
            return codedReason(coded, error);
    return {};
}

std::string keptReason(ErrorKind kind) {
    // Meant for kinds whose text needs no fields; a Series or Days kind would be written with an
    // empty subject and detail.
    return keptReason(Error{kind, {}, {}});
}

Error reasonError(const std::string& reason) {
    // An earlier version kept a request its run's pacing held back as its own text.
    if (reason == "714 查询已取消")
        return Error{ErrorKind::RequestCancelled, {}, {}};
    // Tried first: a reason equal to a transport entry's kept text or to its whole second text
    // returns that kind with no fields.
    for (const TransportEntry& entry : kTransport)
        if (reason == keptText(entry) || reason == entry.earlier)
            return Error{entry.kind, {}, {}};
    const std::string_view text = reason;
    // These prefixes are tried before kCoded. None of kCoded's codes begins with "status ", "http"
    // or "key unavailable", so each reason meets only one reader.
    if (text.starts_with(kStatusCode))
        return statusFromReason(text.substr(std::string_view(kStatusCode).size()));
    // "http" alone has size 4, and the min turns the substr into an empty detail; "http 503 ..."
    // keeps everything after "http ".
    if (text == kHttpCode || text.starts_with(std::string(kHttpCode) + " "))
        return Error{
            ErrorKind::HttpStatus,
            {},
            reason.substr(std::min(reason.size(), std::string_view(kHttpCode).size() + 1))};
    if (text.starts_with(kKeyUnavailableCode))
        return keyUnavailableFromReason(text.substr(std::string_view(kKeyUnavailableCode).size()));
    // The longest code that starts the reason: "series missing-keyword" before "series missing".
    const CodedReason* best = nullptr;
    for (const CodedReason& coded : kCoded) {
        const std::string_view code = coded.code;
        // A code matches only when the reason ends right after it or continues with a space, so
        // "series missing" does not match "series missing-keyword". Among the matches, the longest
        // code wins.
        if (text.starts_with(code) && (text.size() == code.size() || text[code.size()] == ' ') &&
            (best == nullptr || code.size() > std::string_view(best->code).size()))
            best = &coded;
    }
    // Whatever follows the chosen code, leading space included, goes to codedFromReason, which may
    // still refuse it.
    return best != nullptr
               ? codedFromReason(*best, text.substr(std::string_view(best->code).size()))
               : Error{};
}

} // namespace corvanta
