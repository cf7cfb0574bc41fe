#include "cli/ConsoleText.h"

#include "core/KeywordImport.h"
#include "core/RunSettings.h"
#include "export/ListReader.h"
#include "query/FailureReason.h"
#include "util/Platform.h"
#include "util/Utf8.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace corvanta::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The code point of the well-formed character of `length` bytes at `pos`.
std::uint32_t codePoint(std::string_view text, std::size_t pos, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (length == 1)
        return byte(0);
    std::uint32_t value = byte(0) & (0xFFu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (byte(i) & 0x3Fu);
    return value;
}

bool isControl(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

int charWidth(std::uint32_t c) {
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFE0F)
        return 0; // combining marks, zero-width characters, the emoji selector
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// Calls visit(character bytes, width) for every character of the printable form of text.
template <typename Visit>
void forEachPrintable(std::string_view text, Visit visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = utf8::sequenceLength(text, pos);
        if (length == 0) {
            visit(kReplacement, 1);
            ++pos;
            continue;
        }
        const std::uint32_t c = codePoint(text, pos, length);
        if (isControl(c))
            visit(kReplacement, 1);
        else
            visit(text.substr(pos, length), charWidth(c));
        pos += length;
    }
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachPrintable(text, [&](std::string_view bytes, int) { out.append(bytes); });
    return out;
}

int displayWidth(std::string_view text) {
    int width = 0;
    forEachPrintable(text, [&](std::string_view, int w) { width += w; });
    return width;
}

std::string fitWidth(std::string_view text, int width) {
    if (displayWidth(text) <= width)
        return printable(text);
    std::string out;
    int used = 0;
    bool full = false;
    forEachPrintable(text, [&](std::string_view bytes, int w) {
        if (full || used + w > width - 1) {
            full = true;
            return;
        }
        out.append(bytes);
        used += w;
    });
    return out + "\xE2\x80\xA6"; // …
}

std::string padRight(std::string_view text, int width) {
    std::string out = printable(text);
    const int w = displayWidth(out);
    if (w < width)
        out.append(static_cast<std::size_t>(width - w), ' ');
    return out;
}

std::string padLeft(std::string_view text, int width) {
    std::string out = printable(text);
    const int w = displayWidth(out);
    return w < width ? std::string(static_cast<std::size_t>(width - w), ' ') + out : out;
}

std::string formatDuration(double seconds) {
    char buffer[32];
    if (!(seconds >= 0))
        seconds = 0;
    if (seconds < 60) {
        std::snprintf(buffer, sizeof buffer, "%.1f s", seconds);
        return buffer;
    }
    const long long total = std::llround(seconds);
    const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, s);
    return buffer;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

namespace {

std::string folderOf(const std::string& path) {
    const std::string folder = platform::utf8FromPath(platform::pathFromUtf8(path).parent_path());
    return quoted(folder.empty() ? std::string(".") : folder);
}

// A keyword's place in its file: its line, or its row on a workbook's sheet.
std::string keywordPlace(const Error& error) {
    if (error.sheet.empty())
        return ", line " + std::to_string(error.line);
    return ", sheet \"" + error.sheet + "\", row " + std::to_string(error.line);
}

// " (detail)" when there is one.
std::string inParentheses(const std::string& detail) {
    return detail.empty() ? std::string() : " (" + detail + ")";
}

std::string limitText(double value) {
    std::string text = std::to_string(value);
    if (value == static_cast<double>(static_cast<long long>(value)))
        return std::to_string(static_cast<long long>(value));
    while (text.back() == '0')
        text.pop_back();
    return text;
}

// A setting's value that is out of its limits, as the option that sets it is named.
std::string settingClause(const Error& error) {
    const std::optional<Setting> setting = settingFromKey(error.subject);
    const std::string option = "--" + error.subject;
    const std::string value = quoted(error.detail);
    if (!setting)
        return option + " " + value + " is not a value it takes";
    const SettingLimits limits = settingLimits(*setting);
    const std::string range = limitText(limits.low) + " to " + limitText(limits.high);
    switch (*setting) {
    case Setting::Threads:
    case Setting::KeywordsPerRequest:
    case Setting::Retries:
    case Setting::Days:
        return option + " " + value + " is not a whole number from " + range +
               (*setting == Setting::Days ? " (the days since 2011-01-01, the first with figures)"
                                          : "");
    case Setting::RetryWait:
        return option + " " + value + " is not a whole number of milliseconds from " + range;
    case Setting::Deadline:
    case Setting::PhaseTimeout:
    case Setting::Cooldown:
        return option + " " + value + " is not a whole number of seconds from " + range;
    case Setting::Rate:
        return option + " " + value + " is not a number of requests per second from " + range +
               " (such as 0.1 or 18; 0: no limit)";
    case Setting::RateJitter:
        return option + " " + value + " is not a share from 0 to 1";
    case Setting::Area:
        return option + " " + value + " is not a region code: give a whole number from " + range +
               " (0, the default, is the whole country)";
    }
    return option + " " + value + " is not a value it takes";
}

// What is wrong with a header line that cannot be sent, after "it".
const char* headerProblemClause(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::HeaderLineBreak:
        return "holds a line break or a NUL";
    case ErrorKind::HeaderNotNameValue:
        return "is not \"Name: value\"";
    case ErrorKind::HeaderWithoutName:
        return "has no name before the colon";
    case ErrorKind::HeaderBadName:
        return "has a name that is not a header name";
    default:
        return "names a header that the program sets itself (message framing or connection)";
    }
}

// A header line that cannot be sent, named by its place: the option's, or (after "holds",
// like the other kinds about an account's text) a copied request's.
std::string headerText(const Error& error) {
    const std::string why = headerProblemClause(error.kind);
    if (error.subject == kHeaderOption)
        return "--header number " + error.detail + " cannot be sent: it " + why;
    return "holds a header that cannot be sent (number " + error.detail +
           " of the copied request's headers: it " + why + ")";
}

// An exchange that ended without an answer, with the number users know it by.
std::string transportText(const Error& error) {
    const char* what = "the request failed";
    switch (error.kind) {
    case ErrorKind::NoNetworkSupport:
        what = "this system cannot make network requests";
        break;
    case ErrorKind::BadRequestAddress:
        what = "the request's address cannot be parsed";
        break;
    case ErrorKind::SessionFailed:
        what = "no network session could be created";
        break;
    case ErrorKind::RequestSetupFailed:
        what = "the request could not be set up";
        break;
    case ErrorKind::TimeoutSetupFailed:
        what = "the time-outs could not be set";
        break;
    case ErrorKind::CredentialsFailed:
        what = "the proxy's or server's credentials could not be set";
        break;
    case ErrorKind::HeadersFailed:
        what = "the request's header lines cannot be sent";
        break;
    case ErrorKind::SendFailed:
        what = "the request could not be sent (no connection)";
        break;
    case ErrorKind::NoAnswer:
        what = "no answer from the service";
        break;
    case ErrorKind::AnswerReadFailed:
        what = "the answer could not be read to its end";
        break;
    case ErrorKind::RequestCancelled:
        what = "the request was cancelled";
        break;
    case ErrorKind::AnswerTooLarge:
        what = "the answer is too large";
        break;
    case ErrorKind::RedirectToHttp:
        what = "a redirect from https to http was refused";
        break;
    case ErrorKind::RedirectElsewhere:
        what = "a redirect to an address that is not http or https was refused";
        break;
    case ErrorKind::CertificateUntrusted:
        what = "the server's certificate is not trusted";
        break;
    case ErrorKind::DeadlinePassed:
        what = "the request took longer than its deadline (--timeout)";
        break;
    default:
        break;
    }
    return std::string(what) + " (" + std::to_string(transportNumber(error.kind)) + ")";
}

// A series of the service's answer with what it holds: "pc (PC)".
std::string answerSeriesText(const std::string& series) {
    return series + (series == "all" ? " (overall)" : series == "pc" ? " (PC)" : " (mobile)");
}

// A status that is not 0, with the service's message as it came.
std::string serviceStatusText(const Error& error) {
    std::string text = "the service answered status " + error.subject;
    switch (error.form) {
    case ValueForm::Text:
        if (!error.detail.empty())
            text += " (" + error.detail + ")";
        break;
    case ValueForm::Fraction:
        text += " (its message a fraction)";
        break;
    case ValueForm::Object:
        text += " (its message an object)";
        break;
    case ValueForm::List:
        text += " (its message a list)";
        break;
    case ValueForm::Other:
        text += " (its message of another kind)";
        break;
    case ValueForm::NotText:
        text += " (its message not UTF-8 text)";
        break;
    }
    if (error.kind == ErrorKind::StatusNotIndexed)
        text += ": the service does not index this keyword";
    if (error.kind == ErrorKind::StatusWantsBrowser)
        text += ": the service wants the request as the site's page sends it (with the "
                "headers the page computes, such as Cipher-Text); copy the index request from "
                "the browser's developer tools (Network) as cURL into the --cookie-file";
    return text;
}

std::string reasonPart(const std::string& reason);

std::string rawErrorText(const Error& error) {
    const std::string subject = quoted(error.subject);
    const std::string line = std::to_string(error.line);
    // Every kind is named here; the compiler's switch warning keeps the table complete.
    switch (error.kind) {
    case ErrorKind::None:
        return {};
    case ErrorKind::FolderMissing:
        return "the folder " + folderOf(error.subject) + " does not exist";
    case ErrorKind::FolderRefusesFiles:
        return "the folder " + folderOf(error.subject) + " does not accept new files";
    case ErrorKind::NotAFolder:
        return "the path " + subject + " goes through something that is not a folder";
    case ErrorKind::NoPermission:
        return "no permission to write " + subject;
    case ErrorKind::ReadOnly:
        return subject + " is read-only, or on a read-only drive; it was left as it is";
    case ErrorKind::DiskFull:
        return "the disk is full: " + subject + " could not be written";
    case ErrorKind::FileTooLarge:
        return subject + " would be larger than the drive allows for one file";
    case ErrorKind::IsFolder:
        return subject + " is a folder, not a file";
    case ErrorKind::NotRegularFile:
        return subject +
               " is a symbolic link or a special file, not a plain file; it was left as it is "
               "(give another name)";
    case ErrorKind::NameTooLong:
        return "the file name " + subject + " is too long";
    case ErrorKind::InUse:
        return subject + " is in use by another program";
    case ErrorKind::UnknownFileType:
        return subject + " is not a file type the list can be exported to; choose a name ending "
                         "in .txt, .csv, .xls or .xlsx";
    case ErrorKind::NoColumns:
        return "there are no columns to export";
    case ErrorKind::BadCell:
        return error.detail.empty() ? "a cell cannot be written to " + subject : error.detail;
    case ErrorKind::NotInLegacyCodePage:
        return (error.line > 0 ? "row " + line : std::string("the list")) +
               " holds text that cannot be written in the legacy code page (GB18030); choose "
               ".csv or .xlsx";
    case ErrorKind::XlsUnavailable:
        return "this build cannot write .xls workbooks; choose .xlsx instead";
    case ErrorKind::WriteFailed:
        return (error.subject.empty() ? std::string("the file") : subject) +
               " could not be written" + inParentheses(error.detail);
    case ErrorKind::FileMissing:
        return subject + " does not exist";
    case ErrorKind::NoReadPermission:
        return "no permission to read " + subject;
    case ErrorKind::FileUnreadable:
        return subject + " cannot be read" + inParentheses(error.detail);
    case ErrorKind::ReadCancelled:
        return "reading " + subject + " was cancelled";
    case ErrorKind::KeywordFileTooLarge:
        return "keyword file " + subject + " is larger than " +
               std::to_string(kMaxKeywordFileBytes >> 20) +
               " MiB, far larger than any list of keywords (the wrong file?)";
    case ErrorKind::ControlCharacter:
        return "keyword file " + subject + keywordPlace(error) + ", holds the control character " +
               error.detail +
               " (a keyword may hold no line break or control character): it is no list of "
               "keywords (the wrong file?)";
    case ErrorKind::LineNotUtf8:
        return "keyword file " + subject + ", line " + line +
               ", is not UTF-8 like the rest of the file (text of another encoding pasted in?): "
               "save that line as UTF-8, then run again";
    case ErrorKind::KeywordTooLong:
        return "keyword file " + subject + keywordPlace(error) +
               ", holds a keyword longer than 32,767 characters, more than a workbook cell holds";
    case ErrorKind::NotAListFile:
        return subject + " is not a list file; the program reads .txt, .csv, .xls and .xlsx files";
    case ErrorKind::ListTooLarge:
        return subject + " is larger than " + std::to_string(kMaxListFileBytes >> 20) +
               " MiB or than memory allows, far larger than an exported list" +
               inParentheses(error.detail);
    case ErrorKind::NotAList:
        return "cannot read " + subject + ": " +
               (error.detail.empty() ? std::string("it is damaged, or no exported list")
                                     : error.detail);
    case ErrorKind::BadRecord:
        return "cannot read " + subject + (error.line > 0 ? ", line " + line : std::string()) +
               ": " + (error.detail.empty() ? std::string("a record is damaged") : error.detail);
    case ErrorKind::NoAccount:
        return "holds no cookie";
    case ErrorKind::RequestUnreadable:
        return "holds a copied request that cannot be read (a quote left open, or a part "
               "missing" +
               (error.detail.empty() ? std::string() : " after " + error.detail) +
               "): copy the request again";
    case ErrorKind::RequestWithoutCookie:
        return "holds a copied request without a cookie: copy it from a browser logged in to "
               "the index service (a fetch copy leaves the cookie out: copy as cURL instead)";
    case ErrorKind::HeaderLineBreak:
    case ErrorKind::HeaderNotNameValue:
    case ErrorKind::HeaderWithoutName:
    case ErrorKind::HeaderBadName:
    case ErrorKind::HeaderSetByProgram:
        return headerText(error);
    case ErrorKind::RequestNamesCookieFile:
        return "holds a curl " + error.detail +
               " option that names a cookie file: give the cookie itself";
    case ErrorKind::CookieControlCharacter:
        return "holds a cookie with the control character " + error.detail +
               ", which cannot be sent: copy the cookie again";
    case ErrorKind::RequestNotSeparated:
        return "holds a copied request that is not set apart by a blank line: put a blank "
               "line before and after each copied request";
    case ErrorKind::StoreFailed:
        return "the store " + subject + " cannot be used (" + error.detail + ")";
    case ErrorKind::SettingOutOfRange:
        return settingClause(error);
    case ErrorKind::RateTooSlow:
        return "--rate " + quoted(error.detail) + " is too slow to mean a pace (the least is " +
               limitText(settingLimits(Setting::Rate).low) + " requests per second; 0: no limit)";
    case ErrorKind::ListFormOnly:
        return "--per-request " + error.detail +
               " needs --request-form list (the plain form carries one keyword)";
    case ErrorKind::DateRangeHalf:
        return error.subject == "to" ? "--to needs --from (a date range has both ends)"
                                     : "--from needs --to (a date range has both ends)";
    case ErrorKind::DateNotReal:
        return "--" + error.subject + " " + quoted(error.detail) +
               " is not a real date: give YYYY-MM-DD";
    case ErrorKind::DatesOutOfOrder:
        return "--from " + error.subject + " is after --to " + error.detail;
    case ErrorKind::DateBeforeFirstDay:
        return "--from " + error.detail +
               " is before 2011-01-01, the first day the service has figures for";
    case ErrorKind::DateAfterLastDay:
        return "--to " + error.detail + " is after " + error.subject +
               " (yesterday): the service has no figures for it yet";
    case ErrorKind::BadServiceAddress:
        return "unusable --endpoint " + subject +
               ": give an http or https address such as http://127.0.0.1:8765";
    case ErrorKind::BadProxyAddress:
        return "unusable --proxy" + (error.subject.empty() ? std::string() : " " + subject) +
               ": give http://, https:// or socks5h:// with a host and a port, such as "
               "http://proxy.example:3128 (a user and password before the host, as "
               "http://user:password@proxy.example:3128)";
    case ErrorKind::AnswerWithoutStatus:
        return "the service's answer holds no status";
    case ErrorKind::NoNetworkSupport:
    case ErrorKind::BadRequestAddress:
    case ErrorKind::SessionFailed:
    case ErrorKind::RequestSetupFailed:
    case ErrorKind::TimeoutSetupFailed:
    case ErrorKind::CredentialsFailed:
    case ErrorKind::HeadersFailed:
    case ErrorKind::SendFailed:
    case ErrorKind::NoAnswer:
    case ErrorKind::AnswerReadFailed:
    case ErrorKind::RequestCancelled:
    case ErrorKind::AnswerTooLarge:
    case ErrorKind::RedirectToHttp:
    case ErrorKind::RedirectElsewhere:
    case ErrorKind::CertificateUntrusted:
    case ErrorKind::DeadlinePassed:
        return transportText(error);
    case ErrorKind::ServiceStatus:
    case ErrorKind::StatusNotIndexed:
    case ErrorKind::StatusWantsBrowser:
        return serviceStatusText(error);
    case ErrorKind::HttpStatus:
        return "the server answered HTTP " + error.detail;
    case ErrorKind::NoResponse:
        return "the request failed (no response)";
    case ErrorKind::AnswerNotJson:
        return "the service's answer is not JSON";
    case ErrorKind::AnswerIncomplete:
        return "the service's answer is not complete JSON";
    case ErrorKind::AnswerTooDeep:
        return "the service's answer is nested too deep to be the index service's JSON";
    case ErrorKind::AnswerTooManyValues:
        return "the service's answer holds too many values to be the index service's JSON";
    case ErrorKind::AnswerNotIndexJson:
        return "the service's answer is not the index service's JSON";
    case ErrorKind::AnswerNoStatusField:
        return "the service's answer has no status";
    case ErrorKind::AnswerNoRatios:
        return "the service's answer has no generalRatio data";
    case ErrorKind::AnswerKeywordMissing:
        return "the service's answer has no figures for this keyword";
    case ErrorKind::AnswerNoResultList:
        return "the service's answer has no result list";
    case ErrorKind::AnswerSeriesMissing:
        return "the service's answer has no " + answerSeriesText(error.subject) + " series";
    case ErrorKind::AnswerAverageMissing:
        return "the service's answer has no average for " + answerSeriesText(error.subject);
    case ErrorKind::AnswerAverageNotWhole:
        return "the service's average for " + answerSeriesText(error.subject) +
               " is not a whole number";
    case ErrorKind::AnswerFigureNotWhole:
        return "the service's " + error.detail + " for " + answerSeriesText(error.subject) +
               " is not a whole number";
    case ErrorKind::KeyAnswerNoData:
        return "the answer to the key request has no data";
    case ErrorKind::KeyUnavailable:
        return "no key to decode the daily figures: " + reasonPart(error.detail) +
               (error.subject.empty() ? std::string() : "; " + reasonPart(error.subject));
    case ErrorKind::KeyEmpty:
        return "the key is empty: the daily figures cannot be decoded";
    case ErrorKind::SeriesKeywordMissing:
        return "the service's answer has no daily figures for this keyword";
    case ErrorKind::SeriesNoUniqid:
        return "the service's answer has no uniqid: the daily figures cannot be decoded";
    case ErrorKind::SeriesMissing:
        return "the service's answer has no daily figures for " + error.subject;
    case ErrorKind::SeriesUndecodable:
        return "the key does not decode the daily figures for " + error.subject;
    case ErrorKind::SeriesNotNumbers:
        return "the daily figures for " + error.subject +
               " do not decode to comma-separated numbers";
    case ErrorKind::SeriesWrongDays:
        return "the daily figures for " + error.subject + " hold " + error.detail + " days; " +
               line + " were asked";
    case ErrorKind::QueryCancelled:
        return "the query was cancelled";
    case ErrorKind::QueryStopped:
        return "the query was stopped";
    case ErrorKind::NoAccountLeft:
        return "not sent: every account was out of use (cookie refused or requests blocked)";
    case ErrorKind::QueryInternalError:
        return "an internal error ended the query before this row was done";
    case ErrorKind::CheckedNotIndexed:
        return "checkWordsExists: the service does not index this keyword";
    case ErrorKind::NotIndexed:
        return "the service does not index this keyword";
    case ErrorKind::RequestFailed:
        return "the request failed" + (error.detail.empty() ? std::string() : ": " + error.detail);
    }
    return "unknown error";
}

// A kept reason in the batch mode's words, not yet made printable.
std::string reasonPart(const std::string& reason) {
    if (const Error error = reasonError(reason))
        return rawErrorText(error);
    return reason;
}

} // namespace

std::string errorText(const Error& error) {
    // Names and details come from files and answers: none of their bytes may act on the
    // terminal.
    return printable(rawErrorText(error));
}

std::string reasonText(const std::string& reason) {
    return printable(reasonPart(reason));
}

std::string noPaceWarning() {
    return "corvanta-cli: warning: --rate 0 sends as fast as the service answers; the service "
           "blocks an account that sends faster than about one request in 10 s, for days (the "
           "default is one request every 10 s per account)";
}

std::string paceText(double requestsPerSecond) {
    if (requestsPerSecond <= 0)
        return "no pace limit";
    char text[64];
    if (requestsPerSecond <= 1)
        std::snprintf(text, sizeof text, "one request every %.4g s per account",
                      1.0 / requestsPerSecond);
    else
        std::snprintf(text, sizeof text, "%.4g requests/s per account", requestsPerSecond);
    return text;
}

} // namespace corvanta::cli
