/*
 * Builds the fake index service's answer bodies as JSON, HTML or percent-encoded text. All figures
 * come from FNV-1a hashes of the keyword, day count, date and region, so each input always yields
 * the same numbers. expectedAverages and indexAnswerJson both read bit fields of the same keyword
 * hash, so the yoy and qoq values that indexAnswerJson prints are the ones expectedAverages
 * returns. listAnswerJson adds per-day figures from dailyFigure and substitutes their characters
 * using a key from seriesKey. Error bodies, charset-declaring pages and percent-encoding are
 * separate helpers with no shared state.
 */
#include "IndexAnswers.h"

#include <chrono>
#include <cstdio>
#include <iconv.h>

namespace corvanta::fake {

// Each byte is first XORed into the hash and then multiplied by the 64-bit FNV prime, which is the
// FNV-1a order. Passing one call's result as the seed of the next hashes the two texts as if they
// were joined.
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed) {
    std::uint64_t h = seed;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

namespace {

// The day count is hashed as "|days" on top of the keyword's hash. The area suffix is added only
// when area is nonzero, so area 0 and the default give the same hash.
std::uint64_t keywordHash(std::string_view keyword, int days, int area = 0) {
    const std::uint64_t h = fnv1a("|" + std::to_string(days), fnv1a(keyword));
    return area == 0 ? h : fnv1a("|area" + std::to_string(area), h);
}

// The result is the bits from shift upward, modulo 201, less 100, so it always lies in -100..100.
// For example, (h >> shift) = 450 gives 450 % 201 = 48, and 48 - 100 = -52.
int signedPercent(std::uint64_t h, int shift) {
    return static_cast<int>((h >> shift) % 201) - 100;
}

} // namespace

// Sixteen bytes hold a four-digit year, two two-digit fields, two dashes and the terminator.
std::string dateText(std::chrono::sys_days day) {
    std::chrono::year_month_day ymd{day};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

namespace {

// Gives exactly sixteen lower-case hex digits, zero-padded; the seventeenth byte of the buffer is
// the terminator.
std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace

// A single hash is split into separate fields, so the figures for one keyword, day count and area
// never change from one call to the next.
Averages FakeIndexService::expectedAverages(std::string_view keyword, int days, int area) {
    std::uint64_t h = keywordHash(keyword, days, area);
    Averages a;
    // pc takes the low part of the hash (0..19999) and wise takes the quotient's part (0..29999),
    // so all lies in 0..49998. For example, h = 45000 gives pc 5000, wise 2 and all 5002.
    a.pc = static_cast<long long>(h % 20000);
    a.wise = static_cast<long long>((h / 20000) % 30000);
    a.all = a.pc + a.wise;
    // The yoy and qoq shifts go up in steps of 8. indexAnswerJson relies on this by reading qoq at
    // each series' yoy shift plus 8.
    a.allYoy = signedPercent(h, 8);
    a.allQoq = signedPercent(h, 16);
    a.pcYoy = signedPercent(h, 24);
    a.pcQoq = signedPercent(h, 32);
    a.wiseYoy = signedPercent(h, 40);
    a.wiseQoq = signedPercent(h, 48);
    return a;
}

// The hash covers the date text, the series name and the area, but not the day count. Daily
// figures therefore do not add up to expectedAverages.
std::optional<long long> FakeIndexService::dailyFigure(std::string_view keyword,
                                                       std::string_view date, Series series,
                                                       int area) {
    const char* name = series == Series::All ? "all" : series == Series::Pc ? "pc" : "wise";
    const std::uint64_t h =
        fnv1a("|" + std::string(date) + "|" + name + "|" + std::to_string(area), fnv1a(keyword));
    // About one date in nine has no figure, which leaves an empty slot between commas in the list
    // form.
    if (h % 9 == 0)
        return std::nullopt;
    return static_cast<long long>((h >> 8) % 50000);
}

// Uses no missing series and area 0, the defaults of indexAnswerJson.
std::string FakeIndexService::successBody(std::string_view keyword, int days) {
    return indexAnswerJson(keyword, days);
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

// The generalRatio figures come from expectedAverages. The userIndexes data field is only the
// keyword hash XORed with the series' shift, shown in hex, and holds no daily figures.
std::string indexAnswerJson(std::string_view keyword, int days, std::optional<Series> missing,
                            int area) {
    const Averages a = FakeIndexService::expectedAverages(keyword, days, area);
    const std::uint64_t h = keywordHash(keyword, days, area);
    const std::string word = "[{\"name\":" + jsonString(keyword) + ",\"wordType\":1}]";

    const auto end = std::chrono::sys_days{std::chrono::year{2024} / 6 / 30};
    // The span covers days calendar days and ends on the fixed end day. For example, days = 30
    // starts 29 days before it, and days of 0 or less give a single day.
    const auto start = end - std::chrono::days{days > 0 ? days - 1 : 0};
    const std::string span =
        "\"startDate\":\"" + dateText(start) + "\",\"endDate\":\"" + dateText(end) + "\"";

    struct Part {
        Series series;
        const char* name;
        long long avg;
        int shift;
    };
    // The shifts 8, 24 and 40 match the yoy shifts that expectedAverages uses for all, pc and
    // wise.
    const Part parts[] = {{Series::All, "all", a.all, 8},
                          {Series::Pc, "pc", a.pc, 24},
                          {Series::Wise, "wise", a.wise, 40}};

    // The per-day series also carry "all"/"pc"/"wise" objects, but without an avg.
    std::string user = "{\"word\":" + word;
    std::string ratio = "{\"word\":" + word;
    for (const Part& p : parts) {
        // A missing series is left out of both userIndexes and generalRatio, so the two arrays
        // stay aligned.
        if (missing && *missing == p.series)
            continue;
        user += ",\"" + std::string(p.name) + "\":{" + span + ",\"data\":\"" +
                hex(h ^ static_cast<std::uint64_t>(p.shift)) + "\"}";
        ratio += ",\"" + std::string(p.name) + "\":{\"avg\":" + std::to_string(p.avg) +
                 ",\"yoy\":" + std::to_string(signedPercent(h, p.shift)) +
                 ",\"qoq\":" + std::to_string(signedPercent(h, p.shift + 8)) + "}";
    }
    user += ",\"type\":\"day\"}";
    ratio += "}";

    // uniqid is 32 hex digits made from the hash and its complement. logid is the hash modulo
    // 100000000, so both stay fixed for a given keyword, day count and area.
    return "{\"status\":0,\"data\":{\"userIndexes\":[" + user + "],\"generalRatio\":[" + ratio +
           "],\"uniqid\":\"" + hex(h) + hex(~h) + "\"},\"logid\":" + std::to_string(h % 100000000) +
           ",\"message\":0}";
}

// Any status that is not listed, 10002 included, gets the message "bad request".
std::string errorAnswerJson(int status) {
    const char* message = status == 10000   ? "not login"
                          : status == 10001 ? "request block"
                          : status == 10018 ? "abnormal access"
                                            : "bad request";
    return "{\"status\":" + std::to_string(status) + ",\"data\":\"\",\"message\":\"" + message +
           "\"}";
}

// Both strings go through a Fisher–Yates shuffle driven by a 64-bit linear congruential generator
// seeded from the serial. The result is 22 characters: eleven shuffled pool characters followed by
// the shuffled digits and comma.
std::string seriesKey(std::uint64_t serial) {
    // Images: the ten digits and the comma, in an order of this key's own.
    std::string plain = "0123456789,";
    std::string pool = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-%";
    std::uint64_t h = fnv1a("key" + std::to_string(serial));
    // The generator draws from the high bits, above bit 33, because the low bits of a power-of-two
    // linear congruential generator repeat over short periods.
    const auto next = [&h](std::size_t bound) {
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((h >> 33) % bound);
    };
    // Swapping position i-1 with a random index below i gives each order of the string.
    for (std::size_t i = plain.size(); i > 1; --i)
        std::swap(plain[i - 1], plain[next(i)]);
    for (std::size_t i = pool.size(); i > 1; --i)
        std::swap(pool[i - 1], pool[next(i)]);
    return pool.substr(0, plain.size()) + plain;
}

namespace {

// Each character of text is looked up in the second half of key and replaced by the character n
// places earlier. Characters not in the second half are kept, and if nothing is found at all the
// text comes back unchanged.
std::string encoded(const std::string& text, const std::string& key) {
    const std::size_t n = key.size() / 2;
    std::string out;
    for (const char c : text) {
        // The search starts at n, so a character that also appears in the first half still maps
        // through its position in the second half.
        const std::size_t at = key.find(c, n);
        out += at == std::string::npos ? c : key[at - n];
    }
    return out;
}

std::optional<std::chrono::sys_days> dayOf(const std::string& text) {
    int y = 0;
    unsigned m = 0, d = 0;
    // Widths cap the fields at four, two and two digits. Text after the day is not checked.
    if (std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3)
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                          std::chrono::day{d}};
    // Rejects dates that do not exist, such as a 30th of February, as well as a month or day of 0.
    if (!ymd.ok())
        return std::nullopt;
    return std::chrono::sys_days{ymd};
}

} // namespace

// When either date does not parse, every series gets an empty data string, but the averages are
// still written.
std::string listAnswerJson(const std::vector<std::string>& keywords, int days, int area,
                           const std::string& from, const std::string& to,
                           const std::string& uniqid, const std::string& key, int droppedDays,
                           std::optional<Series> missing) {
    // Unlike indexAnswerJson, the dates come from the caller. The averages still follow days, so
    // the span and the averages can differ.
    const auto start = dayOf(from);
    const auto end = dayOf(to);
    std::string users, ratios;
    for (const std::string& keyword : keywords) {
        const Averages a = FakeIndexService::expectedAverages(keyword, days, area);
        const std::string word = "[{\"name\":" + jsonString(keyword) + ",\"wordType\":1}]";
        const std::string span = "\"startDate\":\"" + from + "\",\"endDate\":\"" + to + "\"";
        struct Part {
            Series series;
            const char* name;
            long long avg;
            int yoy, qoq;
        };
        const Part parts[] = {{Series::All, "all", a.all, a.allYoy, a.allQoq},
                              {Series::Pc, "pc", a.pc, a.pcYoy, a.pcQoq},
                              {Series::Wise, "wise", a.wise, a.wiseYoy, a.wiseQoq}};
        std::string user = "{\"word\":" + word;
        std::string ratio = "{\"word\":" + word;
        for (const Part& p : parts) {
            if (missing == p.series)
                continue;
            std::string figures;
            if (start && end) {
                int index = 0;
                // kept is the number of days from start to end inclusive, less droppedDays. For
                // example, a seven-day range with droppedDays 2 writes five figures, and a kept of
                // zero or less writes none.
                const int kept = static_cast<int>((*end - *start).count()) + 1 - droppedDays;
                for (auto day = *start; day <= *end && index < kept;
                     day += std::chrono::days{1}, ++index) {
                    if (index > 0)
                        figures += ',';
                    // Commas are written by position even when a figure is missing, so every day
                    // keeps its slot.
                    if (const auto v =
                            FakeIndexService::dailyFigure(keyword, dateText(day), p.series, area))
                        figures += std::to_string(*v);
                }
            }
            user += ",\"" + std::string(p.name) + "\":{" + span + ",\"data\":\"" +
                    encoded(figures, key) + "\"}";
            ratio += ",\"" + std::string(p.name) + "\":{\"avg\":" + std::to_string(p.avg) +
                     ",\"yoy\":" + std::to_string(p.yoy) + ",\"qoq\":" + std::to_string(p.qoq) +
                     "}";
        }
        // The comma is added only after the first keyword, so the arrays never begin with a comma.
        users += (users.empty() ? "" : ",") + user + ",\"type\":\"day\"}";
        ratios += (ratios.empty() ? "" : ",") + ratio + "}";
    }
    // logid is always 1 here, and uniqid is passed through from the caller.
    return "{\"status\":0,\"data\":{\"userIndexes\":[" + users + "],\"generalRatio\":[" + ratios +
           "],\"uniqid\":\"" + uniqid + "\"},\"logid\":1,\"message\":0}";
}

namespace {

// Converts UTF-8 text into charset with iconv; nullopt when the charset is unknown or
// the text cannot be represented.
std::optional<std::string> encodeTo(const std::string& charset, const std::string& text) {
    // iconv_open returns (iconv_t)-1 when it does not know the charset.
    iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string in = text;
    // Four output bytes per input byte, plus 16, are allotted. A conversion that needs more space
    // fails with input left over and gives nullopt.
    std::string out(text.size() * 4 + 16, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // An unconvertible character, or input left unconverted, yields nullopt rather than a partial
    // string.
    if (rc == static_cast<std::size_t>(-1) || inLeft != 0)
        return std::nullopt;
    // outLeft counts the unused tail of the buffer, which is trimmed away.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

std::string metaCharsetPage(const std::string& charset, const std::string& text) {
    // When the conversion fails, the UTF-8 text is sent as it is under the declared charset.
    const std::string encoded = encodeTo(charset, text).value_or(text);
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset +
           "\"><title>index</title></head><body>" + encoded + "</body></html>";
}

// Every byte is escaped, even letters and digits. For example, the bytes "a/" become %61%2F.
std::string percentEncodeAll(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace corvanta::fake
