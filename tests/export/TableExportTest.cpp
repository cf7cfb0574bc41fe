/*
 * Tests exportTable, which picks a writer from the target's extension whatever its letter case:
 * .txt and .csv give bar-separated legacy code page text ending each line in CRLF, and .xlsx and
 * .xls give workbooks that readWorkbook turns into a flat map of "Sheet!Cell.property" keys. Each
 * failing export must report an ErrorKind and leave the folder's entries exactly as they were,
 * with no temporary file. workbookSheets is also called directly, to show how a list is cut into
 * sheets at a row limit, each sheet repeating the title row. One shared table of cell texts checks
 * that the text writer and both workbook writers either write a keyword so it reads back or refuse
 * it, naming the cell.
 */
#include "export/TableExport.h"

#include "export/ExportTestSupport.h"
#include "export/FakeTable.h"
#include "support/ErrorOutput.h"
#include "support/TestText.h"
#include "util/CodePage.h"

#include <gtest/gtest.h>

namespace corvanta::test {
namespace {

// Fixture list of two rows: the first leaves its third value empty, and the second holds a keyword
// alone, so all three of its value cells come out empty.
class TableExport : public ExportFolder {
protected:
    TableExport() { list_.addResult("示例", "120", "", "460").addResult("乙"); }
    FakeTable list_;
};

// .txt and .csv give the same bytes, with "|" as the separator for both. Each row ends in a
// separator before CRLF, and an empty value keeps its place as two bars side by side.
TEST_F(TableExport, TextFilesWhateverTheExtensionsCase) {
    const std::string expected = kGbkShiLi + "|120||460|\r\n\xD2\xD2||||\r\n"; // 乙 = D2 D2
    for (const std::string name : {"report.txt", "report.TXT", "报表.csv", "报表.Csv"}) {
        const ExportResult result = exportTable(list_, path(name), programTitles);
        ASSERT_TRUE(result.ok) << name << ": " << result.error;
        EXPECT_EQ(readBytes(path(name)), expected) << name;
    }
}

TEST_F(TableExport, WorkbookWhateverTheExtensionsCase) {
    const ExportResult result = exportTable(list_, path("报表.XLSX"), programTitles);
    ASSERT_TRUE(result.ok) << result.error;
    auto book = readWorkbook(path("报表.XLSX"));
    EXPECT_EQ(book["Sheet1!A1.value"], "关键词");
    EXPECT_EQ(book["Sheet1!A2.value"], "示例");
    // The empty PC value keeps its cell: the mobile column stays where it belongs.
    EXPECT_EQ(book["Sheet1!B2.value"], "120");
    EXPECT_EQ(book["Sheet1!C2.value"], "<none>");
    EXPECT_EQ(book["Sheet1!D2.value"], "460");
}

// The 100,000 'z' bytes are more than either new output, so any 'z' left over would mean the old
// file was overwritten in place rather than replaced. The entries check shows that no temporary
// file stays beside it.
TEST_F(TableExport, ReplacesAnExistingFileCompletely) {
    for (const std::string name : {"old.txt", "old.xlsx"}) {
        writeBytes(path(name), std::string(100000, 'z'));
        const ExportResult result = exportTable(list_, path(name), programTitles);
        ASSERT_TRUE(result.ok) << name << ": " << result.error;
        const std::string bytes = readBytes(path(name));
        EXPECT_EQ(bytes.find("zzzz"), std::string::npos) << name;
    }
    EXPECT_EQ(readBytes(path("old.txt")), kGbkShiLi + "|120||460|\r\n\xD2\xD2||||\r\n");
    // The title row takes row 1, so the second list row lands on row 3.
    EXPECT_EQ(readWorkbook(path("old.xlsx"))["Sheet1!A3.value"], "乙");
    EXPECT_EQ(entries(), (std::set<std::string>{"old.txt", "old.xlsx"}));
}

// One target path for which exportTable must fail, and the ErrorKind it must report.
struct FailureCase {
    const char* name;
    const char* target; // relative to the test folder
    ErrorKind kind;
};

// Lays out a folder in which each failure case has something to stumble on: a file whose text must
// survive, a regular file to route a path through, a dotted folder with no extension after it, and
// folders whose names end in .txt and .xlsx.
class ExportFailure : public TableExport, public ::testing::WithParamInterface<FailureCase> {
protected:
    void SetUp() override {
        TableExport::SetUp();
        writeBytes(path("keep.txt"), "old text");
        writeBytes(path("plain-file"), "a file, not a folder");
        fs::create_directories(path("a.b"));
        fs::create_directories(path("folder.txt"));
        fs::create_directories(path("folder.xlsx"));
    }
};

// The entries are taken before the export, so any file that a failing export leaves behind,
// temporary or final, shows up as a difference. a.b must stay empty for the case that writes to
// a.b/c.
TEST_P(ExportFailure, ReportsWhyAndLeavesEverythingAsItWas) {
    const FailureCase& c = GetParam();
    const std::set<std::string> before = entries();
    const ExportResult result = exportTable(list_, path(c.target), programTitles);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.kind, c.kind) << result.error;
    EXPECT_EQ(entries(), before); // no new file, no temporary file left
    EXPECT_TRUE(entries(path("a.b")).empty());
    EXPECT_EQ(readBytes(path("keep.txt")), "old text");
    EXPECT_TRUE(fs::is_directory(path("folder.txt")));
}

// The dot in "a.b/c" belongs to the folder, not the file, so the file "c" counts as having no
// extension. "keep.doc" fails on its extension even though no such file exists yet.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExportFailure,
    ::testing::Values(
        FailureCase{"MissingFolder", "missing/out.txt", ErrorKind::FolderMissing},
        FailureCase{"MissingFolderWorkbook", "missing/out.xlsx", ErrorKind::FolderMissing},
        // Tests run as root, so a folder without write permission does not stop them;
        // a path through a regular file does.
        FailureCase{"PathThroughAFile", "plain-file/out.txt", ErrorKind::NotAFolder},
        FailureCase{"PathThroughAFileWorkbook", "plain-file/out.xlsx", ErrorKind::NotAFolder},
        FailureCase{"TargetIsAFolder", "folder.txt", ErrorKind::IsFolder},
        FailureCase{"TargetIsAFolderWorkbook", "folder.xlsx", ErrorKind::IsFolder},
        FailureCase{"UnknownExtension", "keep.doc", ErrorKind::UnknownFileType},
        FailureCase{"NoExtension", "keep", ErrorKind::UnknownFileType},
        FailureCase{"DotOnlyInTheFolderName", "a.b/c", ErrorKind::UnknownFileType}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// An empty title string leaves no column to write, for text files and workbooks alike, and no file
// is created for either.
TEST_F(TableExport, NoColumnsToExportIsAFailure) {
    for (const std::string name : {"none.txt", "none.xlsx"}) {
        const ExportResult result = exportTable(list_, path(name), "");
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error.kind, ErrorKind::NoColumns) << name;
    }
    EXPECT_TRUE(entries().empty());
}

// A 40,000-character keyword is more than a workbook cell holds. It is the third list row, so with
// the title row it lands on A4; the old file keeps its bytes and no other entry appears.
TEST_F(TableExport, WorkbookCellThatCannotBeStoredKeepsTheOldFile) {
    writeBytes(path("keep.xlsx"), "old workbook");
    list_.addResult(std::string(40000, 'k'));
    const ExportResult result = exportTable(list_, path("keep.xlsx"), programTitles);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.kind, ErrorKind::BadCell) << result.error;
    EXPECT_NE(result.error.detail.find("A4"), std::string::npos) << result.error;
    EXPECT_EQ(readBytes(path("keep.xlsx")), "old workbook");
    EXPECT_EQ(entries(), std::set<std::string>{"keep.xlsx"});
}

