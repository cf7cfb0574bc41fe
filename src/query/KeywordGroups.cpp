/*
 * Queries several keywords with one request in the list form, and asks the service which words it
 * does not index. queryKeywords sends one list-form index request through fetchFromService and
 * hands the body to readKeywordListAnswer. That function reads the shared status with
 * readAnswerStatus, then matches each keyword to its own generalRatio entry. If the group's answer
 * is NotIndexed, each keyword is asked again through queryKeyword. checkWords sends a Lookup
 * request to the URL from checkWordsUrl, reads the same status, and then collects the names in the
 * result list.
 */
#include "query/KeywordGroups.h"

#include "query/AnswerFigures.h"
#include "query/AnswerJson.h"
#include "query/FailureReason.h"
#include "query/QueryText.h"
#include "web/WebFetch.h"

#include <nlohmann/json.hpp>

namespace corvanta {

std::vector<QueryOutcome> readKeywordListAnswer(const WebExchange& exchange,
                                                const std::string& answer,
                                                const std::vector<std::string>& keywords) {
    const AnswerReadingTurn turn(answer.size());
    nlohmann::json json;
    const QueryOutcome whole = readAnswerStatus(exchange, answer, json);
    // A failed status applies to the whole request, so every keyword gets a copy of it. For
    // example, three keywords with status 10000 give three CookieRefused outcomes, and the result
    // still has one outcome per keyword.
    if (!whole.ok())
        return std::vector<QueryOutcome>(keywords.size(), whole);

    std::vector<QueryOutcome> outcomes;
    // ratios stays null when "data" is not an object or "generalRatio" is not a list. Each keyword
    // then fails alone with AnswerKeywordMissing, instead of the whole request failing.
    const nlohmann::json* ratios = nullptr;
    if (const auto data = json.find("data"); data != json.end() && data->is_object())
        if (const auto found = data->find("generalRatio");
            found != data->end() && found->is_array())
            ratios = &*found;
    for (const std::string& keyword : keywords) {
        const nlohmann::json* match = nullptr;
        if (ratios)
            for (const nlohmann::json& entry : *ratios)
                if (entryKeyword(entry) == keyword) {
                    match = &entry;
                    break;
                }
        // A lone keyword's lone entry is its own, however the service spelled the name.
        if (!match && ratios && keywords.size() == 1 && ratios->size() == 1)
            match = &ratios->front();
        // A keyword with no entry fails with Failed; the other keywords keep their figures.
        outcomes.push_back(match ? outcomeOfRatioEntry(*match)
                                 : failedOutcome(QueryStatus::Failed,
                                                 keptReason(ErrorKind::AnswerKeywordMissing)));
    }
    return outcomes;
}

std::vector<QueryOutcome> queryKeywords(const QueryRequest& request,
                                        const std::vector<std::string>& keywords) {
    // One keyword, or the plain form, means one queryKeyword request per keyword. An empty list
    // gives an empty result.
    if (keywords.size() <= 1 || request.form.wordForm != WordForm::List) {
        std::vector<QueryOutcome> outcomes;
        for (const std::string& keyword : keywords) {
            QueryRequest single = request;
            single.keyword = keyword;
            outcomes.push_back(queryKeyword(single));
        }
        return outcomes;
    }
    WebExchange exchange;
    const std::string answer = fetchFromService(
        request, indexRequestUrl(request.base, keywords, request.period, request.form), exchange);
    std::vector<QueryOutcome> outcomes = readKeywordListAnswer(exchange, answer, keywords);
    // front() always exists here: this branch has two or more keywords, and there is one outcome
    // per keyword. Only a whole-request failure copies one outcome to every keyword, so the first
    // outcome is NotIndexed only when the group as a whole got 10002. Any other outcome is
    // returned as it is.
    if (outcomes.front().status != QueryStatus::NotIndexed)
        return outcomes;
    // 10002 for the group: find out which keyword it was, one request each.
    outcomes.clear();
    // The retry costs one more request per keyword. For example, four keywords make five requests
    // in all.
    for (const std::string& keyword : keywords) {
        QueryRequest single = request;
        single.keyword = keyword;
        outcomes.push_back(queryKeyword(single));
    }
    return outcomes;
}

std::string checkWordsUrl(std::string_view base, const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words)
        joined += (joined.empty() ? "" : ",") + word;
    return std::string(base) +
           "/api/AddWordApi/checkWordsExists?word=" + percentEncodeUtf8(joined, false, true);
}

WordCheck checkWords(const QueryRequest& request, const std::vector<std::string>& words) {
    WordCheck check;
    WebExchange exchange;
    // Lookup makes this a GET, whatever method the request's form names.
    const std::string answer = fetchFromService(request, checkWordsUrl(request.base, words),
                                                exchange, ServiceCall::Lookup);
    // The failures read as an index answer's: the same statuses, marks and reasons.
    const AnswerReadingTurn turn(answer.size());
    nlohmann::json json;
    const QueryOutcome outcome = readAnswerStatus(exchange, answer, json);
    if (!outcome.ok()) {
        // A 10002 here concerns the check request itself, not any one word. It is reported as
        // Failed, so that NotIndexed is not taken to mean that a keyword is not indexed.
        check.status =
            outcome.status == QueryStatus::NotIndexed ? QueryStatus::Failed : outcome.status;
        check.reason = outcome.reason;
        return check;
    }
    const auto data = json.find("data");
    const nlohmann::json* result = nullptr;
    if (data != json.end() && data->is_object())
        if (const auto found = data->find("result"); found != data->end() && found->is_array())
            result = &*found;
    if (!result) {
        // The status keeps its Failed default and ok stays false.
        check.reason = keptReason(ErrorKind::AnswerNoResultList);
        return check;
    }
    // Entries that are not objects, or that have no string "name", or whose name is empty, are
    // skipped. The set drops duplicate names.
    for (const nlohmann::json& entry : *result) {
        std::string name;
        if (entry.is_object())
            if (const auto found = entry.find("name"); found != entry.end() && found->is_string())
                name = found->get<std::string>();
        if (!name.empty())
            check.notIndexed.insert(name);
    }
    // An empty result list still counts as success: every word is indexed.
    check.ok = true;
    check.status = QueryStatus::Ok;
    return check;
}

} // namespace corvanta
