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
    int code = 0;
    std::size_t i = 0;
    for (; i < statusText.size() && i < 3 && statusText[i] >= '0' && statusText[i] <= '9'; ++i)
        code = code * 10 + (statusText[i] - '0');
    return i == 3 ? code : 0;
}

// The service's message of an answer: "message" or "msg", as a short text; 0 is none.
std::string serviceMessage(const nlohmann::json& answer) {
    for (const char* key : {"message", "msg"}) {
        auto it = answer.find(key);
        if (it == answer.end())
            continue;
        if (it->is_number_integer() && it->get<long long>() == 0)
            continue;
        return serviceText(*it);
    }
    return {};
}

// The status as the service sent it: a huge unsigned number stays that number.
std::string statusText(const nlohmann::json& status) {
    return serviceText(status);
}

std::string statusReason(const nlohmann::json& status, const nlohmann::json& answer) {
    std::string reason = "服务返回 status " + statusText(status);
    if (const std::string message = serviceMessage(answer); !message.empty())
        reason += "（" + message + "）";
    if (status == 10002)
        reason += "：服务不收录这个关键词";
    if (status == kServiceWantsBrowserRequest)
        reason += "：服务要求浏览器发出的那种请求（带 Cipher-Text 等网页算出的请求头）。"
                  "请在浏览器开发者工具的网络面板里找到指数接口的请求，复制为 cURL，"
                  "粘贴到cookie框（批量模式：放进 --cookie-file 文件）";
    return reason;
}

const nlohmann::json* firstRatioEntry(const nlohmann::json& answer) {
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object())
        return nullptr;
    const auto ratios = data->find("generalRatio");
    if (ratios == data->end() || !ratios->is_array() || ratios->empty())
        return nullptr;
    return &ratios->front();
}

const char* seriesName(const char* series) {
    const std::string_view s = series;
    return s == "all" ? "all（整体）" : s == "pc" ? "pc（PC端）" : "wise（移动端）";
}

} // namespace

QueryOutcome outcomeOfRatioEntry(const nlohmann::json& entry) {
    static constexpr const char* kSeries[3] = {"all", "pc", "wise"};
    std::string averages[3];
    QueryOutcome outcome;
    for (int s = 0; s < 3; ++s) {
        const char* series = kSeries[s];
        const auto part = entry.is_object() ? entry.find(series) : entry.end();
        if (!entry.is_object() || part == entry.end() || !part->is_object())
            return failedOutcome(QueryStatus::Failed,
                                 std::string("服务的回答里没有 ") + seriesName(series) + " 的数据");
        const auto avg = part->find("avg");
        if (avg == part->end() || avg->is_null())
            return failedOutcome(QueryStatus::Failed, std::string("服务的回答里没有 ") +
                                                          seriesName(series) + " 的平均值");
        const auto whole = wholeNumberText(*avg);
        if (!whole)
            return failedOutcome(QueryStatus::Failed, std::string("服务的回答里 ") +
                                                          seriesName(series) + " 的平均值不是整数");
        averages[s] = *whole;
        int f = 0;
        for (const char* figure : {"yoy", "qoq"}) {
            std::string& cell = outcome.trends[static_cast<std::size_t>(s * 2 + f++)];
            const auto value = part->find(figure);
            if (value == part->end() || value->is_null())
                continue;
            const auto trend = wholeNumberText(*value);
            if (!trend)
                return failedOutcome(QueryStatus::Failed, std::string("服务的回答里 ") +
                                                              seriesName(series) + " 的 " + figure +
                                                              " 不是整数");
            cell = *trend;
        }
    }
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
    return "失败";
}

QueryOutcome failedOutcome(QueryStatus status, std::string reason) {
    QueryOutcome outcome;
    outcome.status = status;
    outcome.pc = outcome.mobile = outcome.overall = statusMark(status);
    outcome.trends.fill(statusMark(status));
    outcome.reason = std::move(reason);
    return outcome;
}

QueryOutcome readAnswerStatus(const WebExchange& exchange, const std::string& answer,
                              nlohmann::json& json) {
    // A failed exchange says why, and leaves the response headers untouched (empty).
    if (exchange.failure != TransportFailure::None) {
        const QueryStatus status = exchange.failure == TransportFailure::Cancelled
                                       ? QueryStatus::NotQueried
                                       : QueryStatus::Failed;
        return failedOutcome(status, keptReason(transportError(exchange.failure)));
    }
    if (exchange.responseHeaders.empty())
        return failedOutcome(QueryStatus::Failed, "请求失败");
    const int code = statusCodeOf(exchange.statusText);
    if (code < 200 || code > 299)
        return failedOutcome(QueryStatus::Failed, "服务器回答 HTTP " + exchange.statusText);

    std::string problem;
    std::optional<nlohmann::json> parsed = parseServiceAnswer(answer, problem);
    if (!parsed)
        return failedOutcome(QueryStatus::Failed, problem);
    json = std::move(*parsed);
    if (!json.is_object())
        return failedOutcome(QueryStatus::Failed, "服务器的回答不是指数接口的JSON");
    const auto statusField = json.find("status");
    if (statusField == json.end() || !statusField->is_number_integer())
        return failedOutcome(QueryStatus::Failed, "服务器的回答没有status");
    const nlohmann::json status = *statusField;
    const auto marked = [&](QueryStatus kind) {
        QueryOutcome failed = failedOutcome(kind, statusReason(status, json));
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
        return failedOutcome(QueryStatus::Failed, "服务的回答里没有 generalRatio 数据");
    return outcomeOfRatioEntry(*entry);
}

std::optional<long long> answerStatus(const WebExchange& exchange, const std::string& answer) {
    const int code = statusCodeOf(exchange.statusText);
    if (exchange.responseHeaders.empty() || code < 200 || code > 299)
        return std::nullopt;
    const AnswerReadingTurn turn(answer.size());
    std::string problem;
    const std::optional<nlohmann::json> json = parseServiceAnswer(answer, problem);
    if (!json || !json->is_object())
        return std::nullopt;
    const auto status = json->find("status");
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
        exchange.failure = TransportFailure::BadHeaders;
        exchange.statusText.clear();
        return false;
    }
    const bool list = request.form.wordForm == WordForm::List;
    constexpr int kGet = 0, kPost = 1;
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
    if (!prepareServiceExchange(request, url, exchange, call))
        return {};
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
    const std::string answer = fetchFromService(
        request, indexRequestUrl(request.base, {request.keyword}, request.period, request.form),
        exchange);
    return readIndexAnswer(exchange, answer);
}

} // namespace corvanta
