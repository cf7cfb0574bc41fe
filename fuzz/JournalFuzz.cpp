// A journal as resume finds it, damaged in any way: reading it never throws or crashes and
// either gives its contents or says why not; restoring never changes a keyword, restores
// at most every row once, and never makes a success of figures that are not whole numbers.
#include "FuzzCheck.h"
#include "cli/Journal.h"
#include "core/ResultsTable.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanta;
    const std::string path = "/tmp/corvanta-fuzz-journal-" + std::to_string(::getpid());
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    std::string error;
    const auto contents = cli::readJournal(path, error);
    std::remove(path.c_str());
    if (!contents) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const std::vector<std::string> keywords = {"a", "b", "\xE4\xB8\xAD\xE5\x9B\xBD", "", "a"};
    ResultsTable table;
    table.appendKeywords(keywords);
    const int restored = cli::restoreFromJournal(*contents, table);
    FUZZ_CHECK(restored >= 0 && restored <= table.rowCount());
    FUZZ_CHECK(table.rowCount() == static_cast<int>(keywords.size()));
    int queried = 0;
    for (int row = 0; row < table.rowCount(); ++row) {
        FUZZ_CHECK(table.cellText(row, KeywordColumn) == keywords[static_cast<std::size_t>(row)]);
        const RowState state = table.rowState(row);
        queried += state.queried ? 1 : 0;
        if (!state.queried || state.status != QueryStatus::Ok)
            continue;
        for (const int column : {PcColumn, MobileColumn, OverallColumn}) {
            const std::string figure = table.cellText(row, column);
            const std::size_t sign = figure.starts_with('+') || figure.starts_with('-') ? 1 : 0;
            FUZZ_CHECK(figure.size() > sign &&
                       figure.find_first_not_of("0123456789", sign) == std::string::npos);
        }
    }
    FUZZ_CHECK(queried == restored);
    return 0;
}
