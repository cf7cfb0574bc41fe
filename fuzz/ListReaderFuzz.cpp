// The list reader (requery's input): whatever the file holds, the read ends with the list or
// with an error about the file, never both; every cell is well-formed UTF-8 and the
// list's text stays within its budget. The first byte picks the extension the file is
// read under (.txt, .xlsx or .xls); the content decides how a workbook is read.
#include "FuzzCheck.h"
#include "export/ListReader.h"
#include "export/read/SheetCells.h"
#include "util/Utf8.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* const extensions[] = {".txt", ".xlsx", ".xls"};
    const std::string path =
        "/tmp/corvanta-fuzz-list-" + std::to_string(::getpid()) + extensions[data[0] % 3];
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, file);
        std::fclose(file);
    } else {
        return 0;
    }
    corvanta::ReadList list;
    corvanta::Error error;
    const bool ok = corvanta::readExportedList(path, list, error);
    std::remove(path.c_str());
    if (!ok) {
        // Content the reader refuses is damaged or too large, never a failure to read.
        FUZZ_CHECK(error.kind == corvanta::ErrorKind::NotAList ||
                   error.kind == corvanta::ErrorKind::ListTooLarge);
        FUZZ_CHECK(error.subject == path);
        FUZZ_CHECK(list.rows.empty() && list.titles.empty());
        return 0;
    }
    FUZZ_CHECK(!error);
    std::size_t text = 0;
    for (const std::string& title : list.titles) {
        FUZZ_CHECK(corvanta::utf8::isValid(title));
        text += title.size();
    }
    for (const auto& row : list.rows) {
        bool any = false;
        for (const std::string& cell : row) {
            FUZZ_CHECK(corvanta::utf8::isValid(cell));
            any = any || !cell.empty();
            text += cell.size();
        }
        FUZZ_CHECK(any); // rows without text are skipped
    }
    FUZZ_CHECK(text <= corvanta::listread::maxListTextBytes);
    return 0;
}
