/*
 * Turns pasted account text into an Account, which holds a cookie line, extra header lines and a
 * request method. The text is either a bare cookie line or a request copied from a browser as curl
 * (bash or cmd), fetch, PowerShell or a raw header block. readAccountText picks the reader from
 * the text, and each reader fills a Taken with cookie parts, header lines and a verb. The header
 * lines are then filtered, checked one by one and cut to the last of each name, and the cookie
 * parts are joined and passed through cookieLine. readAccountFile splits a file into blank-line
 * blocks, and mergedHeaders lays extra header lines over an account's own.
 */
#include "core/AccountText.h"

#include "core/Store.h"
#include "query/FailureReason.h"
#include "query/IndexService.h"
#include "query/QueryText.h"
#include "util/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace corvanta {

namespace {

// Only ASCII space, tab, CR and LF count as blanks, so other whitespace stays part of the text.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns a view into the same characters, so it is valid only while the viewed text lives.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// ASCII only: bytes of UTF-8 sequences pass unchanged, so every comparison below ignores case for
// ASCII letters alone.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A plain scan that tries each start position, so an empty part matches at once.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size())
        return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalIgnoringCase(text.substr(i, part.size()), part))
            return true;
    return false;
}

// The loop runs while start <= size, so text ending in a newline yields a final empty line and
// empty text yields one empty line. For example, "a\r\nb\n" gives "a", "b" and "". A trailing CR
// is dropped so that CRLF and LF texts split alike.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The token characters allowed in an HTTP header name; an empty name is no token.
bool isTokenName(std::string_view name) {
    static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               kMarks.find(c) != std::string_view::npos;
    });
}

// "GET /path HTTP/1.1" and the like.
bool isRequestLine(std::string_view line) {
    // The verb must be upper-case ASCII letters only, with " HTTP/" somewhere after it. "GET /x
    // HTTP/1.1" passes, but "get /x HTTP/1.1" fails, and so does "HTTP/1.1 200 OK" because of the
    // slash in its first word.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0)
        return false;
    for (const char c : line.substr(0, space))
        if (c < 'A' || c > 'Z')
            return false;
    return line.find(" HTTP/", space) != std::string_view::npos;
}

// A line of a header block: "Name: value", "Name:" (the value on the next line), or an
// HTTP/2 pseudo header ":authority: ...".
bool isHeaderLine(std::string_view line) {
    // A pseudo header needs a second colon: ":authority: host" passes and ":authority" alone does
    // not.
    if (line.starts_with(':'))
        return line.find(':', 1) != std::string_view::npos;
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos && isTokenName(line.substr(0, colon));
}

// A header line's name as compared: before the colon, blanks trimmed, in lower case.
std::string lowerName(std::string_view line) {
    // For a pseudo header the search starts after its leading colon, so ":Method: GET" gives
    // ":method". A line with no colon gets npos, so its whole trimmed text serves as the name.
    std::string name(trimmed(line.substr(0, line.find(':', line.starts_with(':') ? 1 : 0))));
    for (char& c : name)
        c = lower(c);
    return name;
}

