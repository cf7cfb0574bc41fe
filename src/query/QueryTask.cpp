/*
 * Turns one keyword into an index request, and that request's answer into the keyword's row.
 * fetchFromService fills a WebExchange through prepareServiceExchange, lets beforeSend hold or
 * cancel the request, sends it, and counts what went out. readIndexAnswer runs readAnswerStatus,
 * which checks the transport failure, the response headers, the HTTP code, the JSON shape and then
 * the service status, in that order. outcomeOfRatioEntry then reads the three series of the first
 * generalRatio entry. Every failure passes through failedOutcome, so the value cells hold the
 * status's mark rather than figures.
 */
#include "query/QueryTask.h"

#include "query/AnswerFigures.h"
#include "query/AnswerJson.h"
#include "query/FailureReason.h"
#include "query/QueryText.h"
#include "web/WebFetch.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace corvanta {

namespace {

// The HTTP status code at the start of "200 OK"; 0 when there is none.
int statusCodeOf(const std::string& statusText) {
    // Exactly three leading digits are needed. "200 OK" gives 200, "20" and "2x0" give 0, and
    // "2000" gives 200, because only three characters are read.
    int code = 0;
    std::size_t i = 0;
    for (; i < statusText.size() && i < 3 && statusText[i] >= '0' && statusText[i] <= '9'; ++i)
        code = code * 10 + (statusText[i] - '0');
    return i == 3 ? code : 0;
}

// The error of a status that is not 0, with the service's message of the answer:
// "message" or "msg", as a short text (0 is none).
Error statusError(const nlohmann::json& status, const nlohmann::json& answer) {
    // 10002 and 10018 get kinds of their own so front ends can word them; every other non-zero
    // status is ServiceStatus.
    Error error{status == 10002                         ? ErrorKind::StatusNotIndexed
                : status == kServiceWantsBrowserRequest ? ErrorKind::StatusWantsBrowser
                                                        : ErrorKind::ServiceStatus,
                {},
                {}};
    ValueForm form = ValueForm::Text;
    // The status as the service sent it: a huge unsigned number stays that number.
    error.subject = serviceText(status, form);
    // "message" is tried before "msg", and an integer 0 counts as no message. So
    // {"message":0,"msg":"x"} gives the detail "x"; with neither key, detail stays empty.
    for (const char* key : {"message", "msg"}) {
        auto it = answer.find(key);
        if (it == answer.end())
            continue;
        if (it->is_number_integer() && it->get<long long>() == 0)
            continue;
        error.detail = serviceText(*it, error.form);
        break;
    }
    return error;
}

// Only the first entry is read; a single keyword's answer is not matched by name.
const nlohmann::json* firstRatioEntry(const nlohmann::json& answer) {
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object())
        return nullptr;
    const auto ratios = data->find("generalRatio");
    if (ratios == data->end() || !ratios->is_array() || ratios->empty())
        return nullptr;
    return &ratios->front();
}

// Every answer-reading failure has the status Failed. The series goes into subject and the figure
// into detail.
QueryOutcome failedAnswer(ErrorKind kind, std::string series = {}, std::string figure = {}) {
    return failedOutcome(QueryStatus::Failed,
                         keptReason(Error{kind, std::move(series), std::move(figure)}));
}

} // namespace

QueryOutcome outcomeOfRatioEntry(const nlohmann::json& entry) {
    static constexpr const char* kSeries[3] = {"all", "pc", "wise"};
    std::string averages[3];
    QueryOutcome outcome;
    // The series all, pc and wise fill averages[0], [1] and [2], which become overall, pc and
    // mobile.
    for (int s = 0; s < 3; ++s) {
        const char* series = kSeries[s];
        const auto part = entry.is_object() ? entry.find(series) : entry.end();
        // An entry that is not an object fails as a missing "all" series.
        if (!entry.is_object() || part == entry.end() || !part->is_object())
            return failedAnswer(ErrorKind::AnswerSeriesMissing, series);
        const auto avg = part->find("avg");
        if (avg == part->end() || avg->is_null())
            return failedAnswer(ErrorKind::AnswerAverageMissing, series);
        const auto whole = wholeNumberText(*avg);
        if (!whole)
            return failedAnswer(ErrorKind::AnswerAverageNotWhole, series);
        averages[s] = *whole;
        int f = 0;
        for (const char* figure : {"yoy", "qoq"}) {
            // The cell index is s*2+f. For example, pc's qoq (s=1, f=1) lands at 3, matching the
            // order overall yoy, overall qoq, pc yoy, pc qoq, and so on.
            std::string& cell = outcome.trends[static_cast<std::size_t>(s * 2 + f++)];
            const auto value = part->find(figure);
            // A missing or null trend leaves its cell empty and is not a failure. A missing or
            // null average, by contrast, fails the query.
            if (value == part->end() || value->is_null())
                continue;
            const auto trend = wholeNumberText(*value);
            if (!trend)
                return failedAnswer(ErrorKind::AnswerFigureNotWhole, series, figure);
            cell = *trend;
        }
    }
    // Values are set only after all three series pass. Any earlier return builds a fresh failed
    // outcome, so no partly filled trends escape.
    outcome.status = QueryStatus::Ok;
    outcome.overall = averages[0];
    outcome.pc = averages[1];
    outcome.mobile = averages[2];
    return outcome;
}

