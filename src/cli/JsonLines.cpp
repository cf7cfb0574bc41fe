/*
 * Writes JSON Lines output and renders the rows of a table as such lines. writeJsonLines takes a
 * callback that does the writing, so writeQueryRows, which emits one queryRowJson object per row,
 * can be handed through it to either a file or standard output.
 */
#include "cli/JsonLines.h"

#include "core/ResultsTable.h"
#include "core/RowRecord.h"
#include "export/FileReplacement.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

namespace corvanta::cli {

ExportResult writeJsonLines(const std::string& path,
                            const std::function<void(std::ostream&)>& write) {
    ExportResult result;
    if (path == "-") {
        write(std::cout);
        std::cout.flush();
        // On standard output, success is simply the stream's state after the flush.
        result.ok = static_cast<bool>(std::cout);
        if (!result.ok)
            result.error = {ErrorKind::WriteFailed, "-", "standard output could not be written"};
        return result;
    }
    // A file is written to a temporary path first, and only commit puts it in place of path, so a
    // failed write leaves any earlier file as it was.
    FileReplacement file(path);
    if (!file.create(result.error))
        return result;
    {
        // The stream is closed at the end of this block, so every byte has reached the temporary
        // file before commit runs.
        std::ofstream out(std::filesystem::path(std::u8string(file.temporaryPath().begin(),
                                                              file.temporaryPath().end())),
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

std::string queryRowJson(const ResultsTable& table, int row, bool) {
    // dump(-1) keeps the object on one line, as JSON Lines needs; the replace handler writes
    // U+FFFD for invalid UTF-8 instead of throwing.
    return recordJson(recordOfRow(table, row))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void writeQueryRows(const ResultsTable& table, bool trends, std::ostream& out) {
    for (int row = 0; row < table.rowCount(); ++row)
        out << queryRowJson(table, row, trends) << '\n';
}

} // namespace corvanta::cli
