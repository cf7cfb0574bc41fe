#pragma once

// JSON Lines files: the lines a writer produces, to a file replaced only once they are all
// written, or to standard output.

#include "export/TableExport.h"

#include <functional>
#include <ostream>
#include <string>

namespace corvanta {

// Writes the lines that `write` produces to `path`, or to standard output for "-".
ExportResult writeJsonLines(const std::string& path,
                            const std::function<void(std::ostream&)>& write);

// Whether `path` names a JSON Lines file (".jsonl", any case) or standard output ("-").
bool isJsonLinesPath(const std::string& path);

} // namespace corvanta
