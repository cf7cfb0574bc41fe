// The service's answers as the query reads them: whatever the bytes, the reading ends (no
// crash, no recursion however deep the nesting), an outcome that succeeded holds whole
// numbers only, a failure holds its mark in every value cell, and no reason carries a line
// break or the list's delimiter; every reason is a kept code that reads back as itself. The first
// byte picks the reader: the single keyword's, the keyword group's, or the daily series' decoding.
#include "FuzzCheck.h"
#include "query/AnswerJson.h"
#include "query/DailySeries.h"
#include "query/FailureReason.h"
#include "query/KeywordGroups.h"
#include "query/QueryTask.h"
#include "util/Utf8.h"
#include "web/WebFetch.h"

#include <string>

namespace {

using namespace corvanta;

bool isWhole(const std::string& text) {
    std::size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

void checkOutcome(const QueryOutcome& outcome) {
    FUZZ_CHECK(utf8::isValid(outcome.reason));
    FUZZ_CHECK(outcome.reason.find_first_of("\r\n|") == std::string::npos);
    if (outcome.ok()) {
        FUZZ_CHECK(outcome.reason.empty());
        FUZZ_CHECK(isWhole(outcome.pc) && isWhole(outcome.mobile) && isWhole(outcome.overall));
        for (const std::string& trend : outcome.trends)
            FUZZ_CHECK(trend.empty() || isWhole(trend));
    } else {
        const std::string mark = statusMark(outcome.status);
        FUZZ_CHECK(!outcome.reason.empty());
        FUZZ_CHECK(keptReason(reasonError(outcome.reason)) == outcome.reason);
        FUZZ_CHECK(outcome.pc == mark && outcome.mobile == mark && outcome.overall == mark);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    WebExchange exchange;
    exchange.statusText = "200 OK";
    exchange.responseHeaders = "HTTP/1.1 200 OK\r\n\r\n";
    switch (data[0] % 3) {
    case 0:
        checkOutcome(readIndexAnswer(exchange, answer));
        break;
    case 1: {
        const auto outcomes = readKeywordListAnswer(exchange, answer, {"a", "b", "c"});
        FUZZ_CHECK(outcomes.size() == 3);
        for (const QueryOutcome& outcome : outcomes)
            checkOutcome(outcome);
        break;
    }
    default: {
        // The key and the data of a series, split at the first NUL.
        const std::size_t split = answer.find('\0');
        const std::string key = answer.substr(0, split);
        const std::string series = split == std::string::npos ? "" : answer.substr(split + 1);
        if (const auto decoded = decodeSeriesData(key, series)) {
            FUZZ_CHECK(utf8::isValid(*decoded));
            if (const auto figures = splitFigures(*decoded)) {
                FUZZ_CHECK(!figures->empty());
                for (const auto& figure : *figures)
                    FUZZ_CHECK(!figure || *figure >= 0);
            }
        }
        // The bounded parse itself: depth and value budget hold whatever the text.
        ErrorKind problem = ErrorKind::None;
        const auto json = parseServiceAnswer(answer, problem);
        FUZZ_CHECK(json.has_value() == (problem == ErrorKind::None));
        break;
    }
    }
    return 0;
}
