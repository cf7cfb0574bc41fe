/*
 * Builds the index service's request addresses and checks the parts a caller supplies: service
 * bases, header lines and dates. Period values map to day counts, and RequestForm decides whether
 * a request carries a day count or a start and end date. Header lines are checked by
 * headerLineProblem; headerBlock only joins them and checks nothing itself. Dates are read by
 * parseDate and written by dateText in the same YYYY-MM-DD layout, and lastServiceDay gives the
 * latest day by the service's clock.
 */
#include "query/IndexService.h"

#include "query/QueryText.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace corvanta {

// Any value outside the three enumerators gives 7.
int periodDays(Period period) {
    switch (period) {
    case Period::Days7:
        return 7;
    case Period::Days30:
        return 30;
    case Period::Days365:
        return 365;
    }
    return 7;
}

bool periodFromIndex(int index, Period& period) {
    if (index < 0 || index > 2)
        return false;
    // The cast relies on Period's enumerators being 0, 1 and 2 in list order.
    period = static_cast<Period>(index);
    return true;
}

std::string normalizedServiceBase(std::string_view text) {
    std::string base(text);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string_view rest;
    if (base.starts_with("http://"))
        rest = std::string_view(base).substr(7);
    else if (base.starts_with("https://"))
        rest = std::string_view(base).substr(8);
    else
        return {};
    if (rest.empty() || rest.front() == '/' || rest.find_first_of("?#/ \t\r\n") != rest.npos)
        return {};
    return base;
}

bool sendsCookieInClear(std::string_view base) {
    if (!base.starts_with("http://"))
        return false;
    // Takes the authority up to the first "/", then drops any user part up to the last "@".
    std::string_view host = base.substr(7);
    host = host.substr(0, host.find('/'));
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (host.starts_with("[")) {
        // Bracketed IPv6: only [::1] counts as this computer. Without a "]", find gives npos, npos
        // + 1 wraps to 0, and the host becomes empty and counts as remote.
        host = host.substr(0, host.find(']') + 1);
        return host != "[::1]";
    }
    // Drops the port, then lowercases ASCII letters so "LocalHost" matches.
    host = host.substr(0, host.find(':'));
    std::string lower(host);
    for (char& c : lower)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "localhost" || lower.ends_with(".localhost"))
        return false;
    // 127.x.y.z, written as four numbers.
    if (lower.starts_with("127.") && std::count(lower.begin(), lower.end(), '.') == 3 &&
        lower.find_first_not_of("0123456789.") == std::string::npos)
        return false;
    return true;
}

std::string indexRequestUrl(std::string_view base, std::string_view keyword, Period period) {
    return std::string(base) +
           "/api/SearchApi/index?word=" + percentEncodeUtf8(keyword, false, true) +
           "&area=0&days=" + std::to_string(periodDays(period));
}

std::string indexPageReferer(std::string_view base) {
    return std::string(base) + "/v2/main/index.html";
}

int RequestForm::daysAsked(Period period) const {
    // The date range wins only when both dates parse and run forward. It counts both ends, so the
    // first to the thirty-first of a month gives 30 + 1 = 31. Otherwise a positive `days` is used,
    // else the period's days.
    if (hasDates()) {
        const auto from = parseDate(startDate);
        const auto to = parseDate(endDate);
        if (from && to && *from <= *to)
            return static_cast<int>((*to - *from).count()) + 1;
    }
    return days > 0 ? days : periodDays(period);
}

std::string keywordListJson(const std::vector<std::string>& keywords) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& keyword : keywords)
        list.push_back(nlohmann::json::array({{{"name", keyword}, {"wordType", 1}}}));
    // Compact output with non-ASCII left as UTF-8. Invalid UTF-8 in a keyword is replaced with
    // U+FFFD instead of throwing.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string indexRequestUrl(std::string_view base, const std::vector<std::string>& keywords,
                            Period period, const RequestForm& form) {
    // The plain form encodes every byte, as it always has; the list form keeps letters,
    // digits, "-" and "." as they are, as a browser does.
    std::string word;
    // The plain form sends only the first keyword, and an empty list leaves the word parameter
    // empty.
    if (form.wordForm == WordForm::List)
        word = percentEncodeUtf8(keywordListJson(keywords), true, true);
    else if (!keywords.empty())
        word = percentEncodeUtf8(keywords.front(), false, true);
    std::string url = std::string(base) + "/api/SearchApi/index?word=" + word +
                      "&area=" + std::to_string(form.area);
    // The dates go into the address as they are given, without parsing or encoding. daysAsked, by
    // contrast, counts them only when they parse.
    if (form.hasDates())
        url += "&startDate=" + form.startDate + "&endDate=" + form.endDate;
    else
        url += "&days=" + std::to_string(form.days > 0 ? form.days : periodDays(period));
    return url;
}

