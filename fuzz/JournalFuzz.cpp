// A journal as resume finds it, damaged in any way: restoring never throws or crashes,
// never changes a keyword, restores at most every row once, and gives a restored row whole
// numbers only.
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
    const std::vector<std::string> keywords = {"a", "b", "中国", "", "a"};
    ResultsTable table;
    table.appendKeywords(keywords);
    const int restored = cli::restoreFromJournal(path, table);
    std::remove(path.c_str());
    FUZZ_CHECK(restored >= 0 && restored <= table.rowCount());
    FUZZ_CHECK(table.rowCount() == static_cast<int>(keywords.size()));
    int queried = 0;
    for (int row = 0; row < table.rowCount(); ++row) {
        FUZZ_CHECK(table.cellText(row, KeywordColumn) == keywords[static_cast<std::size_t>(row)]);
        if (!table.rowState(row).queried)
            continue;
        ++queried;
        for (const int column : {PcColumn, MobileColumn, OverallColumn}) {
            const std::string value = table.cellText(row, column);
            std::size_t i = !value.empty() && (value[0] == '+' || value[0] == '-') ? 1 : 0;
            FUZZ_CHECK(i < value.size());
            for (; i < value.size(); ++i)
                FUZZ_CHECK(value[i] >= '0' && value[i] <= '9');
        }
    }
    FUZZ_CHECK(queried == restored);
    return 0;
}
