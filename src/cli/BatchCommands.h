#pragma once

// The batch mode's commands over the core engine.

#include "cli/QueryArguments.h"
#include "cli/RunSummary.h"

#include <memory>
#include <string>

namespace corvanta::cli {

// The process's exit codes.
enum ExitCode : int {
    ExitAllSucceeded = 0,
    ExitSomeFailed = 1,      // some rows failed; a cookie that is not accepted
    ExitBadInput = 2,        // bad usage or input, found before any request
    ExitNotWritten = 3,      // the output file could not be written
    ExitAccountNeedsYou = 4, // rows were left unasked: no account could send (all blocked,
                             // resting or refused); waiting or another account helps
    ExitInterrupted = 130    // stopped by Ctrl-C (or SIGTERM); the output holds what was fetched
};

struct ReportOptions {
    double progressEvery = 5.0; // seconds between progress lines off a terminal; 0: none
    bool table = false;         // the results table on standard output even off a terminal
    bool jsonProgress = false;  // progress as JSON lines (--progress json), terminal or not
    // --summary-json: the summary's file, "-" for standard error, empty for none.
    std::string summary;
};

// The store a run uses (see RunSettings::store). One that cannot be used is said in one line
// on standard error and the run goes on without it: nothing is kept or taken from it.
std::shared_ptr<Store> openRunStore(const StoreChoice& choice);

// `query`: imports the keywords, queries every row and writes the output, reporting on
// standard error. Ctrl-C stops the run, and the output is still written. With
// report.summary the summary is written last, whatever the exit code (see endWithSummary).
int runQueryCommand(const QuerySettings& settings, const ReportOptions& report);

// Ends a command whose arguments asked for a summary (--summary-json `path`): writes
// `summary` with `exitCode` and returns the process's exit code, `exitCode`, or
// ExitNotWritten when the summary could not be written (said on standard error).
int endWithSummary(const std::string& path, RunSummary summary, int exitCode);

// `test-cookie`: the cookie test's messages on standard output.
int runTestCookieCommand(const std::string& base, const Account& account,
                         const std::string& proxy = {});

} // namespace corvanta::cli