bool isFramingHeaderName(std::string_view name) {
    static constexpr std::string_view kNames[] = {"host",
                                                  "content-length",
                                                  "transfer-encoding",
                                                  "connection",
                                                  "accept-encoding",
                                                  "upgrade",
                                                  "keep-alive",
                                                  "te",
                                                  "trailer",
                                                  "expect",
                                                  "if-none-match",
                                                  "if-modified-since"};
    // ASCII lowercasing only. Any name beginning with "proxy-" counts, whatever follows it.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower.starts_with("proxy-"))
        return true;
    for (const std::string_view known : kNames)
        if (lower == known)
            return true;
    return false;
}

namespace {

bool isTokenName(std::string_view name) {
    // The token characters of HTTP field names are ASCII letters, digits and these marks; any byte
    // of 128 or above is refused.
    static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
    if (name.empty())
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool token = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z') ||
                           kTokenMarks.find(c) != std::string_view::npos;
        if (!token)
            return false;
    }
    return true;
}

} // namespace

HeaderLineProblem headerLineProblem(std::string_view line) {
    // The sized view keeps the NUL in the set, where a plain literal would end at it. The checks
    // run in this order, so a line with a break reports LineBreak whatever else is wrong.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return HeaderLineProblem::LineBreak;
    // The name is everything before the first colon, untrimmed, so "X-Id : 1" has a space in its
    // name and is BadName. The value is not checked.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return HeaderLineProblem::NotNameValue;
    if (colon == 0)
        return HeaderLineProblem::NoName;
    if (!isTokenName(line.substr(0, colon)))
        return HeaderLineProblem::BadName;
    if (isFramingHeaderName(line.substr(0, colon)))
        return HeaderLineProblem::FramingName;
    return HeaderLineProblem::None;
}

std::string headerBlock(const std::vector<std::string>& headers) {
    std::string block;
    for (const std::string& line : headers) {
        // CR LF goes only between lines, none after the last; an empty list gives an empty block.
        if (!block.empty())
            block += "\r\n";
        block += line;
    }
    return block;
}

std::optional<std::chrono::sys_days> parseDate(std::string_view text) {
    // Exact layout first; then each digit is checked and accumulated. year_month_day::ok refuses
    // days that do not exist, such as month 13 or the thirtieth of February.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < lengths[i]; ++k) {
            const char c = text[starts[i] + k];
            if (c < '0' || c > '9')
                return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const std::chrono::year_month_day day{std::chrono::year{parts[0]},
                                          std::chrono::month{static_cast<unsigned>(parts[1])},
                                          std::chrono::day{static_cast<unsigned>(parts[2])}};
    if (!day.ok())
        return std::nullopt;
    return std::chrono::sys_days{day};
}

std::string dateText(std::chrono::sys_days day) {
    // Written digit by digit: a run of 100,000 rows asks for a date several times a row.
    const std::chrono::year_month_day ymd{day};
    const int year = static_cast<int>(ymd.year());
    // Years outside 0 to 9999 do not fit the four digit places, so they go through snprintf.
    if (year < 0 || year > 9999) {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", year,
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        return buffer;
    }
    const auto month = static_cast<unsigned>(ymd.month());
    const auto dayOfMonth = static_cast<unsigned>(ymd.day());
    // Fills a fixed template. Month and day are always below 100, so two places each suffice.
    std::string text = "0000-00-00";
    text[0] = static_cast<char>('0' + year / 1000);
    text[1] = static_cast<char>('0' + year / 100 % 10);
    text[2] = static_cast<char>('0' + year / 10 % 10);
    text[3] = static_cast<char>('0' + year % 10);
    text[5] = static_cast<char>('0' + month / 10);
    text[6] = static_cast<char>('0' + month % 10);
    text[8] = static_cast<char>('0' + dayOfMonth / 10);
    text[9] = static_cast<char>('0' + dayOfMonth % 10);
    return text;
}

std::chrono::sys_days lastServiceDay() {
    // Adding eight hours to UTC and flooring to whole days gives the date at UTC+8; one day back
    // is the last day with figures.
    const auto now = std::chrono::system_clock::now() + std::chrono::hours(8);
    return std::chrono::floor<std::chrono::days>(now) - std::chrono::days(1);
}

} // namespace corvanta