const char* statusMark(QueryStatus status) {
    switch (status) {
    case QueryStatus::Ok:
        return "";
    case QueryStatus::CookieRefused:
        return "cookie无效";
    case QueryStatus::RequestBlocked:
        return "请求受限";
    case QueryStatus::Failed:
        return "失败";
    case QueryStatus::NotQueried:
        return "未查询";
    case QueryStatus::NotIndexed:
        return "未收录";
    }
    // Reached only for a value outside the listed enumerators.
    return "失败";
}

QueryOutcome failedOutcome(QueryStatus status, std::string reason) {
    QueryOutcome outcome;
    outcome.status = status;
    // The same mark goes into all three averages and all six trends, so no cell can be read as a
    // figure.
    outcome.pc = outcome.mobile = outcome.overall = statusMark(status);
    outcome.trends.fill(statusMark(status));
    outcome.reason = std::move(reason);
    return outcome;
}

QueryOutcome readAnswerStatus(const WebExchange& exchange, const std::string& answer,
                              nlohmann::json& json) {
    // A failed exchange says why, and leaves the response headers untouched (empty).
    if (exchange.failure != TransportFailure::None) {
        // Only a cancel becomes NotQueried; every other transport failure is Failed.
        const QueryStatus status = exchange.failure == TransportFailure::Cancelled
                                       ? QueryStatus::NotQueried
                                       : QueryStatus::Failed;
        return failedOutcome(status, keptReason(transportError(exchange.failure)));
    }
    // No transport failure but no headers either means the exchange ended without any response.
    if (exchange.responseHeaders.empty())
        return failedAnswer(ErrorKind::NoResponse);
    const int code = statusCodeOf(exchange.statusText);
    // An unreadable status line gives code 0, so it also fails here, as an HTTP error.
    if (code < 200 || code > 299) {
        // The status line is the server's text: kept as a service text is, one short line.
        ValueForm form = ValueForm::Text;
        return failedOutcome(
            QueryStatus::Failed,
            keptReason(Error{ErrorKind::HttpStatus,
                             {},
                             serviceText(nlohmann::json(exchange.statusText), form)}));
    }

    ErrorKind problem = ErrorKind::None;
    // json is written only after parsing succeeds. On any earlier return the caller's json stays
    // as it was.
    std::optional<nlohmann::json> parsed = parseServiceAnswer(answer, problem);
    if (!parsed)
        return failedAnswer(problem);
    json = std::move(*parsed);
    if (!json.is_object())
        return failedAnswer(ErrorKind::AnswerNotIndexJson);
    const auto statusField = json.find("status");
    if (statusField == json.end() || !statusField->is_number_integer())
        return failedAnswer(ErrorKind::AnswerNoStatusField);
    const nlohmann::json status = *statusField;
    const auto marked = [&](QueryStatus kind) {
        QueryOutcome failed = failedOutcome(kind, keptReason(statusError(status, json)));
        // A status beyond long long is none the program knows; it keeps its text in the reason.
        failed.serviceStatus =
            status.is_number_unsigned() &&
                    status.get<unsigned long long>() >
                        static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                ? 0
                : status.get<long long>();
        return failed;
    };
    if (status == 10000)
        return marked(QueryStatus::CookieRefused);
    if (status == 10001)
        return marked(QueryStatus::RequestBlocked);
    if (status == 10002)
        return marked(QueryStatus::NotIndexed);
    // Any other non-zero status fails. Status 0 returns Ok with empty values, for the caller to
    // fill from the JSON.
    if (status != 0)
        return marked(QueryStatus::Failed);
    QueryOutcome outcome;
    outcome.status = QueryStatus::Ok;
    return outcome;
}

QueryOutcome readIndexAnswer(const WebExchange& exchange, const std::string& answer) {
    const AnswerReadingTurn turn(answer.size());
    nlohmann::json json;
    if (QueryOutcome head = readAnswerStatus(exchange, answer, json); !head.ok())
        return head;
    const nlohmann::json* entry = firstRatioEntry(json);
    if (entry == nullptr)
        return failedAnswer(ErrorKind::AnswerNoRatios);
    return outcomeOfRatioEntry(*entry);
}

