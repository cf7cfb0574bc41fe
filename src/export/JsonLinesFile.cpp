/*
 * Sends the lines that a caller's writer produces either to standard output or, through
 * FileReplacement, to a temporary file that replaces the target only after a flush shows that
 * every write succeeded. It also recognises JSON Lines paths by their extension.
 */
#include "export/JsonLinesFile.h"

#include "export/FileReplacement.h"
#include "util/Platform.h"
#include "util/TextSearch.h"

#include <fstream>
#include <iostream>

namespace corvanta {

ExportResult writeJsonLines(const std::string& path,
                            const std::function<void(std::ostream&)>& write) {
    ExportResult result;
    if (path == "-") {
        write(std::cout);
        std::cout.flush();
        result.ok = static_cast<bool>(std::cout);
        if (!result.ok)
            result.error = {ErrorKind::WriteFailed, "-", "standard output could not be written"};
        return result;
    }
    FileReplacement file(path);
    if (!file.create(result.error))
        return result;
    {
        // The stream lives in its own block, so the temporary file is closed before commit renames
        // it; on any early return the FileReplacement destructor removes the temporary file.
        std::ofstream out(platform::pathFromUtf8(file.temporaryPath()),
                          std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            result.error = {ErrorKind::WriteFailed, path, "it could not be opened for writing"};
            return result;
        }
        write(out);
        out.flush();
        if (!out) {
            result.error = {ErrorKind::WriteFailed, path, "the disk may be full"};
            return result;
        }
    }
    result.ok = file.commit(result.error);
    return result;
}

bool isJsonLinesPath(const std::string& path) {
    return path == "-" ||
           asciiLowercase(platform::utf8FromPath(platform::pathFromUtf8(path).extension())) ==
               ".jsonl";
}

} // namespace corvanta