// The last line of each name (any case), in the order those lines came: what pasting the
// lines one after another gives when each replaces the earlier one of its name.
std::vector<std::string> lastOfEachName(const std::vector<std::string>& lines) {
    // Walking backward, the first sighting of a name is its last line; reversing restores the
    // order. For example, ["A: 1", "b: 2", "a: 3"] keeps "a: 3" then "b: 2", which reverse to ["b:
    // 2", "a: 3"].
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (seen.insert(lowerName(*line)).second)
            kept.push_back(*line);
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// Returns the first line that is not blank, trimmed, or an empty view when every line is blank.
std::string_view firstLine(std::string_view text) {
    for (const std::string_view line : linesOf(text))
        if (!trimmed(line).empty())
            return trimmed(line);
    return {};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The words of a POSIX shell command line: quotes ('...', "...", $'...'), backslash escapes
// and backslash-newline continuations. False when a quote is left open.
bool bashWords(std::string_view text, std::vector<std::string>& words) {
    std::string word;
    bool inWord = false;
    std::size_t i = 0;
    // Pushes the word only when one was started, so runs of blanks make no empty words.
    const auto end = [&] {
        if (inWord)
            words.push_back(word);
        word.clear();
        inWord = false;
    };
    while (i < text.size()) {
        const char c = text[i];
        // A backslash before LF or CRLF is removed along with the break, so the next line
        // continues the same word.
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            i += text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n' ? 3 : 2;
            continue;
        }
        if (isBlank(c)) {
            end();
            ++i;
            continue;
        }
        // Set before any quote is read, so '' or "" still yields an empty word.
        inWord = true;
        if (c == '\'') {
            // Single quotes know no escapes: everything up to the next quote is copied as it
            // stands.
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos)
                return false;
            word.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') {
            // The $'...' form, whose backslash escapes are decoded below.
            i += 2;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '\'') {
                    closed = true;
                    ++i;
                    break;
                }
                // A backslash with nothing after it is kept as a plain character.
                if (d != '\\' || i + 1 >= text.size()) {
                    word += d;
                    ++i;
                    continue;
                }
                const char e = text[i + 1];
                i += 2;
                switch (e) {
                case 'n':
                    word += '\n';
                    break;
                case 't':
                    word += '\t';
                    break;
                case 'r':
                    word += '\r';
                    break;
                case 'x':
                case 'u':
                case 'U': {
                    // Reads up to 2, 4 or 8 hex digits and stops early at a non-hex character, so
                    // $'\x7z' gives byte 0x07 followed by 'z'.
                    const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                    unsigned long code = 0;
                    std::size_t used = 0;
                    while (used < most && i < text.size() && hexValue(text[i]) >= 0) {
                        code = code * 16 + static_cast<unsigned long>(hexValue(text[i]));
                        ++i;
                        ++used;
                    }
                    if (e == 'x')
                        word += static_cast<char>(code);
                    else
                        utf8::appendCodePoint(word, static_cast<char32_t>(code));
                    break;
                }
                default:
                    word += e; // \\ \' \" and the rest stand for themselves
                    break;
                }
            }
            if (!closed)
                return false;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Inside double quotes a backslash escapes only $, `, ", a backslash or a newline.
                // An escaped newline vanishes, and any other backslash stays in the word.
                if (d == '\\' && i + 1 < text.size() &&
                    std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) {
                    if (text[i + 1] != '\n')
                        word += text[i + 1];
                    i += 2;
                    continue;
                }
                word += d;
                ++i;
            }
            if (!closed)
                return false;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[i + 1];
            i += 2;
        } else {
            word += c;
            ++i;
        }
    }
    end();
    return true;
}

// The words of a Windows cmd command line as the browser writes it: "^" escapes the next
// character and ends a continued line; inside "..." a backslash escapes a quote or a
// backslash. False when a quote is left open.
bool cmdWords(std::string_view text, std::vector<std::string>& words) {
    std::string plain;
    // First pass: removes the carets. ^X becomes X, so ^"abc^" becomes "abc", which the second
    // pass reads as quoting.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '^') {
            plain += text[i];
            continue;
        }
        // A caret at the very end is dropped and ends the pass.
        if (i + 1 >= text.size())
            break;
        const char next = text[i + 1];
        if (next == '\r' || next == '\n') {
            // A continued line: the break (CR LF or LF) goes, the next line follows.
            i += next == '\r' && i + 2 < text.size() && text[i + 2] == '\n' ? 2 : 1;
            // The line break becomes a blank so that words on the two lines stay apart.
            plain += ' ';
            continue;
        }
        plain += next;
        ++i;
    }
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const char c = plain[i];
        if (quoted) {
            if (c == '\\' && i + 1 < plain.size() &&
                (plain[i + 1] == '"' || plain[i + 1] == '\\')) {
                word += plain[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
            continue;
        }
        if (isBlank(c)) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // A quote opens quoting in the middle of a word too, so a"b c"d is the single word ab cd.
        if (c == '"')
            quoted = true;
        else
            word += c;
    }
    if (quoted)
        return false;
    if (inWord)
        words.push_back(word);
    return true;
}

// What a reader pulls from a copied request. Cookie parts are joined with "; " later, and the
// header lines are checked and cut to one per name in readAccountText.
struct Taken {
    std::vector<std::string> cookieParts;
    std::vector<std::string> headers; // as found, not yet filtered
    std::string method;               // the verb as the request gave it; empty when unsaid
};

// The verb of a copied request as the account keeps it: GET and POST (any case); every other
// verb, or none, leaves the form its own.
RequestMethod methodOf(std::string_view verb) {
    verb = trimmed(verb);
    if (equalIgnoringCase(verb, "GET"))
        return RequestMethod::Get;
    if (equalIgnoringCase(verb, "POST"))
        return RequestMethod::Post;
    // PUT, HEAD, an empty verb and every other verb land here.
    return RequestMethod::FormDefault;
}

// Rewrites each header as "Name: value" with blanks trimmed. Cookie headers become cookie parts
// instead of header lines, and empty ones are dropped.
void takeHeader(Taken& taken, std::string_view name, std::string_view value) {
    name = trimmed(name);
    value = trimmed(value);
    // An HTTP/2 view of the request names its verb as a pseudo header.
    if (equalIgnoringCase(name, ":method"))
        taken.method = std::string(value);
    if (equalIgnoringCase(name, "cookie")) {
        if (!value.empty())
            taken.cookieParts.emplace_back(value);
        return;
    }
    // An answer's header copied along with the request: not the account's to send.
    if (equalIgnoringCase(name, "set-cookie"))
        return;
    taken.headers.push_back(std::string(name) + ": " + std::string(value));
}

void takeHeaderLine(Taken& taken, std::string_view line) {
    // A leading colon marks a pseudo header, so the split uses the colon after it.
    const std::size_t colon = line.find(':', line.starts_with(':') ? 1 : 0);
    if (colon == std::string_view::npos) {
        // Kept whole so that headerLineProblem reports it by its place.
        taken.headers.emplace_back(line); // refused with its name below
        return;
    }
    takeHeader(taken, line.substr(0, colon), line.substr(colon + 1));
}

// The options of curl that take a value, beyond those read.
bool takesValue(std::string_view option) {
    // Used only to skip the next word, so that a body, file name or address value is not read as
    // an option.
    static constexpr std::string_view kOptions[] = {"-X",
                                                    "--request",
                                                    "-d",
                                                    "--data",
                                                    "--data-raw",
                                                    "--data-binary",
                                                    "--data-ascii",
                                                    "--data-urlencode",
                                                    "-o",
                                                    "--output",
                                                    "-u",
                                                    "--user",
                                                    "-x",
                                                    "--proxy",
                                                    "--url",
                                                    "-m",
                                                    "--max-time",
                                                    "--connect-timeout",
                                                    "-F",
                                                    "--form",
                                                    "--form-string",
                                                    "-w",
                                                    "--write-out",
                                                    "-c",
                                                    "--cookie-jar",
                                                    "--resolve",
                                                    "-T",
                                                    "--upload-file",
                                                    "-r",
                                                    "--range",
                                                    "-K",
                                                    "--config",
                                                    "-E",
                                                    "--cert",
                                                    "--key",
                                                    "--cacert",
                                                    "--retry",
                                                    "--limit-rate",
                                                    "--json"};
    return std::find(std::begin(kOptions), std::end(kOptions), option) != std::end(kOptions);
}

// The options with which curl sends a body, and so POST unless -X or -G says otherwise.
bool sendsData(std::string_view option) {
    static constexpr std::string_view kOptions[] = {
        "-d",     "--data", "--data-raw", "--data-binary", "--data-ascii", "--data-urlencode",
        "--json", "-F",     "--form",     "--form-string"};
    return std::find(std::begin(kOptions), std::end(kOptions), option) != std::end(kOptions);
}

std::optional<ErrorKind> readCurl(const std::vector<std::string>& words, Taken& taken,
                                  std::string& detail) {
    std::string verb;
    bool data = false;
    bool get = false;
    // words[0] is the curl command itself.
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string option = words[i];
        std::string value;
        bool hasValue = false;
        // -H'Name: value', -XPOST, -d'...' and --header=... written as one word.
        for (const std::string_view shortOption : {"-H", "-b", "-A", "-e", "-X", "-d", "-F"})
            if (option.size() > 2 && option.starts_with(shortOption) && !option.starts_with("--")) {
                value = option.substr(2);
                option = std::string(shortOption);
                hasValue = true;
            }
        // Any long option is split at its first '=': "--header=X-A: 1" gives "--header" and "X-A:
        // 1".
        if (option.starts_with("--") && option.find('=') != std::string::npos) {
            value = option.substr(option.find('=') + 1);
            option.resize(option.find('='));
            hasValue = true;
        }
        const bool known = option == "-H" || option == "--header" || option == "-b" ||
                           option == "--cookie" || option == "-A" || option == "--user-agent" ||
                           option == "-e" || option == "--referer" || option == "-X" ||
                           option == "--request";
        if (known && !hasValue) {
            // The detail names only the option, never a value that may hold a cookie.
            if (i + 1 >= words.size()) {
                detail = option;
                return ErrorKind::RequestUnreadable;
            }
            value = words[++i];
        }
        if (option == "-H" || option == "--header") {
            if (!trimmed(value).empty())
                takeHeaderLine(taken, value);
        } else if (option == "-b" || option == "--cookie") {
            // A -b value without '=' is a file name to curl, not a cookie line that could be sent.
            if (value.find('=') == std::string::npos) {
                detail = option;
                return ErrorKind::RequestNamesCookieFile;
            }
            taken.cookieParts.emplace_back(trimmed(value));
        } else if (option == "-A" || option == "--user-agent") {
            takeHeader(taken, "User-Agent", value);
        } else if (option == "-e" || option == "--referer") {
            takeHeader(taken, "Referer", value);
        } else if (option == "-X" || option == "--request") {
            verb = value;
        } else if (option == "-G" || option == "--get") {
            get = true;
        } else {
            // Other options only mark a body and skip their value. Bare flags and the address fall
            // through untouched.
            data = data || sendsData(option);
            if (!hasValue && takesValue(option))
                ++i;
        }
        // Flags (--compressed, -k, ...) and the address need nothing.
    }
    // -X wins. Without it a body means POST unless -G is given, and otherwise GET: "curl -d a=1
    // URL" is POST, and "curl -G -d a=1 URL" is GET.
    taken.method = !verb.empty() ? verb : data && !get ? "POST" : "GET";
    return std::nullopt;
}

// A PowerShell string at text[i] ("..." with backtick escapes and "" for a quote, or '...'
// with '' for a quote); i moves past it. False when no string starts there or it is open.
bool powerShellString(std::string_view text, std::size_t& i, std::string& out) {
    out.clear();
    if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
        return false;
    // A doubled quote stands for one quote in both forms: 'it''s' gives it's.
    const char quote = text[i++];
    while (i < text.size()) {
        const char c = text[i];
        if (c == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) {
                out += quote;
                i += 2;
                continue;
            }
            ++i;
            return true;
        }
        if (quote == '"' && c == '`' && i + 1 < text.size()) {
            const char e = text[i + 1];
            // Only `n, `t, `r and `0 are mapped; any other character after a backtick stands for
            // itself, so `" gives ".
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    // An open string returns false with i at the end of the text.
    return false;
}