std::optional<long long> answerStatus(const WebExchange& exchange, const std::string& answer) {
    const int code = statusCodeOf(exchange.statusText);
    // A failed exchange leaves the headers empty, so it yields nothing here too.
    if (exchange.responseHeaders.empty() || code < 200 || code > 299)
        return std::nullopt;
    const AnswerReadingTurn turn(answer.size());
    ErrorKind problem = ErrorKind::None;
    const std::optional<nlohmann::json> json = parseServiceAnswer(answer, problem);
    if (!json || !json->is_object())
        return std::nullopt;
    const auto status = json->find("status");
    // Unlike readAnswerStatus, which records 0 for a status above long long's range, this returns
    // nothing for such a status. Negative statuses are returned as they are.
    if (status == json->end() || !status->is_number_integer() ||
        (status->is_number_unsigned() && status->get<std::uint64_t>() > 0x7FFFFFFFFFFFFFFFull))
        return std::nullopt;
    return status->get<long long>();
}

bool prepareServiceExchange(const QueryRequest& request, const std::string& url,
                            WebExchange& exchange, ServiceCall call) {
    // Both front ends refuse such headers and cookies, naming them, before a run starts; a
    // request that still holds one fails as the exchange fails on header lines it cannot
    // send, before anything is sent and without a word of the line (it may be a secret).
    const bool unsendable =
        std::any_of(request.form.headers.begin(), request.form.headers.end(),
                    [](const std::string& line) {
                        return headerLineProblem(line) != HeaderLineProblem::None;
                    }) ||
        request.cookie.find('\0') != std::string::npos;
    if (unsendable) {
        // The method and other fields are left unset; the BadHeaders failure alone reports the
        // problem.
        exchange.failure = TransportFailure::BadHeaders;
        exchange.statusText.clear();
        return false;
    }
    const bool list = request.form.wordForm == WordForm::List;
    constexpr int kGet = 0, kPost = 1;
    // Lookup is always GET. An Index request is POST in the plain form. In the list form it
    // follows the form's method: GET unless that says Post.
    if (call == ServiceCall::Lookup)
        exchange.method = kGet;
    else if (!list)
        exchange.method = kPost;
    else
        exchange.method = request.form.method == RequestMethod::Post ? kPost : kGet;
    exchange.url = url;
    exchange.extraHeaders = headerBlock(request.form.headers);
    if (list) {
        exchange.defaultHeaders = HeaderDefaults::Browser;
        // A Referer is added only when the request's own headers lack one. It is joined with CRLF,
        // and no leading CRLF is added when there are no other headers.
        if (!hasHeaderLine(exchange.extraHeaders, "Referer"))
            exchange.extraHeaders += (exchange.extraHeaders.empty() ? "" : "\r\n") +
                                     std::string("Referer: ") + indexPageReferer(request.base);
    }
    exchange.sendCookies = cookieLine(request.cookie);
    exchange.cancel = request.cancel;
    exchange.timeoutSeconds = request.timeoutSeconds;
    exchange.deadlineSeconds = request.deadlineSeconds;
    exchange.proxyAddress = request.proxy;
    exchange.maxBodyBytes = kOwnRequestMaxBodyBytes;
    exchange.keepResponseBytes = false;
    return true;
}

std::string fetchFromService(const QueryRequest& request, const std::string& url,
                             WebExchange& exchange, ServiceCall call) {
    // An empty body is returned with exchange.failure already set, so readAnswerStatus reports the
    // reason.
    if (!prepareServiceExchange(request, url, exchange, call))
        return {};
    // A refusal from beforeSend is recorded as Cancelled, which readAnswerStatus turns into
    // NotQueried. Nothing is sent, and nothing is added to sent.
    if (request.beforeSend && !request.beforeSend()) {
        exchange.failure = TransportFailure::Cancelled;
        exchange.statusText.clear();
        return {};
    }
    // The program's own requests keep each worker's connection to the service.
    std::string body = webFetchKeepingConnection(exchange);
    if (request.sent)
        *request.sent += exchange.requestsSent;
    return body;
}

QueryOutcome queryKeyword(const QueryRequest& request) {
    WebExchange exchange;
    // The keyword goes in as a one-item list, so the answer's first generalRatio entry is its own.
    const std::string answer = fetchFromService(
        request, indexRequestUrl(request.base, {request.keyword}, request.period, request.form),
        exchange);
    return readIndexAnswer(exchange, answer);
}

} // namespace corvanta
