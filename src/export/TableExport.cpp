/*
 * Picks a writer from the file name's extension. Text files go to writeListText. Workbook files go
 * through exportWorkbook, which maps titles to list columns, cuts the rows into sheets with
 * workbookSheets, marks number and date columns, and may append a settings sheet. The workbook is
 * written to a temporary file from FileReplacement and committed only on success. Each failure
 * passes through failure(), so a false result always carries an error kind. The sheets' cell
 * callbacks read `list` and `columnMap` by reference, so the sheets are written before
 * exportWorkbook returns.
 */
#include "export/TableExport.h"

#include "export/FileReplacement.h"
#include "export/XlsxWorkbook.h"
#include "util/FileError.h"
#include "util/Platform.h"
#include "util/TextSearch.h"

#ifdef CORVANTA_HAVE_XLS
#include "export/xls/XlsWorkbook.h"
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

namespace corvanta {

namespace {

enum class FileKind { Unknown, Text, Xls, Xlsx };

// The extension is lowercased first, so "Report.CSV" counts as Text; a name with no extension is
// Unknown.
FileKind exportKindOf(const std::string& fileName) {
    const std::string extension =
        asciiLowercase(platform::utf8FromPath(platform::pathFromUtf8(fileName).extension()));
    if (extension == ".txt" || extension == ".csv")
        return FileKind::Text;
    if (extension == ".xls")
        return FileKind::Xls;
    if (extension == ".xlsx")
        return FileKind::Xlsx;
    return FileKind::Unknown;
}

// An Error that tests false becomes WriteFailed, so a failed result never lacks a kind.
ExportResult failure(Error error) {
    if (!error)
        error.kind = ErrorKind::WriteFailed;
    return {false, std::move(error)};
}

// A workbook writer's failure as a kind: what the system said when a write failed (errno,
// cleared before the writer ran), a cell the writer refused, or something else.
ExportResult writerFailure(std::string error, int cause, const std::string& fileName) {
    // The errno values listed here become file errors, with the writer's own message kept as
    // `detail`; any other errno falls through to the message test below.
    switch (cause) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case EISDIR: {
        Error kind = fileError(cause, fileName);
        kind.detail = std::move(error);
        return failure(std::move(kind));
    }
    default:
        break;
    }
    // A writer message containing " holds " is taken as a refused cell (BadCell); any other
    // message becomes WriteFailed.
    const bool cell = error.find(" holds ") != std::string::npos;
    return failure(
        {cell ? ErrorKind::BadCell : ErrorKind::WriteFailed, fileName, std::move(error)});
}

bool writeWorkbook(FileKind kind, const std::string& path, const std::vector<WorkbookSheet>& sheets,
                   std::string& error) {
    if (kind == FileKind::Xlsx)
        return writeXlsxWorkbook(path, sheets, error);
#ifdef CORVANTA_HAVE_XLS
    return writeXlsWorkbook(path, sheets, error);
#else
    error = "this build writes no .xls workbooks";
    return false;
#endif
}

ExportResult exportWorkbook(FileKind kind, const ListSource& list, const std::string& fileName,
                            const std::string& titles, const ExportOptions& options) {
    std::vector<int> columnMap;
    // The title line is unused here, so the separator does not matter; columnMap is empty only
    // when `titles` names no field.
    buildColumnMap(list, titles, "|", columnMap);
    if (columnMap.empty())
        return failure({ErrorKind::NoColumns, {}, {}});
#ifndef CORVANTA_HAVE_XLS
    if (kind == FileKind::Xls)
        return failure({ErrorKind::XlsUnavailable, fileName, {}});
#endif
    // A positive sheetRowLimit is capped at the format's own limit; 0 or less means the format's
    // limit.
    const int formatRows = kind == FileKind::Xls ? xlsSheetRows : xlsxSheetRows;
    const int sheetRows =
        options.sheetRowLimit > 0 ? std::min(options.sheetRowLimit, formatRows) : formatRows;
    // Workbooks get a title row unless told otherwise, while text files default to none.
    const bool titleRow = options.writeTitles.value_or(true);
    const std::vector<std::string> titleList = splitTitles(titles);
    std::vector<WorkbookSheet> sheets =
        workbookSheets(list, titleList, columnMap, titleRow, sheetRows, options.progress);
    // Flags are indexed by title position and match the exact title string, with no trimming or
    // case folding as buildColumnMap does.
    std::vector<bool> numbers(titleList.size());
    std::vector<bool> dates(titleList.size());
    const auto named = [](const std::vector<std::string>& names, const std::string& title) {
        return std::find(names.begin(), names.end(), title) != names.end();
    };
    for (std::size_t i = 0; i < titleList.size(); ++i) {
        numbers[i] = named(options.numberTitles, titleList[i]);
        dates[i] = named(options.dateTitles, titleList[i]);
    }
    for (WorkbookSheet& sheet : sheets) {
        sheet.numberColumns = numbers;
        sheet.dateColumns = dates;
    }
    if (options.settingsSheet) {
        WorkbookSheet settings;
        settings.name = kSettingsSheet;
        settings.titles = {"项目", "值"};
        settings.rowCount = static_cast<int>(options.settingsSheet->size());
        settings.columnCount = 2;
        // The lambda copies the rows, so the settings sheet does not depend on `options` outliving
        // it.
        settings.cell = [rows = *options.settingsSheet](int row, int column) {
            const auto& pair = rows[static_cast<std::size_t>(row)];
            return column == 0 ? pair.first : pair.second;
        };
        sheets.push_back(std::move(settings));
    }

    FileReplacement replacement(fileName);
    Error made;
    if (!replacement.create(made))
        return failure(std::move(made));
    std::string error;
    // errno is cleared so that a value found after a failure comes from the writer alone.
    errno = 0;
    if (!writeWorkbook(kind, replacement.temporaryPath(), sheets, error)) {
        // errno is read at once, before the string work below can change it.
        const int cause = errno;
        // The user knows the file by the name they chose, not by the temporary one.
        for (std::size_t at; (at = error.find(replacement.temporaryPath())) != std::string::npos;)
            error.replace(at, replacement.temporaryPath().size(), fileName);
        return writerFailure(error.empty() ? "The workbook could not be written." : error, cause,
                             fileName);
    }
    if (!replacement.commit(made))
        return failure(std::move(made));
    return {true, {}};
}

} // namespace