void skipBlanks(std::string_view text, std::size_t& i) {
    // Backticks are skipped as well, since PowerShell uses them to continue a line.
    while (i < text.size() && (isBlank(text[i]) || text[i] == '`'))
        ++i;
}

std::optional<ErrorKind> readPowerShell(std::string_view text, Taken& taken) {
    // $session.UserAgent = "..."
    if (const std::size_t at = text.find(".UserAgent"); at != std::string_view::npos) {
        std::size_t i = text.find('=', at);
        if (i != std::string_view::npos) {
            ++i;
            skipBlanks(text, i);
            std::string value;
            if (powerShellString(text, i, value))
                takeHeader(taken, "User-Agent", value);
        }
    }
    // -UserAgent "..."
    for (std::size_t at = 0; (at = text.find("-UserAgent", at)) != std::string_view::npos;) {
        // 10 is the length of "-UserAgent". Each match adds a User-Agent line, and lastOfEachName
        // later keeps the last one.
        std::size_t i = at + 10;
        skipBlanks(text, i);
        std::string value;
        if (powerShellString(text, i, value))
            takeHeader(taken, "User-Agent", value);
        // Moves past the string, or past the blanks when no string followed, so the search never
        // stops on the same match twice.
        at = i;
    }
    // New-Object System.Net.Cookie("name", "value", "/", ".domain")
    constexpr std::string_view kCookie = "System.Net.Cookie(";
    for (std::size_t at = 0; (at = text.find(kCookie, at)) != std::string_view::npos;) {
        // Only the name and value arguments are read; path and domain are ignored. A malformed
        // cookie fails the whole read.
        std::size_t i = at + kCookie.size();
        skipBlanks(text, i);
        std::string name, value;
        if (!powerShellString(text, i, name))
            return ErrorKind::RequestUnreadable;
        skipBlanks(text, i);
        if (i >= text.size() || text[i] != ',')
            return ErrorKind::RequestUnreadable;
        ++i;
        skipBlanks(text, i);
        if (!powerShellString(text, i, value))
            return ErrorKind::RequestUnreadable;
        taken.cookieParts.push_back(name + "=" + value);
        at = i;
    }
    // -Method "POST" or -Method POST; without it Invoke-WebRequest sends GET.
    // Only the parameter counts, not a header name that ends in it (…-Request-Method).
    taken.method = "GET";
    for (std::size_t at = 0; (at = text.find("-Method", at)) != std::string_view::npos; at += 7) {
        std::size_t i = at + 7;
        // 7 is the length of "-Method". It must be preceded by a blank or backtick and followed by
        // a blank, so "-Request-Method" and "-MethodX" are passed over.
        if (at == 0 || !(isBlank(text[at - 1]) || text[at - 1] == '`') || i >= text.size() ||
            !isBlank(text[i]))
            continue;
        skipBlanks(text, i);
        std::string value;
        if (!powerShellString(text, i, value)) {
            // A bare verb runs to the next blank or backtick; at the end of the text, npos keeps
            // the rest.
            const std::size_t end = text.find_first_of(" \t\r\n`", i);
            value = std::string(text.substr(i, end == std::string_view::npos ? end : end - i));
        }
        taken.method = value;
        break;
    }
    // -Headers @{ "name"="value" ... }
    if (const std::size_t at = text.find("-Headers"); at != std::string_view::npos) {
        // Only the first -Headers is read. Its table is walked to the closing brace, with entries
        // separated by blanks, semicolons or backticks, and text that runs out before "}" fails.
        std::size_t i = text.find("@{", at);
        if (i == std::string_view::npos)
            return ErrorKind::RequestUnreadable;
        i += 2;
        for (;;) {
            while (i < text.size() && (isBlank(text[i]) || text[i] == ';' || text[i] == '`'))
                ++i;
            if (i >= text.size())
                return ErrorKind::RequestUnreadable;
            if (text[i] == '}')
                break;
            std::string name, value;
            if (!powerShellString(text, i, name)) {
                // A bare name: up to "=".
                const std::size_t equals = text.find('=', i);
                if (equals == std::string_view::npos)
                    return ErrorKind::RequestUnreadable;
                name = std::string(trimmed(text.substr(i, equals - i)));
                // i is left on the '=' so that the common check below consumes it.
                i = equals;
            }
            skipBlanks(text, i);
            if (i >= text.size() || text[i] != '=')
                return ErrorKind::RequestUnreadable;
            ++i;
            skipBlanks(text, i);
            if (!powerShellString(text, i, value))
                return ErrorKind::RequestUnreadable;
            takeHeader(taken, name, value);
        }
    }
    return std::nullopt;
}

