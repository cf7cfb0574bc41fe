/*
 * Fetches daily figures of one or more keywords for a date window. One index request returns each
 * keyword's encoded series and a uniqid, a second request trades the uniqid for a key, and the
 * key's character mapping turns each series into comma-separated figures, which become one
 * SeriesDay per day of the window. seriesWindows cuts a longer range into windows that each fit
 * one request, and fetchSeriesWindow is the one-keyword form of fetchSeriesWindows. Any step that
 * cannot vouch for its numbers (missing entry, undecodable series, wrong day count) gives a
 * failure with a kept reason instead of partial figures.
 */
#include "query/DailySeries.h"

#include "query/AnswerFigures.h"
#include "query/AnswerJson.h"
#include "query/FailureReason.h"
#include "util/Utf8.h"
#include "web/WebFetch.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace corvanta {

namespace {

// The UTF-8 characters of a text; nothing when it is not well-formed UTF-8 (overlong forms,
// surrogates and values beyond U+10FFFF included).
std::optional<std::vector<std::string_view>> characters(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < text.size()) {
        // A length of 0 marks a malformed sequence, and the whole text is refused rather than
        // decoded in part.
        const std::size_t length = utf8::sequenceLength(text, i);
        if (length == 0)
            return std::nullopt;
        result.push_back(text.substr(i, length));
        i += length;
    }
    return result;
}

// A non-object, a missing field and a non-string field all read as empty, so callers cannot tell
// them from an empty string.
std::string stringField(const nlohmann::json& object, const char* name) {
    if (!object.is_object())
        return {};
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

SeriesOutcome failure(QueryStatus status, std::string reason) {
    SeriesOutcome outcome;
    outcome.status = status;
    outcome.reason = std::move(reason);
    return outcome;
}

// A failure of what the answers held: `series` the series concerned, `detail` more.
SeriesOutcome failedSeries(ErrorKind kind, std::string series = {}, std::string detail = {},
                           int asked = 0) {
    return failure(QueryStatus::Failed,
                   keptReason(Error{kind, std::move(series), std::move(detail), asked}));
}

// Letters, digits, "-", "_" and "." pass unchanged; every other byte becomes %XX in upper-case
// hex, so "a b" becomes "a%20b".
std::string percentEncodeUniqid(std::string_view uniqid) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : uniqid) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '_' || byte == '.') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// The key of an answer's uniqid from one key address; the failure's kept reason otherwise.
std::optional<std::string> fetchKey(const QueryRequest& request, const std::string& path,
                                    const std::string& uniqid, std::string& why) {
    WebExchange exchange;
    const std::string answer =
        fetchFromService(request, request.base + path + "?uniqid=" + percentEncodeUniqid(uniqid),
                         exchange, ServiceCall::Lookup);
    // The turn is declared before json, so the parsed answer is destroyed while the turn is still
    // held.
    const AnswerReadingTurn turn(answer.size());
    nlohmann::json json;
    const QueryOutcome read = readAnswerStatus(exchange, answer, json);
    if (!read.ok()) {
        why = read.reason;
        return std::nullopt;
    }
    const auto data = json.find("data");
    // The key must be a JSON string; any other kind of "data" fails as KeyAnswerNoData.
    if (data == json.end() || !data->is_string()) {
        why = keptReason(ErrorKind::KeyAnswerNoData);
        return std::nullopt;
    }
    return data->get<std::string>();
}

} // namespace