// One list length, with or without titles, and the exact row count each produced sheet must have.
struct SplitCase {
    const char* name;
    int rows;
    bool titles;
    std::vector<int> rowsPerSheet; // rows each sheet holds, title row included
};

class LongList : public ExportFolder, public ::testing::WithParamInterface<SplitCase> {};

// A sheet limit of 4 rows stands in for the formats' real limits.
TEST_P(LongList, ContinuesOnFurtherSheetsEachWithItsTitleRow) {
    const SplitCase& c = GetParam();
    FakeTable list;
    // Each row's keyword kwN and value N*10 name the list row it came from, so a cell written on
    // the wrong sheet or row shows at once.
    for (int i = 1; i <= c.rows; ++i)
        list.addResult("kw" + std::to_string(i), std::to_string(i * 10));
    ExportOptions options;
    options.writeTitles = c.titles;
    // The limit counts the title row as well. With titles each sheet carries 3 list rows, so 7
    // rows give sheets of 4, 4 and 2 rows.
    options.sheetRowLimit = 4;
    std::vector<int> progressRows;
    // Progress must always report the whole list's row count, and each row once, numbered from 1,
    // straight across the sheet cuts.
    options.progress = [&](int rows, int row) {
        EXPECT_EQ(rows, c.rows);
        progressRows.push_back(row);
    };
    ASSERT_TRUE(exportTable(list, path("long.xlsx"), programTitles, options).ok);

    auto book = readWorkbook(path("long.xlsx"));
    std::string names;
    // next carries on from one sheet to the next, so a row repeated or skipped at a cut shows up
    // as a wrong keyword on the following sheet.
    int next = 1; // the list row expected next
    for (std::size_t s = 0; s < c.rowsPerSheet.size(); ++s) {
        const std::string sheet = "Sheet" + std::to_string(s + 1);
        names += (s ? "," : "") + sheet;
        EXPECT_EQ(book[sheet + ".rows"], std::to_string(c.rowsPerSheet[s])) << sheet;
        int row = 1;
        if (c.titles) {
            EXPECT_EQ(book[sheet + "!A1.value"], "关键词") << sheet;
            // Every sheet gets the styled title row, not just the first.
            EXPECT_EQ(book[sheet + "!A1.fill"], "solid|008000") << sheet;
            ++row;
        }
        for (; row <= c.rowsPerSheet[s]; ++row, ++next) {
            const std::string cell = sheet + "!A" + std::to_string(row);
            EXPECT_EQ(book[cell + ".value"], "kw" + std::to_string(next)) << cell;
            EXPECT_EQ(book[sheet + "!B" + std::to_string(row) + ".value"],
                      std::to_string(next * 10));
        }
    }
    // The "sheets" entry lists the sheet names joined by commas; continuation sheets are named
    // Sheet1, Sheet2 and so on in order.
    EXPECT_EQ(book["sheets"], names);
    EXPECT_EQ(next, c.rows + 1) << "every list row written once";
    std::vector<int> expectedProgress(static_cast<std::size_t>(c.rows));
    for (int i = 0; i < c.rows; ++i)
        expectedProgress[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(progressRows, expectedProgress);
}

// Without titles all 4 rows of a sheet hold list rows, so 9 rows give 4, 4 and 1. An empty list
// still gives one sheet holding only its title row.
INSTANTIATE_TEST_SUITE_P(SheetLimit, LongList,
                         ::testing::Values(SplitCase{"FitsOneSheetExactly", 3, true, {4}},
                                           SplitCase{"OneRowMore", 4, true, {4, 2}},
                                           SplitCase{"ThreeSheets", 7, true, {4, 4, 2}},
                                           SplitCase{"WithoutTitles", 9, false, {4, 4, 1}},
                                           SplitCase{"EmptyListKeepsTheTitleRow", 0, true, {1}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Only the row count matters for cutting the list into sheets.
class SizedTable : public ListSource {
public:
    explicit SizedTable(int rows) : rows_(rows) {}
    int rowCount() const override { return rows_; }
    int listColumnCount() const override { return 5; }
    std::string columnTitle(int) const override { return {}; }
    // "row:column" lets a sheet's first cell tell which list row and column it was read from.
    std::string cellText(int row, int column) const override {
        return std::to_string(row) + ":" + std::to_string(column);
    }

private:
    int rows_;
};

TEST(WorkbookSheets, RealSheetLimits) {
    struct Case {
        int limit;
        int rows;
        std::vector<int> sheetRows; // list rows per sheet
    };
    // The map picks list columns 1 to 4 and skips column 0, so a sheet's cell (0, 0) reads list
    // column 1, giving "first:1".
    const std::vector<int> map{1, 2, 3, 4};
    const std::vector<std::string> titles{"关键词", "PC指数", "移动指数", "总指数"};
    for (const Case& c : {Case{xlsSheetRows, 65535, {65535}}, Case{xlsSheetRows, 65536, {65535, 1}},
                          Case{xlsxSheetRows, 1048575, {1048575}},
                          Case{xlsxSheetRows, 2097151, {1048575, 1048575, 1}}}) {
        SizedTable list(c.rows);
        const auto sheets = workbookSheets(list, titles, map, true, c.limit);
        ASSERT_EQ(sheets.size(), c.sheetRows.size()) << c.rows;
        int first = 0;
        for (std::size_t s = 0; s < sheets.size(); ++s) {
            EXPECT_EQ(sheets[s].rowCount, c.sheetRows[s]);
            EXPECT_EQ(sheets[s].titles, titles);
            // cell() counts rows from the sheet's own start: row 0 of the third .xlsx sheet is
            // list row 2,097,150, after 1,048,575 rows on each earlier sheet.
            EXPECT_EQ(sheets[s].cell(0, 0), std::to_string(first) + ":1");
            first += sheets[s].rowCount;
        }
    }
}

// The .xls writer takes the same sheets, read back with xlrd.
TEST_F(TableExport, XlsWorkbookCarriesTheSameContentAndStyle) {
    const ExportResult result = exportTable(list_, path("报表.XLS"), programTitles);
    ASSERT_TRUE(result.ok) << result.error;
    auto book = readWorkbook(path("报表.XLS"));
    EXPECT_EQ(book["Sheet1!A1.value"], "关键词");
    EXPECT_EQ(book["Sheet1!A1.fill"], "solid|008000");
    EXPECT_EQ(book["Sheet1!A1.font"], "微软雅黑|11|FFFFFF");
    EXPECT_EQ(book["Sheet1!B2.value"], "120");
    // Type "s": values such as 120 are stored as strings, not numbers.
    EXPECT_EQ(book["Sheet1!B2.type"], "s");
    EXPECT_EQ(book["Sheet1!C2.value"], "<none>");
    EXPECT_EQ(book["Sheet1!D2.value"], "460");
    EXPECT_EQ(book["Sheet1!B2.font"], "微软雅黑|11|000000");
    EXPECT_EQ(book["Sheet1!B2.border"], "thin:000000,thin:000000,thin:000000,thin:000000");
    EXPECT_EQ(book["Sheet1!B2.align"], "center|center");
    EXPECT_EQ(book["Sheet1.row2.height"], "20");
    // Stored as the .xlsx writer stores 18 characters, so both show the same width.
    EXPECT_EQ(book["Sheet1.colA.width"], "18.7109");
}

// Every writer follows one rule for a cell's text: it writes every valid text so that a
// reader gets it back, or refuses naming the cell where the user would look for it.
struct CellRuleCase {
    const char* name;
    std::string keyword; // the second list row's keyword
    // Per file type: the text read back, or empty for a refusal with refusalPart.
    bool textFileWrites;
    bool workbooksWrite;
    const char* refusalPart;
};

class CellTextRule : public ExportFolder, public ::testing::WithParamInterface<CellRuleCase> {};

// Each case is run through all three writers. Either the keyword reads back unchanged, or the
// export fails with BadCell, its detail starting with the cell's name and then the reason, and no
// file is created.
TEST_P(CellTextRule, WritesItBackOrRefusesNamingTheCell) {
    const CellRuleCase& c = GetParam();
    FakeTable list;
    list.addResult("first", "1", "2", "3").addResult(c.keyword, "4", "5", "6");
    for (const std::string name : {"out.txt", "out.xls", "out.xlsx"}) {
        SCOPED_TRACE(name);
        // .xls and .xlsx both count as workbooks here, since they share the cell limit and the
        // title row.
        const bool workbook = name != "out.txt";
        const ExportResult result = exportTable(list, path(name), programTitles);
        if (!(workbook ? c.workbooksWrite : c.textFileWrites)) {
            EXPECT_FALSE(result.ok);
            // The keyword column is A; the title row puts list row 2 on row 3 of a sheet.
            const std::string cell = workbook ? "Cell A3 " : "Cell A2 ";
            EXPECT_EQ(result.error.kind, ErrorKind::BadCell) << result.error;
            EXPECT_EQ(result.error.detail.find(cell + c.refusalPart), 0u) << result.error;
            EXPECT_FALSE(fs::exists(path(name)));
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error;
        if (workbook) {
            EXPECT_EQ(readWorkbook(path(name))["Sheet1!A3.value"], c.keyword);
        } else {
            // The text export writes no title line here, so the second line is list row 2. Its
            // keyword is the part before the first bar, converted back from the code page.
            const std::string bytes = readBytes(path(name));
            const std::string secondLine = bytes.substr(bytes.find("\r\n") + 2);
            EXPECT_EQ(ansiToUtf8(secondLine.substr(0, secondLine.find('|'))), c.keyword);
        }
    }
}

// Joins text times over; zero or fewer times gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The text file has no per-cell length limit, so only the workbooks refuse the 16,384-emoji case.
// In the last case, 16,383 emoji take 32,766 UTF-16 units, and the "x" brings the total to exactly
// 32,767.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellTextRule,
    ::testing::Values(
        // Characters XML forbids, in the middle of ordinary text.
        CellRuleCase{"Noncharacters",
                     "a\xEF\xBF\xBE"
                     "b\xEF\xBF\xBF"
                     "c",
                     true, true, ""},
        // The .xlsx escape form written literally must not be decoded by readers.
        CellRuleCase{"LiteralEscapeForm", "_x0041_ and _x005F_", true, true, ""},
        // A NUL once cut the cell short there, in .txt and .xlsx, dropping the rest.
        CellRuleCase{"NulInside", std::string("a\0b", 3), false, false, "holds a NUL character"},
        CellRuleCase{"InvalidUtf8", "bad \xC3(", false, false,
                     "holds text that is not valid UTF-8."},
        // 16,384 emoji are 32,768 UTF-16 units: one more than a workbook cell holds.
        CellRuleCase{"TooManyUtf16Units", repeated("\xF0\x9F\x98\x80", 16384), true, false,
                     "holds more than 32,767 characters"},
        CellRuleCase{"JustFitsInUtf16Units", repeated("\xF0\x9F\x98\x80", 16383) + "x", true, true,
                     ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A target the user may not change stays as it is, whatever the type, and the export says so.
TEST_F(TableExport, ReadOnlyTargetIsReportedAndLeftAlone) {
    // The target is made read-only for everyone. The export must fail with ReadOnly, name the
    // target as its subject and keep the old bytes, and no other entry may appear next to it.
    for (const std::string name : {"locked.txt", "locked.xls", "locked.xlsx"}) {
        writeBytes(path(name), "old");
        fs::permissions(path(name),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const ExportResult result = exportTable(list_, path(name), programTitles);
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error.kind, ErrorKind::ReadOnly) << result.error;
        EXPECT_EQ(result.error.subject, path(name)) << result.error;
        EXPECT_EQ(readBytes(path(name)), "old") << name;
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"locked.txt", "locked.xls", "locked.xlsx"}));
}

} // namespace
} // namespace corvanta::test