std::optional<ErrorKind> readFetch(std::string_view text, Taken& taken) {
    // fetch("address", { ...JSON... });
    std::size_t i = text.find("fetch(");
    if (i == std::string_view::npos)
        return ErrorKind::RequestUnreadable;
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos)
        return ErrorKind::RequestUnreadable;
    // The matching brace, strings skipped.
    int depth = 0;
    bool inString = false;
    std::size_t close = std::string_view::npos;
    for (std::size_t k = open; k < text.size(); ++k) {
        const char c = text[k];
        if (inString) {
            if (c == '\\')
                ++k;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{')
            ++depth;
        else if (c == '}' && --depth == 0) {
            close = k;
            break;
        }
    }
    if (close == std::string_view::npos)
        return ErrorKind::RequestUnreadable;
    // With exceptions off, bad JSON comes back discarded instead of throwing.
    const nlohmann::json options =
        nlohmann::json::parse(text.substr(open, close - open + 1), nullptr, false);
    if (options.is_discarded() || !options.is_object())
        return ErrorKind::RequestUnreadable;
    if (const auto headers = options.find("headers");
        headers != options.end() && headers->is_object()) {
        // Only header values that are strings are taken; numbers and other values are dropped.
        for (const auto& [name, value] : headers->items())
            if (value.is_string())
                takeHeader(taken, name, value.get<std::string>());
    }
    const auto method = options.find("method");
    // No method, or one that is not a string, means GET, as fetch itself defaults.
    taken.method = method != options.end() && method->is_string() ? method->get<std::string>()
                                                                  : std::string("GET");
    if (const auto referrer = options.find("referrer");
        referrer != options.end() && referrer->is_string()) {
        // The referrer option becomes a Referer header only when the headers gave none; takeHeader
        // writes "Name: value", so the prefix test matches any case of the name.
        const bool already =
            std::any_of(taken.headers.begin(), taken.headers.end(), [](const std::string& line) {
                return startsWithIgnoringCase(line, "referer:");
            });
        if (!already)
            takeHeader(taken, "Referer", referrer->get<std::string>());
    }
    return std::nullopt;
}

void readHeaderBlock(std::string_view text, Taken& taken) {
    const std::vector<std::string_view> lines = linesOf(text);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string_view line = trimmed(lines[k]);
        // A request line gives only the verb; status lines and blank lines are skipped below.
        if (isRequestLine(line)) {
            taken.method = std::string(line.substr(0, line.find(' ')));
            continue;
        }
        if (line.empty() || line.starts_with("HTTP/"))
            continue;
        // "Name:" with its value on the next line, as some views copy it.
        if (line.back() == ':' && isTokenName(line.substr(0, line.size() - 1)) &&
            k + 1 < lines.size() && !isHeaderLine(trimmed(lines[k + 1]))) {
            takeHeader(taken, line.substr(0, line.size() - 1), trimmed(lines[++k]));
            continue;
        }
        takeHeaderLine(taken, line);
    }
}