std::optional<std::string> decodeSeriesData(std::string_view key, std::string_view data) {
    const auto keyCharacters = characters(key);
    const auto dataCharacters = characters(data);
    if (!keyCharacters || !dataCharacters || keyCharacters->empty() ||
        keyCharacters->size() % 2 != 0)
        return std::nullopt;
    // For example, key "abcd1234" gives n = 4 and maps a→1, b→2, c→3, d→4, so data "dab" decodes
    // to "412".
    const std::size_t n = keyCharacters->size() / 2;
    // A true key maps one to one: a character twice in either half would decode two figures
    // alike or one two ways, and the numbers would be wrong without a sign.
    std::map<std::string_view, std::string_view> image;
    std::set<std::string_view> images;
    for (std::size_t i = 0; i < n; ++i) {
        // emplace fails on a repeated character in the first half and insert on a repeated image
        // in the second: "aa12" and "ab11" are both refused.
        if (!image.emplace((*keyCharacters)[i], (*keyCharacters)[n + i]).second ||
            !images.insert((*keyCharacters)[n + i]).second)
            return std::nullopt;
    }
    std::string decoded;
    for (const std::string_view c : *dataCharacters) {
        const auto found = image.find(c);
        // A data character outside the key's first half refuses the whole series; nothing is
        // decoded in part.
        if (found == image.end())
            return std::nullopt;
        decoded += found->second;
    }
    return decoded;
}

