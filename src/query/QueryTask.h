#pragma once

// One keyword's query: the request to the index service and what its answer means for the
// keyword's row. Safe on any number of threads at once.

#include "query/IndexService.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

struct WebExchange;

// How a query ended. Every kind but Ok puts its mark into the three value cells, so a
// failure is never shown as a result.
enum class QueryStatus {
    Ok,             // the service answered with status 0
    CookieRefused,  // status 10000: the cookie is not (or no longer) logged in
    RequestBlocked, // status 10001: the account is limited for now
    Failed,         // no answer, a time-out, an HTTP error, another status, not the JSON
    NotQueried,     // the request was cancelled before it got an answer
    NotIndexed,     // status 10002 for a single keyword, or listed by checkWordsExists:
                    // the service does not index the keyword (asking again does not help)
};
inline constexpr int kQueryStatusCount = 6;

// The mark a failed query leaves in the value cells: "cookie无效", "请求受限", "失败",
// "未查询", "未收录"; empty for Ok.
const char* statusMark(QueryStatus status);

struct QueryOutcome {
    QueryStatus status = QueryStatus::Failed;
    // The averages as the service sent them, each a whole number (a series the answer does
    // not hold fails the query). The status's mark when the query failed.
    std::string pc, mobile, overall;
    // The answer's year-on-year and period-on-period changes (yoy, qoq) in the order
    // overall yoy, overall qoq, PC yoy, PC qoq, mobile yoy, mobile qoq, as the service wrote
    // them; empty for a figure the answer does not hold; the mark when the query failed.
    std::array<std::string, 6> trends;
    // Why the query failed, as the row keeps it: a kept code the same in every language
    // ("712 no-answer", "status 10001 (request block)", "answer missing-average pc"; see
    // query/FailureReason.h), which front ends render in their words.
    std::string reason;
    // The status number of the service's JSON answer when it was not 0 (10000, 10018, ...);
    // 0 when the answer was a success or held no status.
    long long serviceStatus = 0;

    bool ok() const { return status == QueryStatus::Ok; }
};

struct QueryRequest {
    std::string base; // the service's base address
    std::string keyword;
    Period period = Period::Days7;
    std::string cookie; // as typed; line breaks are joined into one Cookie line
    RequestForm form;   // the defaults send today's request
    const std::atomic<bool>* cancel = nullptr;
    int timeoutSeconds = 0;  // per phase; below 1: the exchange's default (30 s)
    int deadlineSeconds = 0; // the whole request; below 1: the exchange's default (2 min)
    std::string proxy;       // see WebExchange::proxyAddress
    // Asked before each request goes out (a series window sends an index request and then
    // key requests): the run's pacing waits there. False: the request is not sent and counts
    // as cancelled.
    std::function<bool()> beforeSend;
    // Counts the requests that went out to the service (WebExchange::requestsSent); none:
    // not counted.
    std::atomic<std::int64_t>* sent = nullptr;
};

// The status with which the service says that it wants the request the way the site's own
// page sends it (headers the page computes, such as Cipher-Text). Asking again as before
// never helps.
inline constexpr long long kServiceWantsBrowserRequest = 10018;

// Sends the keyword's index request and reads its answer (the request's form decides its
// shape: see fetchFromService).
QueryOutcome queryKeyword(const QueryRequest& request);

// What a finished exchange means: the outcome of its body text `answer`.
QueryOutcome readIndexAnswer(const WebExchange& exchange, const std::string& answer);

// The service's status of a finished exchange: the integer "status" of the JSON object of
// a 2xx answer, read by value; nothing when there is none.
std::optional<long long> answerStatus(const WebExchange& exchange, const std::string& answer);

// What a request of the service asks for, which with the request's form decides its verb.
enum class ServiceCall {
    Index,  // the index request: POST in the plain form; in the list form the form's method
            // (a pasted request's verb), GET unless that says POST
    Lookup, // a key or the check of indexed words: GET
};

// Fills in the exchange of a request of the service at `url`: its verb (never with a body),
// the request's cookie, extra headers, cancel flag, time-outs and proxy. In the list form the
// request goes out as the site's page sends it: the browser's default lines (see
// HeaderDefaults::Browser) and the page as Referer (indexPageReferer), each only where the
// request's own headers have no line of that name; the plain form keeps the program's
// classic lines. False, with the exchange's failure BadHeaders, when a header line or the
// cookie cannot be sent.
bool prepareServiceExchange(const QueryRequest& request, const std::string& url,
                            WebExchange& exchange, ServiceCall call);

// Sends a request of the index service, prepared by prepareServiceExchange, on the thread's
// kept connection, and returns the body. A header line that cannot be sent fails the
// exchange before anything is sent.
std::string fetchFromService(const QueryRequest& request, const std::string& url,
                             WebExchange& exchange, ServiceCall call = ServiceCall::Index);

// An outcome of a failure: the status's mark in every value cell, with the reason.
QueryOutcome failedOutcome(QueryStatus status, std::string reason);

} // namespace corvanta