// A cookie with a control character other than tab (a NUL from a $'\x00', a stray escape)
// cannot be sent: refused when it is read, before any request, named by its code only.
bool refuseControlCharacter(std::string_view cookie, Error& error) {
    // The detail holds only the code, such as 0x00, never the cookie text.
    for (const char c : cookie) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            error.kind = ErrorKind::CookieControlCharacter;
            error.detail = code;
            return true;
        }
    }
    return false;
}

} // namespace

bool looksLikeCopiedRequest(std::string_view text) {
    const std::string_view first = firstLine(text);
    if (first.empty())
        return false;
    // The curl test needs a blank after the word. PowerShell markers count anywhere in the text,
    // while the remaining tests look only at the first line.
    if (startsWithIgnoringCase(first, "curl ") || startsWithIgnoringCase(first, "curl.exe ") ||
        first.starts_with("fetch(") || first.starts_with("await fetch("))
        return true;
    if (containsIgnoringCase(text, "Invoke-WebRequest") ||
        containsIgnoringCase(text, "Microsoft.PowerShell.Commands.WebRequestSession"))
        return true;
    // A bare cookie like "BDUSS=a:b" fails the header test because '=' is no token character.
    return isRequestLine(first) || isHeaderLine(first);
}

std::optional<AccountText> readAccountText(std::string_view text, Error& error) {
    // The error is reset so that a successful read leaves no earlier detail behind.
    error = {};
    text = trimmed(text);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    AccountText result;
    if (text.empty()) {
        error.kind = ErrorKind::NoAccount;
        return std::nullopt;
    }
    if (!looksLikeCopiedRequest(text)) {
        // Not a request, so the whole text is read as one cookie line.
        result.account.cookie = cookieLine(text);
        if (result.account.cookie.empty()) {
            error.kind = ErrorKind::NoAccount;
            return std::nullopt;
        }
        if (refuseControlCharacter(result.account.cookie, error))
            return std::nullopt;
        return result;
    }

    Taken taken;
    std::optional<ErrorKind> problem;
    const std::string_view first = firstLine(text);
    // Also matches "curl.exe".
    if (startsWithIgnoringCase(first, "curl")) {
        // The caret marks of a cmd copy decide the form; anything else is read as a bash command
        // line.
        const bool cmd = text.find("^\"") != std::string_view::npos || first.ends_with('^') ||
                         text.find("^\n") != std::string_view::npos ||
                         text.find("^\r\n") != std::string_view::npos;
        result.kind = cmd ? AccountTextKind::CurlCmd : AccountTextKind::CurlBash;
        std::vector<std::string> words;
        if (!(cmd ? cmdWords(text, words) : bashWords(text, words)))
            problem = ErrorKind::RequestUnreadable;
        else
            problem = readCurl(words, taken, error.detail);
    } else if (first.starts_with("fetch(") || first.starts_with("await fetch(")) {
        result.kind = AccountTextKind::Fetch;
        problem = readFetch(text, taken);
    } else if (containsIgnoringCase(text, "Invoke-WebRequest") ||
               containsIgnoringCase(text, "WebRequestSession")) {
        result.kind = AccountTextKind::PowerShell;
        problem = readPowerShell(text, taken);
    } else {
        // Any other text that passed looksLikeCopiedRequest is a raw header block, and this reader
        // never fails.
        result.kind = AccountTextKind::HeaderBlock;
        readHeaderBlock(text, taken);
    }
    if (problem) {
        error.kind = *problem;
        return std::nullopt;
    }

    // Counts every taken line, including skipped ones, so the reported place is 1-based among the
    // lines taken.
    int position = 0;
    for (const std::string& line : taken.headers) {
        ++position;
        const std::size_t colon = line.find(':', line.starts_with(':') ? 1 : 0);
        const std::string name = line.substr(0, colon);
        // Pseudo headers and framing headers are dropped without an error.
        if (name.starts_with(':') || isFramingHeaderName(name))
            continue;
        if (const HeaderLineProblem lineProblem = headerLineProblem(line);
            lineProblem != HeaderLineProblem::None) {
            // Named by its place only: a line that is no header may be a piece of the cookie
            // or of a cipher text.
            error = headerLineError(lineProblem, static_cast<std::size_t>(position));
            return std::nullopt;
        }
        result.account.headers.push_back(line);
    }
    // Cut after each line is checked, so a later line of a name replaces an earlier one.
    result.account.headers = lastOfEachName(result.account.headers);
    result.account.method = methodOf(taken.method);
    std::string joined;
    // Parts are joined in the order found: -b a=1 and then "Cookie: b=2" give "a=1; b=2".
    for (const std::string& part : taken.cookieParts)
        joined += (joined.empty() ? "" : "; ") + part;
    result.account.cookie = cookieLine(joined);
    // A copied request without a cookie gets its own error, distinct from NoAccount.
    if (result.account.cookie.empty()) {
        error.kind = ErrorKind::RequestWithoutCookie;
        return std::nullopt;
    }
    if (refuseControlCharacter(result.account.cookie, error))
        return std::nullopt;
    return result;
}