std::vector<WorkbookSheet> workbookSheets(const ListSource& list,
                                          const std::vector<std::string>& titles,
                                          const std::vector<int>& columnMap, bool titleRow,
                                          int sheetRows, const ExportProgress& progress) {
    const int rows = list.rowCount();
    const int columns = static_cast<int>(columnMap.size());
    // A sheet must hold at least one list row besides its title row.
    const int perSheet = std::max(1, sheetRows - (titleRow ? 1 : 0));
    // Progress counts each list row once, when its first cell is read.
    auto reported = std::make_shared<int>(0);

    std::vector<WorkbookSheet> sheets;
    int first = 0;
    // The do-while always makes at least one sheet: with 0 rows it makes one sheet with rowCount
    // 0.
    do {
        WorkbookSheet sheet;
        sheet.name = "Sheet" + std::to_string(sheets.size() + 1);
        if (titleRow)
            sheet.titles = titles;
        // Example: 2500 rows and perSheet 1000 give sheets of 1000, 1000 and 500 rows.
        sheet.rowCount = std::min(perSheet, rows - first);
        sheet.columnCount = columns;
        sheet.cell = [&list, &columnMap, first, rows, progress, reported](int row, int column) {
            const int listRow = first + row;
            // Progress fires only on column 0, and only when the row passes the last reported one,
            // so cells read again do not repeat a report.
            if (progress && column == 0 && listRow + 1 > *reported) {
                *reported = listRow + 1;
                progress(rows, listRow + 1);
            }
            const int listColumn = columnMap[static_cast<std::size_t>(column)];
            // A title mapped to -1 writes an empty field.
            return listColumn >= 0 ? list.cellText(listRow, listColumn) : std::string();
        };
        sheets.push_back(std::move(sheet));
        first += perSheet;
    } while (first < rows);
    return sheets;
}

ExportResult exportTable(const ListSource& list, const std::string& fileName,
                         const std::string& titles, const ExportOptions& options) {
    const FileKind kind = exportKindOf(fileName);
    switch (kind) {
    case FileKind::Text: {
        Error error;
        // writeListText returns 0 when no field is named and -1 when the write fails; both count
        // as failure here.
        if (writeListText(list, fileName, titles, options.separator.value_or("|"),
                          options.writeTitles.value_or(false), options.progress, error) > 0)
            return {true, {}};
        return failure(std::move(error));
    }
    case FileKind::Xls:
    case FileKind::Xlsx:
        return exportWorkbook(kind, list, fileName, titles, options);
    case FileKind::Unknown:
        break;
    }
    // The error names only the file's name, not its folder.
    const std::string name = platform::utf8FromPath(platform::pathFromUtf8(fileName).filename());
    return failure({ErrorKind::UnknownFileType, name, {}});
}

} // namespace corvanta
