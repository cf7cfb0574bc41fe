#pragma once

// The figures of a generalRatio entry of the service's index answer, shared by the readers
// of single- and several-keyword answers.

#include "query/QueryTask.h"

#include <nlohmann/json.hpp>

namespace corvanta {

// The outcome of one generalRatio entry: its three averages (avg of all, pc and wise) and
// its six trend figures (yoy and qoq of each), each a whole number as the service sent it.
// A series or an average the entry lacks, or a figure that is not a whole number, makes
// the outcome a failure whose reason names the series: a missing figure is never shown
// as 0. A trend figure the entry lacks stays empty.
QueryOutcome outcomeOfRatioEntry(const nlohmann::json& entry);

// The part of an answer's reading that every request of the service shares: the exchange,
// the HTTP status, the bounded parse and the service's status. Ok (with no figures) for
// status 0, with the parsed answer in `json`; the failure otherwise.
QueryOutcome readAnswerStatus(const WebExchange& exchange, const std::string& answer,
                              nlohmann::json& json);

} // namespace corvanta