namespace {

// Calls `visit(name, value)` for each "name=value" part of a cookie line, trimmed, until it
// returns true.
template <typename Visit>
void visitCookieParts(std::string_view cookie, Visit visit) {
    std::size_t start = 0;
    // A trailing ';' adds no visit, since start then reaches the size. ";;" visits an empty name,
    // and a part without '=' gives its whole text as the name with an empty value.
    while (start < cookie.size()) {
        std::size_t end = cookie.find(';', start);
        if (end == std::string_view::npos)
            end = cookie.size();
        const std::string_view part = trimmed(cookie.substr(start, end - start));
        const std::size_t equals = part.find('=');
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
        if (visit(trimmed(part.substr(0, equals)), trimmed(value)))
            return;
        start = end + 1;
    }
}

} // namespace

std::string accountSummary(const Account& account) {
    std::string name;
    // Takes the first part's name, replaced by BDUSS when that part appears, where the walk stops.
    visitCookieParts(account.cookie, [&](std::string_view partName, std::string_view) {
        if (name.empty() || partName == "BDUSS")
            name = partName;
        return partName == "BDUSS";
    });
    // Shows a name only, followed by a fixed marker in place of the value.
    std::string summary = name.empty() ? std::string("（没有cookie）") : name + "=\xE2\x80\xA6";
    if (!account.headers.empty())
        summary += " + " + std::to_string(account.headers.size()) + " 个请求头";
    return summary;
}