std::optional<std::vector<std::optional<long long>>> splitFigures(std::string_view text) {
    std::vector<std::optional<long long>> figures;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        if (piece.empty()) {
            figures.push_back(std::nullopt);
        } else {
            // At most 15 digits keeps a value below 10^15, well inside long long; no sign is
            // accepted, so a negative figure is refused.
            if (piece.size() > 15)
                return std::nullopt;
            long long value = 0;
            for (const char c : piece) {
                if (c < '0' || c > '9')
                    return std::nullopt;
                value = value * 10 + (c - '0');
            }
            figures.push_back(value);
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return figures;
}

std::vector<std::pair<std::chrono::sys_days, std::chrono::sys_days>>
seriesWindows(std::chrono::sys_days from, std::chrono::sys_days to) {
    std::vector<std::pair<std::chrono::sys_days, std::chrono::sys_days>> windows;
    // Windows are inclusive, hence the "- 1": 650 days from day 0 give [0,299], [300,599] and
    // [600,649]; from after to gives no window.
    for (auto start = from; start <= to;) {
        auto end = start + std::chrono::days{kMaxSeriesWindowDays - 1};
        if (end > to)
            end = to;
        windows.emplace_back(start, end);
        start = end + std::chrono::days{1};
    }
    return windows;
}

SeriesOutcome fetchSeriesWindow(const QueryRequest& request, std::chrono::sys_days from,
                                std::chrono::sys_days to) {
    // front() always exists: with one keyword the final loop yields one outcome, and each early
    // return yields at least one.
    return fetchSeriesWindows(request, {request.keyword}, from, to).front();
}

std::vector<SeriesOutcome> fetchSeriesWindows(const QueryRequest& request,
                                              const std::vector<std::string>& keywords,
                                              std::chrono::sys_days from,
                                              std::chrono::sys_days to) {
    const auto everyKeyword = [&](SeriesOutcome outcome) {
        // The max with 1 keeps an early failure visible when the keyword list is empty.
        return std::vector<SeriesOutcome>(std::max<std::size_t>(keywords.size(), 1), outcome);
    };
    QueryRequest windowRequest = request;
    // Only the form's shape and dates change; base, cookie, headers and the rest of the request
    // are kept.
    windowRequest.form.wordForm = WordForm::List;
    windowRequest.form.startDate = dateText(from);
    windowRequest.form.endDate = dateText(to);
    WebExchange exchange;
    const std::string answer = fetchFromService(
        windowRequest, indexRequestUrl(request.base, keywords, request.period, windowRequest.form),
        exchange);
    const AnswerReadingTurn turn(answer.size());
    nlohmann::json json;
    const QueryOutcome read = readAnswerStatus(exchange, answer, json);
    if (!read.ok()) {
        SeriesOutcome failed = failure(read.status, read.reason);
        failed.serviceStatus = read.serviceStatus;
        return everyKeyword(failed);
    }

    // A static null stands in when "data" is absent, so the reference stays valid and the reads
    // below give empty results.
    static const nlohmann::json kNone;
    const auto dataField = json.find("data");
    const nlohmann::json& data = dataField != json.end() ? *dataField : kNone;
    const std::string uniqid = stringField(data, "uniqid");
    const nlohmann::json* indexes = nullptr;
    if (data.is_object())
        if (const auto found = data.find("userIndexes"); found != data.end() && found->is_array())
            indexes = &*found;
    // Each keyword's entry, by the keyword it names (a lone entry of a lone keyword whatever
    // it names).
    const auto entryOf = [&](const std::string& keyword) -> const nlohmann::json* {
        if (!indexes)
            return nullptr;
        // The first matching entry wins; because entryKeyword is empty for a non-object, a match
        // that is not an object can only come from an empty keyword, and it gives no entry.
        for (const nlohmann::json& candidate : *indexes)
            if (entryKeyword(candidate) == keyword)
                return candidate.is_object() ? &candidate : nullptr;
        if (keywords.size() == 1 && indexes->size() == 1 && indexes->front().is_object())
            return &indexes->front();
        return nullptr;
    };
    // When no keyword has an entry, all fail together and no key is requested; otherwise a keyword
    // without one fails alone in decodeEntry.
    bool anyEntry = false;
    for (const std::string& keyword : keywords)
        anyEntry = anyEntry || entryOf(keyword) != nullptr;
    if (!anyEntry)
        return everyKeyword(failedSeries(ErrorKind::SeriesKeywordMissing));
    if (uniqid.empty())
        return everyKeyword(failedSeries(ErrorKind::SeriesNoUniqid));

    // One key decodes every keyword of the answer; it is asked as the page asks it, with the
    // index request's headers.
    std::string why, older;
    auto key = fetchKey(windowRequest, "/Interface/api/ptbk", uniqid, why);
    // The older address is tried when the newer one fails or sends an empty key. If it does no
    // better, key keeps the newer result, so an empty newer key with a failed older one ends as
    // KeyEmpty.
    if (!key || key->empty()) {
        if (auto old = fetchKey(windowRequest, "/Interface/ptbk", uniqid, older);
            old && !old->empty())
            key = old;
    }
    if (!key)
        return everyKeyword(failedSeries(ErrorKind::KeyUnavailable, older, why));
    if (key->empty())
        return everyKeyword(failedSeries(ErrorKind::KeyEmpty));

    // The window is inclusive: from equal to to is one day.
    const int days = static_cast<int>((to - from).count()) + 1;
    const auto decodeEntry = [&](const nlohmann::json* entry) -> SeriesOutcome {
        if (!entry)
            return failedSeries(ErrorKind::SeriesKeywordMissing);
        std::vector<std::optional<long long>> figures[3];
        const char* const names[3] = {"all", "pc", "wise"};
        for (int s = 0; s < 3; ++s) {
            const auto part = entry->find(names[s]);
            if (part == entry->end() || !part->is_object())
                return failedSeries(ErrorKind::SeriesMissing, names[s]);
            // An absent or non-string data field reads as empty, which decodes to "" and splits
            // into one empty piece: one day without data, so it passes only for a one-day window.
            const std::string encoded = stringField(*part, "data");
            const auto decoded = decodeSeriesData(*key, encoded);
            if (!decoded)
                return failedSeries(ErrorKind::SeriesUndecodable, names[s]);
            auto split = splitFigures(*decoded);
            if (!split)
                return failedSeries(ErrorKind::SeriesNotNumbers, names[s]);
            // The count must equal the window exactly: a 300-day window with 299 figures fails
            // with detail "299" and 300 asked.
            if (static_cast<int>(split->size()) != days)
                return failedSeries(ErrorKind::SeriesWrongDays, names[s],
                                    std::to_string(split->size()), days);
            figures[s] = std::move(*split);
        }
        SeriesOutcome outcome;
        outcome.status = QueryStatus::Ok;
        // Day d takes the d-th figure of all, pc and wise as overall, pc and mobile, dated from +
        // d.
        for (int d = 0; d < days; ++d) {
            const auto i = static_cast<std::size_t>(d);
            outcome.days.push_back(SeriesDay{from + std::chrono::days{d}, figures[0][i],
                                             figures[1][i], figures[2][i]});
        }
        return outcome;
    };
    std::vector<SeriesOutcome> outcomes;
    for (const std::string& keyword : keywords)
        outcomes.push_back(decodeEntry(entryOf(keyword)));
    return outcomes;
}

} // namespace corvanta