std::string accountLabel(const Account& account) {
    if (account.cookie.empty())
        return {};
    std::string label;
    // Labels by the BDUSS value alone when it is present and not empty, so other cookie parts can
    // change without the label changing. Otherwise the whole cookie line is labelled.
    visitCookieParts(account.cookie, [&](std::string_view name, std::string_view value) {
        if (name != "BDUSS" || value.empty())
            return false;
        label = secretLabel(std::string(value));
        return true;
    });
    return label.empty() ? secretLabel(account.cookie) : label;
}

std::optional<std::vector<AccountEntry>> readAccountFile(std::string_view text, Error& error) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<AccountEntry> entries;
    // Error lines are 1-based counts of lines in the text after any BOM.
    const std::vector<std::string_view> lines = linesOf(text);
    std::size_t k = 0;
    error = {};
    while (k < lines.size()) {
        if (trimmed(lines[k]).empty()) {
            ++k;
            continue;
        }
        // A block: up to the next blank line.
        const std::size_t first = k;
        while (k < lines.size() && !trimmed(lines[k]).empty())
            ++k;
        std::size_t start = first;
        // Only leading '#' lines are dropped. A '#' line later in a copied request stays in the
        // text given to readAccountText.
        while (start < k && trimmed(lines[start]).starts_with('#'))
            ++start;
        // A block made only of comments adds nothing.
        if (start == k)
            continue;
        std::string block;
        for (std::size_t n = start; n < k; ++n)
            block += std::string(lines[n]) + "\n";
        if (looksLikeCopiedRequest(block)) {
            const auto read = readAccountText(block, error);
            if (!read) {
                // The error points at the block's first line that is not a comment.
                error.line = static_cast<int>(start) + 1;
                return std::nullopt;
            }
            entries.push_back({read->account, static_cast<int>(start) + 1});
            continue;
        }
        for (std::size_t n = start; n < k; ++n) {
            const std::string_view line = trimmed(lines[n]);
            if (line.starts_with('#'))
                continue;
            // A copied request may only start a block, not follow cookie lines in one.
            if (looksLikeCopiedRequest(line) || startsWithIgnoringCase(line, "curl") ||
                line.find("fetch(") != std::string_view::npos) {
                // A copied request must begin a block of its own.
                error.kind = ErrorKind::RequestNotSeparated;
                error.line = static_cast<int>(n) + 1;
                return std::nullopt;
            }
            Account account{cookieLine(line), {}};
            if (refuseControlCharacter(account.cookie, error)) {
                error.line = static_cast<int>(n) + 1;
                return std::nullopt;
            }
            entries.push_back({std::move(account), static_cast<int>(n) + 1});
        }
    }
    // A file with no cookie lines at all counts as having no account.
    if (entries.empty()) {
        error.kind = ErrorKind::NoAccount;
        return std::nullopt;
    }
    return entries;
}

std::vector<std::string> mergedHeaders(const std::vector<std::string>& account,
                                       const std::vector<std::string>& extra) {
    // Names are compared in lower case. Account lines whose name appears in extra are dropped, and
    // extra lines follow in their own order, duplicates included: account ["Referer: a", "X-A: 1"]
    // with extra ["referer: b"] gives ["X-A: 1", "referer: b"].
    std::unordered_set<std::string> extraNames;
    for (const std::string& line : extra)
        extraNames.insert(lowerName(line));
    std::vector<std::string> merged;
    merged.reserve(account.size() + extra.size());
    for (const std::string& line : account)
        if (!extraNames.contains(lowerName(line)))
            merged.push_back(line);
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

} // namespace corvanta
