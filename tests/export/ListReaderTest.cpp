/*
 * Tests readExportedList, which turns a .txt, .CSV, .xls or .xlsx list back into the rows and
 * titles of a ReadList. The inputs come from several sources: the program's own exports, files
 * saved by openpyxl and xlwt through a Python interpreter, BIFF records and compound files built
 * byte by byte here, and damaged or hostile files. The ListReader fixture reads from a fresh
 * folder. On failure it checks that the error names the file, carries the expected ErrorKind and
 * reason, and leaves the list empty. A row holds a keyword, then the PC, mobile and overall
 * values. The date rules, day numbers and list assembly from listread are tested directly.
 */
#include "export/ListReader.h"

#include "export/ExportTestSupport.h"
#include "export/FakeTable.h"
#include "export/TableExport.h"
#include "export/read/SheetCells.h"
#include "export/xls/CompoundFile.h"
#include "support/ErrorOutput.h"
#include "util/CodePage.h"

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvanta::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The title row as a workbook read returns it: programTitles split at its bars.
const std::vector<std::string> titleCells = {"关键词", "PC指数", "移动指数", "总指数"};

class ListReader : public ExportFolder {
protected:
    // Reads `name` from the test folder, expecting success.
    ReadList read(const std::string& name) {
        ReadList list;
        Error error;
        // A failed read adds a test failure but still returns the list, so the caller's later
        // checks report on an empty list instead of stopping.
        EXPECT_TRUE(readExportedList(path(name), list, error)) << name << ": " << error;
        return list;
    }

    // Reads `name`, expecting a failure of that kind about the file, whose details hold
    // `reason`: the content is damaged (NotAList), or more than a list can be (ListTooLarge).
    void expectFailure(const std::string& name, const std::string& reason,
                       std::optional<ErrorKind> kind = std::nullopt) {
        ReadList list;
        // The list starts out non-empty, so the last check proves that a failed read clears
        // whatever the list held before.
        list.rows = {{"left over"}};
        Error error;
        EXPECT_FALSE(readExportedList(path(name), list, error)) << name;
        EXPECT_EQ(error.subject, path(name)) << error;
        // With no kind given, the kind follows from the reason. A non-empty reason found inside
        // listread::tooLarge means ListTooLarge. Anything else, an empty reason included, means
        // NotAList.
        if (kind)
            EXPECT_EQ(error.kind, *kind) << error;
        else
            EXPECT_EQ(error.kind,
                      !reason.empty() && std::string_view(listread::tooLarge).find(reason) !=
                                             std::string_view::npos
                          ? ErrorKind::ListTooLarge
                          : ErrorKind::NotAList)
                << error;
        // An empty reason is found at position 0 of any detail, so with an empty reason this line
        // checks nothing and only the kind matters.
        EXPECT_NE(error.detail.find(reason), std::string::npos) << name << ": " << error;
        EXPECT_TRUE(list.rows.empty() && list.titles.empty()) << name;
    }

    // Runs a Python script (from the test folder) that writes `output` with a spreadsheet
    // library, the way a spreadsheet program saves a list.
    void runPython(const std::string& script, const std::string& code, const std::string& output) {
        // The script is saved in the test folder, so it is removed together with the folder.
        writeBytes(path(script), code);
        // The interpreter, script and output are quoted in case their paths hold spaces. stderr
        // goes into the pipe, so a Python error appears in the failure message.
        const std::string command = std::string("\"") + CORVANTA_TEST_PYTHON + "\" \"" +
                                    path(script) + "\" \"" + path(output) + "\" 2>&1";
        std::FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr) << command;
        std::string printed;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            printed.append(buffer, n);
        // pclose returns the script's exit status. Any non-zero status, such as from a missing
        // library, fails the test and shows everything the script printed.
        ASSERT_EQ(pclose(pipe), 0) << command << "\n" << printed;
    }
};

// ---- round trips through the program's own export ----

// The rows as the list holds them and as they must read back (keyword, PC, mobile, overall).
const Rows resultRows = {
    {"示例", "120", "", "460"},
    {"甲", "cookie无效", "cookie无效", "cookie无效"},
    {"乙", "失败", "失败", "失败"},
    {"丙", "未查询", "未查询", "未查询"},
    {"a|b||c", "1", "2", "3"}, // a keyword holding the separator
    {"|", "", "", ""},
    {"  空格  ", "0", "", ""},
    {"𠀀😀", "5", "6", "11"},     // beyond the BMP: four bytes in GB18030 too
    {"x_x0041_y", "7", "", "7"}, // looks like an .xlsx escape
    {"1234.0", "", "", ""},      // a keyword that looks like a number stays as it is
};

// Expects rows of at least four cells and uses only the first four, keyword first.
FakeTable resultTable(const Rows& rows) {
    FakeTable table;
    for (const auto& row : rows)
        table.addResult(row[0], row[1], row[2], row[3]);
    return table;
}

class RoundTrip : public ListReader, public ::testing::WithParamInterface<const char*> {};

TEST_P(RoundTrip, ReadsBackWhatTheExportWrote) {
    const std::string name = GetParam();
    // The extension is matched with the case as given, so "LIST.CSV" counts as text here just as
    // "list.txt" does.
    const bool text =
        name.find(".txt") != std::string::npos || name.find(".CSV") != std::string::npos;
    // A text list refuses a cell holding its separator (see ListTextFile): those rows go
    // through workbooks only.
    Rows rows;
    // For text formats, rows whose keyword holds a bar are left out; of resultRows that drops
    // "a|b||c" and "|".
    for (const auto& row : resultRows)
        if (!text || row[0].find('|') == std::string::npos)
            rows.push_back(row);
    FakeTable table = resultTable(rows);
    // The empty row goes in before the last one, to show that it is skipped rather than ending the
    // list.
    table.addResult(""); // a row without any text: not read back
    table.addResult("末", "1", "1", "2");
    const ExportResult result = exportTable(table, path(name), programTitles);
    ASSERT_TRUE(result.ok) << result.error;

    // The expected rows are the kept rows plus the last row, with the empty row missing.
    const ReadList list = read(name);
    Rows expected = rows;
    expected.push_back({"末", "1", "1", "2"});
    EXPECT_EQ(list.rows, expected);
    // A text list yields no titles, while a workbook returns its four title cells.
    EXPECT_EQ(list.titles, text ? std::vector<std::string>{} : titleCells);
}

TEST_P(RoundTrip, ListLongerThanASheetReadsAsOneList) {
    const std::string name = GetParam();
    Rows rows;
    for (int i = 1; i <= 10; ++i)
        rows.push_back({"词" + std::to_string(i), std::to_string(i * 10), "", "失败"});
    ExportOptions options;
    // With 10 rows and 3 list rows per sheet, the workbook gets sheets of 3, 3, 3 and 1 rows.
    // Reading must join them, and no sheet's title row may appear among the rows.
    options.sheetRowLimit = 4; // three list rows and the title row per sheet: four sheets
    const ExportResult result = exportTable(resultTable(rows), path(name), programTitles, options);
    ASSERT_TRUE(result.ok) << result.error;

    const ReadList list = read(name);
    EXPECT_EQ(list.rows, rows);
}

// The mixed-case names check that the format is recognised whatever the case of the extension.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         ::testing::Values("list.txt", "LIST.CSV", "list.xls", "List.XLSX"));

// ---- text files ----

struct TextCase {
    const char* what;
    std::string bytes;
    Rows rows;
};

// Lets gtest print a case by its description instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.what;
}

// Written without a byte-order mark; the first text case expects these bytes to read as 示例.
const std::string shiLiGb = "\xCA\xBE\xC0\xFD"; // 示例 in GB18030

class TextFiles : public ListReader, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextFiles, ReadAsTheExportMeantThem) {
    const TextCase& c = GetParam();
    // Each case overwrites the same file name, so only the bytes of the case decide the rows.
    writeBytes(path("list.txt"), c.bytes);
    EXPECT_EQ(read("list.txt").rows, c.rows);
}

// The reader must accept GB18030, and UTF-8 with or without a BOM, with CR LF or LF line ends. A
// final bar may be missing, and lines with fewer fields are padded to four. Because the values are
// the last three fields, "|a||b|||1|2|3|" keeps "|a||b||" as its keyword.
INSTANTIATE_TEST_SUITE_P(
    Lines, TextFiles,
    ::testing::Values(TextCase{"GB18030, CR LF",
                               shiLiGb + "|1|2|3|\r\n" + "ab|||\xCA\xA7\xB0\xDC|\r\n",
                               {{"示例", "1", "2", "3"}, {"ab", "", "", "失败"}}},
                      TextCase{"LF line ends, no end at the last line",
                               "a|1|2|3|\nb|4|5|6|",
                               {{"a", "1", "2", "3"}, {"b", "4", "5", "6"}}},
                      TextCase{"UTF-8 with a byte-order mark",
                               "\xEF\xBB\xBF示例|1|2|3|\r\n",
                               {{"示例", "1", "2", "3"}}},
                      TextCase{"UTF-8 without one", "示例|1|2|3|\r\n", {{"示例", "1", "2", "3"}}},
                      TextCase{"empty lines and lines of empty fields skipped",
                               "\r\n\r\na|1|2|3|\r\n||||\r\n\n\r\nb|||\r\n",
                               {{"a", "1", "2", "3"}, {"b", "", "", ""}}},
                      TextCase{"the keyword keeps its bars; the values are the last three fields",
                               "|a||b|||1|2|3|\r\n",
                               {{"|a||b||", "1", "2", "3"}}},
                      TextCase{
                          "a line without the final bar", "a|1|2|3\r\n", {{"a", "1", "2", "3"}}},
                      TextCase{"fewer fields get empty cells up to four",
                               "a|1|\r\nb\r\n",
                               {{"a", "1", "", ""}, {"b", "", "", ""}}},
                      TextCase{"an empty file is an empty list", "", {}}));

// ---- workbooks saved by spreadsheet libraries ----

// openpyxl writes every text to the shared strings and numbers as numeric cells.
TEST_F(ListReader, XlsxSavedBySpreadsheetLibrary) {
    // The first sheet's first row becomes list.titles. Sheet2 starts with the same titles, and
    // that row must not reappear among the rows. Sheet3 has no title row, and its F1 cell widens
    // its row to six cells, with an empty E.
    runPython("make.py", R"(
import sys, openpyxl
titles = ["关键词", "PC指数", "移动指数", "总指数"]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "结果"
ws.append(titles)
ws.append(["示例", 120, 1234.0, 0.1 + 0.2])
ws.append(["cookie无效", "cookie无效", "cookie无效", "cookie无效"])
ws.append(["a|b", None, -5, 1e20])
ws.append(["真", True, 2.5, "失败"])
ws.append([])
ws.append(["后", None, None, None])
ws2 = wb.create_sheet("Sheet2")
ws2.append(titles)
ws2.append(["乙", 7, 8, 15])
ws3 = wb.create_sheet("Sheet3")
ws3.append(["丙", 1, 2, 3])
ws3["F1"] = "far"
wb.save(sys.argv[1])
)",
              "saved.xlsx");
    const ReadList list = read("saved.xlsx");
    EXPECT_EQ(list.titles, titleCells);
    // As a double, 0.1 + 0.2 is slightly above 0.3, yet it must read as "0.3"; 1234.0 reads as
    // "1234" and 1e20 as "1e+20". The empty row yields no row, and missing values become empty
    // cells.
    EXPECT_EQ(list.rows, (Rows{{"示例", "120", "1234", "0.3"},
                               {"cookie无效", "cookie无效", "cookie无效", "cookie无效"},
                               {"a|b", "", "-5", "1e+20"},
                               {"真", "TRUE", "2.5", "失败"},
                               {"后", "", "", ""},
                               {"乙", "7", "8", "15"},
                               // no title row on this sheet: its first row is a list row
                               {"丙", "1", "2", "3", "", "far"}}));
}

// What spreadsheet programs write beyond openpyxl: rich-text runs, phonetic runs, escapes,
// cells without references, formula results, prefixed namespaces and absolute targets.
TEST_F(ListReader, XlsxWithRichTextAndOtherForms) {
    // The hand-made package uses an x: prefix, an absolute target for the sheet and a ./ target
    // for the strings. It also lists a chartsheet whose part must not add rows.
    runPython("make.py", R"(
import sys, zipfile
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
parts = {
 "[Content_Types].xml": "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'/>",
 "_rels/.rels": "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
   "<Relationship Id='rId1' Type='" + rel + "/officeDocument' Target='xl/workbook.xml'/></Relationships>",
 "xl/workbook.xml": "<x:workbook xmlns:x='" + main + "' xmlns:r='" + rel + "'><x:sheets>"
   "<x:sheet name='A' sheetId='1' r:id='rId7'/><x:sheet name='Chart' sheetId='2' r:id='rId8'/>"
   "</x:sheets></x:workbook>",
 "xl/_rels/workbook.xml.rels": "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
   "<Relationship Id='rId7' Type='" + rel + "/worksheet' Target='/xl/worksheets/data.xml'/>"
   "<Relationship Id='rId8' Type='" + rel + "/chartsheet' Target='chartsheets/c.xml'/>"
   "<Relationship Id='rId9' Type='" + rel + "/sharedStrings' Target='./strings.xml'/>"
   "</Relationships>",
 "xl/strings.xml": "<x:sst xmlns:x='" + main + "' count='3' uniqueCount='3'>"
   "<x:si><x:t>关键词</x:t></x:si>"
   "<x:si><x:r><x:rPr><x:b/></x:rPr><x:t>示</x:t></x:r><x:r><x:t xml:space='preserve'>例 </x:t></x:r>"
   "<x:rPh sb='0' eb='1'><x:t>ShiLi</x:t></x:rPh></x:si>"
   "<x:si><x:t>a_x000D_b_x005F_x0041_</x:t></x:si></x:sst>",
 "xl/worksheets/data.xml": "<worksheet xmlns='" + main + "'><sheetData>"
   "<row r='1'><c t='s'><v>0</v></c><c t='inlineStr'><is><t>PC指数</t></is></c>"
   "<c t='str'><f>A1</f><v>移动指数</v></c><c t='s'><v>0</v></c></row>"
   "<row><c r='A2' t='s'><v>1</v></c><c r='C2' t='b'><v>0</v></c><c r='D2' t='e'><v>#N/A</v></c></row>"
   "<row r='4'><c r='A4' t='s'><v>2</v></c><c r='B4'><v>4.0E+2</v></c><c r='D4' s='1'/></row>"
   "</sheetData></worksheet>",
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
)",
              "forms.xlsx");
    const ReadList list = read("forms.xlsx");
    // Row 1 holds text in every way a cell can: shared index 0, an inline string, a formula's
    // cached text, and index 0 again, so the last title repeats 关键词.
    EXPECT_EQ(list.titles, (std::vector<std::string>{"关键词", "PC指数", "移动指数", "关键词"}));
    // Row 2 has no r attribute and counts on from row 1. Its runs join into "示例 " with the
    // preserved space, without the phonetic ShiLi. B2 is absent and so empty, boolean 0 reads
    // FALSE, and the error keeps #N/A. Row 3 is absent and yields no row. In A4, _x000D_ becomes a
    // carriage return, and _x005F_ escapes the underscore so _x0041_ stays literal. 4.0E+2 reads
    // as 400.
    EXPECT_EQ(list.rows, (Rows{{"示例 ", "", "FALSE", "#N/A"}, {"a\rb_x0041_", "400", "", ""}}));
}

// Mirrors keyword() in the xlwt script below, so the expected rows match what it wrote. For
// example, i = 100 gives 长, then 300 times 词, then "100".
std::string xlsKeyword(int i) {
    // Every 50th keyword is long, so that texts run across the records of the string table.
    if (i % 50 != 0)
        return "关键词" + std::to_string(i);
    std::string keyword = "长";
    for (int k = 0; k < 300; ++k)
        keyword += "词";
    return keyword + std::to_string(i);
}

// A quarter's multiple as a spreadsheet shows it.
std::string quarters(int i) {
    // Returns the shortest decimal text of i * 0.25. For i = 6 that is "1" plus ".5", giving
    // "1.5"; for i = 8 it is "2".
    static const char* const fractions[] = {"", ".25", ".5", ".75"};
    return std::to_string(i / 4) + fractions[i % 4];
}

// xlwt writes texts to a shared table (continued over several records), numbers as RK or
// NUMBER records and booleans as BOOLERR records.
TEST_F(ListReader, XlsSavedBySpreadsheetLibrary) {
    // Besides the first sheet's mixed cells, Sheet2 has 600 rows. Each row has an integer, a
    // quarter fraction, and either a mark or a number in the last column, so one column mixes
    // texts and numbers.
    runPython("make.py", R"(
import sys, xlwt
titles = ["关键词", "PC指数", "移动指数", "总指数"]
def keyword(i):
    return ("长" + "词" * 300 + str(i)) if i % 50 == 0 else "关键词" + str(i)
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("结果")
rows = [titles,
        ["示例", 120, 1234.0, 1234.5678],
        ["cookie无效", "cookie无效", "cookie无效", "cookie无效"],
        ["a|b", None, -5, 1e20],
        ["真", True, 12.34, "失败"],
        [None, None, None, None],
        ["后", None, None, None]]
for r, row in enumerate(rows):
    for c, value in enumerate(row):
        if value is not None:
            ws.write(r, c, value)
ws2 = wb.add_sheet("Sheet2")
for c, title in enumerate(titles):
    ws2.write(0, c, title)
for i in range(1, 601):
    ws2.write(i, 0, keyword(i))
    ws2.write(i, 1, i)
    ws2.write(i, 2, i * 0.25)
    ws2.write(i, 3, "失败" if i % 7 == 0 else "未查询" if i % 11 == 0 else i * 3)
wb.save(sys.argv[1])
)",
              "saved.xls");
    Rows expected = {{"示例", "120", "1234", "1234.5678"},
                     {"cookie无效", "cookie无效", "cookie无效", "cookie无效"},
                     {"a|b", "", "-5", "1e+20"},
                     {"真", "TRUE", "12.34", "失败"},
                     {"后", "", "", ""}};
    for (int i = 1; i <= 600; ++i) {
        // Multiples of 7 are checked first, so 77, a multiple of both 7 and 11, is 失败 as in the
        // script.
        std::string last = i % 7 == 0 ? "失败" : i % 11 == 0 ? "未查询" : std::to_string(i * 3);
        expected.push_back({xlsKeyword(i), std::to_string(i), quarters(i), last});
    }
    const ReadList list = read("saved.xls");
    EXPECT_EQ(list.titles, titleCells);
    // The sizes are compared first, so the loop below never indexes past the rows that were read.
    ASSERT_EQ(list.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(list.rows[i], expected[i]) << "row " << i;
}

// ---- dates ----

// A list with a date column and a figure column, as the daily series writes it: the days
// become date cells, everything else in the column stays text, and all of it reads back.
struct DateRow {
    std::vector<std::string> cells; // keyword, date, figure
    const char* dateType;           // the date cell as a spreadsheet reader sees it
};

const std::vector<DateRow> dateRows = {
    {{"a", "2024-01-05", "120"}, "d"},  {{"a", "2000-02-29", "0"}, "d"}, // a leap day
    {{"b", "1900-03-01", ""}, "d"},     // the first day after the one that never was
    {{"b", "9999-12-31", "7"}, "d"},    // the last day a sheet has
    {{"c", "1900-02-28", "失败"}, "s"}, // counted otherwise before March 1900: kept as text
    {{"d", "2024-02-30", "-5"}, "s"},   // not a day
    {{"e", "2024-1-5", "7"}, "s"},      // not the form
    {{"f", "未查询", ""}, "s"},
};

class DateColumns : public ListReader, public ::testing::WithParamInterface<const char*> {};

TEST_P(DateColumns, AreDateCellsThatReadBackAsTheyWere) {
    const std::string name = GetParam();
    // ExportOptions marks the second column as dates and the third as numbers, by title.
    FakeTable table({"关键词", "日期", "总指数"});
    for (const DateRow& row : dateRows)
        table.add(row.cells);
    ExportOptions options;
    options.numberTitles = {"总指数"};
    options.dateTitles = {"日期"};
    const ExportResult result = exportTable(table, path(name), "关键词|日期|总指数", options);
    ASSERT_TRUE(result.ok) << result.error;

    // readWorkbook reports each cell's type, value and number format as an outside reader sees
    // them, keyed by sheet and reference. Row i of dateRows is sheet row i + 2, after the title.
    auto cells = readWorkbook(path(name));
    for (std::size_t i = 0; i < dateRows.size(); ++i) {
        const std::string cell = "Sheet1!B" + std::to_string(i + 2);
        EXPECT_EQ(cells[cell + ".type"], dateRows[i].dateType) << cell;
        EXPECT_EQ(cells[cell + ".value"], dateRows[i].cells[1]) << cell;
        if (std::string(dateRows[i].dateType) == "d") {
            EXPECT_EQ(cells[cell + ".numfmt"], "yyyy-mm-dd") << cell;
        }
    }
    // C2 holds 120 and must be a number, while C6, the 失败 of the fifth row, stays text. Keywords
    // and titles are text.
    EXPECT_EQ(cells["Sheet1!C2.type"], "n");
    EXPECT_EQ(cells["Sheet1!C6.type"], "s"); // the mark
    EXPECT_EQ(cells["Sheet1!A2.type"], "s");
    EXPECT_EQ(cells["Sheet1!B1.type"], "s"); // the title

    // Whatever cell type was written, the program's own reader must give back the original texts.
    const ReadList list = read(name);
    EXPECT_EQ(list.titles, (std::vector<std::string>{"关键词", "日期", "总指数"}));
    Rows expected;
    for (const DateRow& row : dateRows)
        expected.push_back(row.cells);
    EXPECT_EQ(list.rows, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, DateColumns, ::testing::Values("dates.xls", "dates.xlsx"));

// openpyxl writes dates as numbers in date formats, or with iso_dates as "d" cells; a date
// reads as YYYY-MM-DD (with the time when it has one), whatever format shows it.
TEST_F(ListReader, XlsxDatesSavedBySpreadsheetLibrary) {
    // From one set of rows the script saves three files: the default 1900 system, the 1904 system,
    // and an iso_dates file where openpyxl writes dates as "d" cells.
    runPython("make.py", R"(
import sys, datetime, openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
rows = [
    (datetime.date(2024, 1, 5), None),
    (datetime.datetime(2024, 1, 5, 13, 30), "yyyy-mm-dd h:mm:ss"),
    (45296, "mm-dd-yy"),                      # built-in format 14
    (45296, 'yyyy"年"m"月"d"日"'),
    (45296, "[$-804]dddd, mmmm dd, yyyy"),
    (45296.99999, "yyyy-mm-dd"),              # 23:59:59.1
    (0.5, "h:mm"),                            # a time of day: a number
    (45296, "0.00"),
    (45296, '"day "0'),                       # letters in quotes are no placeholders
]
def save(path, epoch=None, iso=False):
    wb = openpyxl.Workbook()
    if epoch:
        wb.epoch = epoch
    wb.iso_dates = iso
    ws = wb.active
    ws.append(["关键词", "日期"])
    for i, (value, fmt) in enumerate(rows):
        ws.append(["k%d" % i, value])
        if fmt:
            ws.cell(row=i + 2, column=2).number_format = fmt
    wb.save(path)
save(sys.argv[1])
save(sys.argv[1][:-5] + "-1904.xlsx", epoch=CALENDAR_MAC_1904)
save(sys.argv[1][:-5] + "-iso.xlsx", iso=True)
)",
              "dates.xlsx");
    // Row 5's 45296.99999 is 86399.136 seconds into its day and reads as 23:59:59. The time-only
    // h:mm value and the formats 0.00 and "day "0 leave plain numbers.
    const std::vector<std::string> dates = {
        "2024-01-05", "2024-01-05 13:30:00", "2024-01-05", "2024-01-05",
        "2024-01-05", "2024-01-05 23:59:59", "0.5",        "45296",
        "45296"};
    // In the 1904 system openpyxl converts its date values, while the same numbers are
    // 1,462 days later there.
    std::vector<std::string> dates1904 = dates;
    // Rows 2 to 5 hold raw numbers. In the 1904 system 45296 means 2024-01-05 plus 1462 days,
    // which is 2028-01-06. Rows 0 and 1 were date objects, so they stay on 2024-01-05.
    for (std::size_t i = 2; i <= 4; ++i)
        dates1904[i] = "2028-01-06";
    dates1904[5] = "2028-01-06 23:59:59";
    // Each file is paired with its expected column; the iso file must give the same texts as the
    // 1900 one.
    const std::pair<const char*, const std::vector<std::string>*> files[] = {
        {"dates.xlsx", &dates}, {"dates-1904.xlsx", &dates1904}, {"dates-iso.xlsx", &dates}};
    for (const auto& [name, expected] : files) {
        SCOPED_TRACE(name);
        const ReadList list = read(name);
        ASSERT_EQ(list.rows.size(), expected->size());
        for (std::size_t i = 0; i < expected->size(); ++i)
            EXPECT_EQ(list.rows[i][1], (*expected)[i]) << "row " << i;
    }
}

// xlwt writes dates as numbers whose cell format the workbook defines (FORMAT and XF
// records), in the 1900 or the 1904 date system.
TEST_F(ListReader, XlsDatesSavedBySpreadsheetLibrary) {
    // The same cells are saved twice, once with dates_1904 set. The reader must apply each
    // workbook's own date system for both files to read back alike.
    runPython("make.py", R"(
import sys, datetime, xlwt
def save(path, from1904):
    wb = xlwt.Workbook(encoding="utf-8")
    wb.dates_1904 = from1904
    ws = wb.add_sheet("结果")
    ws.write(0, 0, "关键词")
    ws.write(0, 1, "日期")
    cells = [(datetime.date(2024, 1, 5), "YYYY-MM-DD"),
             (datetime.datetime(2024, 1, 5, 13, 30), "YYYY-MM-DD HH:MM:SS"),
             (datetime.date(1999, 12, 31), "D-MMM-YY"),
             (0.5, "h:mm"),
             (45296, "0.00"),
             (45296.25, "General")]
    for r, (value, fmt) in enumerate(cells, start=1):
        ws.write(r, 0, "k%d" % r)
        ws.write(r, 1, value, xlwt.easyxf(num_format_str=fmt))
    wb.save(path)
save(sys.argv[1], False)
save(sys.argv[1][:-4] + "-1904.xls", True)
)",
              "dates.xls");
    for (const char* name : {"dates.xls", "dates-1904.xls"}) {
        SCOPED_TRACE(name);
        const ReadList list = read(name);
        // D-MMM-YY still reads as a full YYYY-MM-DD, and the General format keeps 45296.25 a
        // number.
        EXPECT_EQ(list.rows, (Rows{{"k1", "2024-01-05"},
                                   {"k2", "2024-01-05 13:30:00"},
                                   {"k3", "1999-12-31"},
                                   {"k4", "0.5"},
                                   {"k5", "45296"},
                                   {"k6", "45296.25"}}));
    }
}

// The rules the readers apply to a number cell's format and to its value as a date.
TEST(DateCells, FormatsThatShowDates) {
    // A null code means the id is looked up among the built-in formats.
    const std::string* builtIn = nullptr;
    struct Case {
        std::uint32_t id;
        const char* code; // nullptr: a built-in format
        bool date;
    };
    // Built-in ids 14, 22 and 31 show dates, while 0, 20, 45 and 49 do not. A custom code counts
    // as a date when it holds a day, month or year placeholder outside quotes, brackets and
    // backslash escapes. That makes h:mm, [h]:mm:ss, "day "0 and 0\d no dates.
    const Case cases[] = {
        {14, nullptr, true},
        {22, nullptr, true},
        {31, nullptr, true},  // yyyy"年"m"月"d"日" in Chinese spreadsheets
        {0, nullptr, false},  // General
        {20, nullptr, false}, // h:mm
        {45, nullptr, false}, // mm:ss
        {49, nullptr, false}, // @
        {164, "yyyy-mm-dd", true},
        {164, "mmm", true},
        {164, "DD/MM/YYYY;@", true},
        {164, "h:mm", false},
        {164, "[h]:mm:ss", false},
        {164, "0.00E+00", false},
        {164, "[Red]0;[Blue]-0", false},
        {164, "G/通用格式", false},
        {164, "\"day \"0", false},
        {164, "0\\d", false},
        {164, "#,##0_);(#,##0)", false},
        {14, "0.00", false}, // a workbook's own code for a built-in id counts
    };
    for (const Case& c : cases) {
        const std::string code = c.code != nullptr ? c.code : "";
        EXPECT_EQ(listread::isDateFormat(c.id, c.code != nullptr ? &code : builtIn), c.date)
            << c.id << " " << code;
    }
}

TEST(DateCells, DayNumbersAsDates) {
    struct Case {
        double value;
        bool from1904;
        const char* text;
    };
    // In the 1900 system, day 1 is 1900-01-01 and day 60 is the nonexistent 1900-02-29, so from
    // day 61 on the count runs one ahead of the calendar. In the 1904 system day 0 is 1904-01-01,
    // and 43834, that is 45296 minus 1462, is 2024-01-05. Values without a whole day, negative
    // values and days past 2958465 stay number texts.
    const Case cases[] = {
        {1, false, "1900-01-01"},
        {59, false, "1900-02-28"},
        {60, false, "1900-02-29"}, // the day spreadsheets count though it never was
        {61, false, "1900-03-01"},
        {45296, false, "2024-01-05"},
        {45296.5, false, "2024-01-05 12:00:00"},
        {45296.999999, false, "2024-01-06"}, // 23:59:59.9 rounds to the next day
        {2958465, false, "9999-12-31"},
        {2958466, false, "2958466"},
        {0.5, false, "0.5"}, // no day
        {-1, false, "-1"},
        {0, true, "1904-01-01"},
        {43834, true, "2024-01-05"},
        {-0.5, true, "-0.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listread::dateCellText(c.value, c.from1904), c.text)
            << c.value << (c.from1904 ? " (1904)" : "");
    // isoDateText drops a midnight time and fractional seconds and joins date and time with a
    // space. Text that is not a date comes back unchanged.
    EXPECT_EQ(listread::isoDateText("2024-01-05T00:00:00"), "2024-01-05");
    EXPECT_EQ(listread::isoDateText("2024-01-05T13:30:00.000"), "2024-01-05 13:30:00");
    EXPECT_EQ(listread::isoDateText("2024-01-05"), "2024-01-05");
    EXPECT_EQ(listread::isoDateText("soon"), "soon");
}

// ---- a BIFF workbook built record by record, for the records xlwt does not write ----

std::string le16(std::uint16_t value) {
    // Little-endian, low byte first, as BIFF records and compound files store integers.
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}
std::string le32(std::uint32_t value) {
    return le16(static_cast<std::uint16_t>(value & 0xFFFF)) +
           le16(static_cast<std::uint16_t>(value >> 16));
}
std::string le64(double value) {
    // Writes the IEEE bits of the double as two little-endian halves, low half first.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32));
}
std::string record(std::uint16_t type, const std::string& data) {
    // A BIFF record: a 16-bit type, a 16-bit data length, then the data.
    return le16(type) + le16(static_cast<std::uint16_t>(data.size())) + data;
}
std::string wide(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text)
        bytes += le16(unit);
    return bytes;
}
// An XLUnicodeString in UTF-16.
std::string wideString(std::u16string_view text) {
    // A 16-bit count of UTF-16 units, then the flag byte 0x01 marking two-byte characters.
    return le16(static_cast<std::uint16_t>(text.size())) + '\x01' + wide(text);
}
std::string cellHead(int row, int column) {
    // Row, column, then the format index 15, which every cell built here uses.
    return le16(static_cast<std::uint16_t>(row)) + le16(static_cast<std::uint16_t>(column)) +
           le16(15);
}

struct BiffOptions {
    // Zero keeps the valid index 2; BrokenFiles sets 99, past the table's four strings.
    std::uint32_t missingStringIndex = 0; // when set, a cell refers to this string index
};

std::string biffWorkbook(const BiffOptions& options = {}) {
    // The globals substream's BOF. Its 0x0005, like the 0x0010 and 0x0020 below, is the substream
    // kind: globals, worksheet and chart.
    const std::string bofGlobals = record(0x0809, le16(0x0600) + le16(0x0005) + le32(0) + le32(0));
    const std::string eof = record(0x000A, "");
    // The string table: "关键词"; "abc中" cut after "ab" and continued in UTF-16; a rich
    // "示例" with one formatting run; "失败".
    std::string sst =
        record(0x00FC, le32(5) + le32(4) + wideString(u"关键词") + le16(4) + '\x00' + "ab");
    // The first record ends inside "abc中", after the 8-bit "ab" (count 4, flag 0). This
    // continuation starts with the flag 0x01, so "c中" follows in UTF-16. The next string has flags
    // 0x09, UTF-16 plus rich text, then a run count of 1, its characters, and one four-byte
    // formatting run the reader must skip.
    sst += record(0x003C, std::string("\x01") + wide(u"c中") + le16(2) + '\x09' + le16(1) +
                              wide(u"示例") + le16(0) + le16(0) + wideString(u"失败"));
    // Points at a substream by its offset in the Workbook stream. It holds a kind byte (0
    // worksheet, 2 chart) and an 8-bit name with a one-byte length.
    auto boundSheet = [](std::uint32_t position, std::uint8_t kind, const std::string& name) {
        return record(0x0085, le32(position) + '\x00' + static_cast<char>(kind) +
                                  static_cast<char>(name.size()) + '\x00' + name);
    };
    // The sheet's offset is the size of everything before it. "Sheet1" and "Chart1" are equally
    // long, so measuring one BOUNDSHEET record twice gives the exact size of both.
    const std::size_t globalsSize =
        bofGlobals.size() + 2 * boundSheet(0, 0, "Sheet1").size() + sst.size() + eof.size();

    auto labelSst = [](int row, int column, std::uint32_t index) {
        return record(0x00FD, cellHead(row, column) + le32(index));
    };
    // An RK value. A whole number is shifted left by two with bit 1 set; any other number keeps
    // only the top 32 bits of its double. Bit 0 asks for a division by 100, so 1234 with that bit
    // reads as 12.34. 0.5 survives because its low 32 bits are zero.
    auto rk = [](double value, bool integer, bool hundredths) {
        std::uint32_t bits = 0;
        if (integer)
            bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(value) << 2) | 2u;
        else
            bits = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(value) >> 32);
        return bits | (hundredths ? 1u : 0u);
    };
    // Row 0 holds the titles in three forms: a shared string, two LABEL records with inline text,
    // and an RSTRING ending in a run count of 0.
    std::string sheet = record(0x0809, le16(0x0600) + le16(0x0010) + le32(0) + le32(0));
    sheet += labelSst(0, 0, 0);
    sheet += record(0x0204, cellHead(0, 1) + wideString(u"PC指数"));
    sheet += record(0x0204, cellHead(0, 2) + wideString(u"移动指数"));
    sheet += record(0x00D6, cellHead(0, 3) + wideString(u"总指数") + le16(0));
    sheet += labelSst(1, 0, 1);
    // A MULRK for row 1: first column 1, three pairs of format and RK value, last column 3. They
    // are expected to read as 120, 12.34 and 0.5.
    sheet += record(0x00BD, le16(1) + le16(1) + le16(15) + le32(rk(120, true, false)) + le16(15) +
                                le32(rk(1234, true, true)) + le16(15) +
                                le32(rk(0.5, false, false)) + le16(3));
    // Row 2 holds a shared string, a NUMBER 1234.0 that reads as "1234", and a BOOLERR with value
    // 1 and flag 0, a boolean that reads TRUE.
    sheet += labelSst(2, 0, options.missingStringIndex != 0 ? options.missingStringIndex : 2);
    sheet += record(0x0203, cellHead(2, 1) + le64(1234.0));
    sheet += record(0x0205, cellHead(2, 2) + '\x01' + '\x00');
    // A formula whose last result is text, held by the STRING record that follows.
    sheet += record(0x0006, cellHead(2, 3) + std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8) +
                                le16(0) + le32(0) + le16(0));
    // The formula's result has type byte 0 and ends in 0xFFFF, which marks a text result. The
    // reader must take 未查询 from this STRING record.
    sheet += record(0x0207, wideString(u"未查询"));
    sheet += labelSst(3, 0, 3);
    // With flag 1, this BOOLERR is an error; biffRows expects the code 0x2A to read as #N/A.
    // Columns 1 and 2 of row 3 have no cells and read as empty.
    sheet += record(0x0205, cellHead(3, 3) + '\x2A' + '\x01');
    // A chart embedded in the sheet: its records are not cells of the list.
    sheet += record(0x0809, le16(0x0600) + le16(0x0020) + le32(0) + le32(0));
    // A cell inside the chart substream; it must not add a row 9.
    sheet += labelSst(9, 0, 0);
    // The first EOF closes the chart substream, the second the worksheet.
    sheet += eof;
    sheet += eof;

    // The chart entry points at offset 0, so the reader must skip it by its kind and not follow
    // it.
    std::string globals = bofGlobals +
                          boundSheet(static_cast<std::uint32_t>(globalsSize), 0, "Sheet1") +
                          boundSheet(0, 2, "Chart1") + sst + eof;
    return globals + sheet;
}

// What biffWorkbook must read as: the list rows 1 to 3, with row 0 taken as the titles.
const Rows biffRows = {
    {"abc中", "120", "12.34", "0.5"}, {"示例", "1234", "TRUE", "未查询"}, {"失败", "", "", "#N/A"}};

// A compound file whose Workbook stream (under 4096 bytes) lives in the mini stream, as
// spreadsheet programs store small workbooks. Sectors: 0 FAT, 1 directory, 2 mini FAT,
// 3... the mini stream.
std::string miniCompoundFile(const std::string& stream) {
    // Compound file markers: a free sector and the end of a chain.
    const std::uint32_t free = 0xFFFFFFFF;
    const std::uint32_t end = 0xFFFFFFFE;
    // 64-byte mini sectors are packed into 512-byte sectors. A 1000-byte stream takes 16 mini
    // sectors, that is 1024 bytes, and so 2 regular sectors.
    const std::size_t miniSectors = (stream.size() + 63) / 64;
    const std::size_t dataSectors = (miniSectors * 64 + 511) / 512;

    // The header starts with the signature and a zero CLSID. Then come version 3, 512-byte sectors
    // (shift 9) and 64-byte mini sectors (shift 6).
    std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0');
    header += le16(0x3E) + le16(3) + le16(0xFFFE) + le16(9) + le16(6) + std::string(10, '\0');
    // One FAT sector and the directory at sector 1. Streams under 4096 bytes go to the mini
    // stream, whose FAT is one sector at sector 2. There are no extra DIFAT sectors, and the first
    // DIFAT slot names sector 0 as the FAT.
    header += le32(1) + le32(1) + le32(0) + le32(4096) + le32(2) + le32(1) + le32(end) + le32(0);
    header += le32(0);
    for (int i = 1; i < 109; ++i)
        header += le32(free);

    // Sector 0 is marked as FAT, and the directory and mini FAT chains end at once. The data
    // sectors from 3 on each point to the next.
    std::string fat = le32(0xFFFFFFFD) + le32(end) + le32(end);
    for (std::size_t i = 0; i < dataSectors; ++i)
        fat += le32(i + 1 == dataSectors ? end : static_cast<std::uint32_t>(4 + i));
    while (fat.size() < 512)
        fat += le32(free);

    // A 128-byte directory entry: the UTF-16 name padded to 64 bytes, and the name's length in
    // bytes with its terminator. Then come type, colour, no siblings, the child, a zeroed CLSID,
    // state and times, the start sector and the size.
    auto entry = [&](std::u16string_view name, std::uint8_t type, std::uint32_t child,
                     std::uint32_t start, std::uint32_t size) {
        std::string bytes = wide(name);
        bytes.resize(64, '\0');
        bytes += le16(static_cast<std::uint16_t>(2 * (name.size() + 1)));
        bytes += static_cast<char>(type);
        bytes += '\x01';
        bytes += le32(free) + le32(free) + le32(child) + std::string(36, '\0');
        bytes += le32(start) + le32(size) + le32(0);
        return bytes;
    };
    // The root (type 5) owns the mini stream, which starts at sector 3. Its one child, entry 1, is
    // the Workbook stream (type 2) at mini sector 0. Two empty entries fill the sector.
    std::string directory =
        entry(u"Root Entry", 5, 1, 3, static_cast<std::uint32_t>(miniSectors * 64));
    directory += entry(u"Workbook", 2, free, 0, static_cast<std::uint32_t>(stream.size()));
    directory += entry(u"", 0, free, 0, 0) + entry(u"", 0, free, 0, 0);

    std::string miniFat;
    // Chains mini sectors 0, 1 and on, up to the end of the stream.
    for (std::size_t i = 0; i < miniSectors; ++i)
        miniFat += le32(i + 1 == miniSectors ? end : static_cast<std::uint32_t>(i + 1));
    while (miniFat.size() < 512)
        miniFat += le32(free);

    std::string data = stream;
    data.resize(dataSectors * 512, '\0');
    return header + fat + directory + miniFat + data;
}

TEST_F(ListReader, XlsRecordsOfEveryKindInTheMiniStream) {
    const std::string stream = biffWorkbook();
    // Staying under the 4096-byte cutoff means the stream can only be found through the mini FAT.
    ASSERT_LT(stream.size(), 4096u);
    writeBytes(path("mini.xls"), miniCompoundFile(stream));
    const ReadList list = read("mini.xls");
    EXPECT_EQ(list.titles, titleCells);
    EXPECT_EQ(list.rows, biffRows);
}

TEST_F(ListReader, XlsRecordsOfEveryKindInRegularSectors) {
    const std::string stream = biffWorkbook();
    std::string error;
    // The same BIFF stream, this time written by xls::writeCompoundFile instead of
    // miniCompoundFile.
    ASSERT_TRUE(xls::writeCompoundFile(path("regular.xls"), u"Workbook", {stream}, error)) << error;
    const ReadList list = read("regular.xls");
    EXPECT_EQ(list.titles, titleCells);
    EXPECT_EQ(list.rows, biffRows);
}

// A workbook read by its content, whichever of the two extensions it was saved under.
TEST_F(ListReader, WorkbookUnderTheOtherExtension) {
    FakeTable table = resultTable({{"示例", "1", "2", "3"}});
    ASSERT_TRUE(exportTable(table, path("a.xlsx"), programTitles).ok);
    ASSERT_TRUE(exportTable(table, path("b.xls"), programTitles).ok);
    // After the renames, only the content can tell the reader which format each file holds.
    fs::rename(path("a.xlsx"), path("a.xls"));
    fs::rename(path("b.xls"), path("b.xlsx"));
    EXPECT_EQ(read("a.xls").rows, (Rows{{"示例", "1", "2", "3"}}));
    EXPECT_EQ(read("b.xlsx").rows, (Rows{{"示例", "1", "2", "3"}}));
}

// ---- files that cannot be read ----

struct BrokenCase {
    const char* what;
    const char* name;
    // Builds the damaged file from the bytes of a good .xls and a good .xlsx export.
    std::function<std::string(const std::string& xls, const std::string& xlsx)> bytes;
    const char* reason;
    std::optional<ErrorKind> kind = std::nullopt; // absent: by the reason (see expectFailure)
};

void PrintTo(const BrokenCase& c, std::ostream* out) {
    *out << c.what;
}

void set32(std::string& bytes, std::size_t at, std::uint32_t value) {
    // Overwrites the four bytes at `at` with `value` in little-endian order.
    bytes.replace(at, 4, le32(value));
}

class BrokenFiles : public ListReader, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenFiles, FailWithAReason) {
    const BrokenCase& c = GetParam();
    FakeTable table = resultTable(resultRows);
    ASSERT_TRUE(exportTable(table, path("good.xls"), programTitles).ok);
    ASSERT_TRUE(exportTable(table, path("good.xlsx"), programTitles).ok);
    // Both good files are exported first, so each case can damage whichever one it needs.
    writeBytes(path(c.name), c.bytes(readBytes(path("good.xls")), readBytes(path("good.xlsx"))));
    expectFailure(c.name, c.reason, c.kind);
}

// A small valid .xls, built once and damaged in place by several cases.
const std::string miniXls = miniCompoundFile(biffWorkbook());

INSTANTIATE_TEST_SUITE_P(
    Damage, BrokenFiles,
    ::testing::Values(
        BrokenCase{"empty .xlsx", "e.xlsx", [](auto&, auto&) { return std::string(); },
                   "the file is empty"},
        BrokenCase{"empty .xls", "e.xls", [](auto&, auto&) { return std::string(); },
                   "the file is empty"},
        BrokenCase{"garbage", "g.xlsx",
                   [](auto&, auto&) { return std::string("not a workbook at all\r\n", 23); },
                   "not an .xls or .xlsx workbook"},
        BrokenCase{"zip cut in half", "cut.xlsx",
                   [](auto&, const std::string& xlsx) { return xlsx.substr(0, xlsx.size() / 2); },
                   "not a complete .xlsx workbook"},
        BrokenCase{"a changed byte in a packed part", "changed.xlsx",
                   [](auto&, const std::string& xlsx) {
                       std::string bytes = xlsx;
                       // This finds the first place the 24-character part name occurs. The byte 40
                       // past its end gets bit 0x10 flipped, and the failure must name that part.
                       const std::size_t at = bytes.find("xl/worksheets/sheet1.xml");
                       bytes[at + 24 + 40] = static_cast<char>(bytes[at + 24 + 40] ^ 0x10);
                       return bytes;
                   },
                   "\"xl/worksheets/sheet1.xml\""},
        BrokenCase{"compound file cut in half", "cut.xls",
                   [](const std::string& xls, auto&) { return xls.substr(0, xls.size() / 2); },
                   "container is damaged"},
        BrokenCase{"compound file header alone", "cut.xls",
                   [](const std::string& xls, auto&) { return xls.substr(0, 512); },
                   "container is damaged"},
        BrokenCase{"a sector chain running in a circle", "loop.xls",
                   [](auto&, auto&) {
                       std::string bytes = miniXls;
                       // Offset 512 is the FAT, and its entry 3 is the mini stream's first sector.
                       set32(bytes, 512 + 4 * 3, 3); // the mini stream's sector points at itself
                       return bytes;
                   },
                   "container is damaged"},
        BrokenCase{"a mini sector chain running in a circle", "loop.xls",
                   [](auto&, auto&) {
                       std::string bytes = miniXls;
                       // Offset 3 * 512 is sector 2, the mini FAT, and this is its entry 0.
                       set32(bytes, 3 * 512, 0); // the first mini sector points at itself
                       return bytes;
                   },
                   "container is damaged"},
        BrokenCase{"a directory beyond the end", "far.xls",
                   [](auto&, auto&) {
                       std::string bytes = miniXls;
                       // Header offset 48 holds the first directory sector; 0x00FFFFFF lies far
                       // beyond the file's few sectors.
                       set32(bytes, 48, 0x00FFFFFF);
                       return bytes;
                   },
                   "container is damaged"},
        BrokenCase{"a cell referring past the string table", "index.xls",
                   [](auto&, auto&) {
                       BiffOptions options;
                       options.missingStringIndex = 99;
                       return miniCompoundFile(biffWorkbook(options));
                   },
                   "refers to a text the workbook does not have"},
        BrokenCase{"a compound file without a workbook", "other.xls",
                   [](auto&, auto&) {
                       std::string bytes = miniXls;
                       // Offset 512 * 2 + 128 is the name of the second directory entry.
                       // "Workbook" becomes "WordDocu", the same 16 bytes, so no stream has the
                       // workbook's name.
                       bytes.replace(512 * 2 + 128, 16, wide(u"WordDocu"));
                       return bytes;
                   },
                   "no workbook stream"},
        BrokenCase{"a text file holding binary data", "bin.txt",
                   [](const std::string& xls, auto&) { return xls; }, "binary data"},
        BrokenCase{"an extension the program does not export", "list.doc",
                   [](auto&, auto&) { return std::string("a|1|2|3|\r\n"); }, "",
                   ErrorKind::NotAListFile}));

// Shapes whose cost once grew with the square of their size, or whose copies grew far
// beyond the file: each is refused with its reason, or read, in about a second per
// megabyte at most.
TEST_F(ListReader, HostileShapesAreRefusedOrReadQuickly) {
    // The script builds three .xlsx shapes. The first has 5000 sheet entries all targeting one
    // part among 60000 empty zip entries, and must be refused. The second has one sheet among the
    // same entries and must read. The third has a 200000-character shared text used by 4800 cells,
    // whose copies would come to 960,000,000 characters.
    runPython("hostile.py", R"(
import os, sys, zipfile
folder = os.path.dirname(sys.argv[1])
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
def book(name, sheets, junk=0, strings="<si><t>a</t></si>", cells="<c r='A1' t='s'><v>0</v></c>"):
    listed = "".join("<sheet name='S%d' sheetId='%d' r:id='rId%d'/>" % (i, i + 1, i + 10)
                     for i in range(sheets))
    rels = "".join("<Relationship Id='rId%d' Type='%s/worksheet' Target='worksheets/s.xml'/>"
                   % (i + 10, rel) for i in range(sheets))
    with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(junk):
            z.writestr("junk/%d.bin" % i, "")
        z.writestr("xl/workbook.xml", "<workbook xmlns='" + main + "' xmlns:r='" + rel +
                   "'><sheets>" + listed + "</sheets></workbook>")
        z.writestr("xl/_rels/workbook.xml.rels",
                   "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/"
                   "relationships'>" + rels + "<Relationship Id='rId2' Type='" + rel +
                   "/sharedStrings' Target='strings.xml'/></Relationships>")
        z.writestr("xl/strings.xml", "<sst xmlns='" + main + "'>" + strings + "</sst>")
        z.writestr("xl/worksheets/s.xml", "<worksheet xmlns='" + main + "'><sheetData>"
                   "<row r='1'>" + cells + "</row></sheetData></worksheet>")
book("entries-and-references.xlsx", 5000, junk=60000)
book("entries-one-sheet.xlsx", 1, junk=60000)
book("one-text-everywhere.xlsx", 1, strings="<si><t>" + "q" * 200000 + "</t></si>",
     cells="<c t='s'><v>0</v></c>" * 4800)
)",
              "unused");
    // BOUNDSHEET records that all name the one sheet substream.
    const std::string bof = record(0x0809, le16(0x0600) + le16(0x0005) + le32(0) + le32(0));
    const std::string eof = record(0x000A, "");
    const std::string sheetBof = record(0x0809, le16(0x0600) + le16(0x0010) + le32(0) + le32(0));
    const int references = 20000;
    // Used only for its size: every BOUNDSHEET below has the same length, whatever offset it
    // holds.
    const std::string sheetEntry =
        record(0x0085, le32(0) + '\x00' + '\x00' + '\x01' + '\x00' + "S");
    // Each BOUNDSHEET points at globalsSize, the start of the one sheet substream, so all 20000
    // entries name the same data.
    const std::size_t globalsSize = bof.size() + references * sheetEntry.size() + eof.size();
    std::string globals = bof;
    for (int i = 0; i < references; ++i)
        globals += record(0x0085, le32(static_cast<std::uint32_t>(globalsSize)) + '\x00' + '\x00' +
                                      '\x01' + '\x00' + "S");
    globals += eof;
    std::string sheet = sheetBof;
    for (int row = 0; row < 2000; ++row)
        sheet += record(0x0203, cellHead(row, 0) + le64(row));
    sheet += eof;
    std::string error;
    ASSERT_TRUE(xls::writeCompoundFile(path("one-sheet-named-often.xls"), u"Workbook",
                                       {globals + sheet}, error))
        << error;

    struct Case {
        const char* name;
        const char* reason; // empty: the file reads
    };
    for (const Case& c : {Case{"entries-and-references.xlsx", "one sheet part for several"},
                          Case{"entries-one-sheet.xlsx", ""},
                          Case{"one-text-everywhere.xlsx", "over 64 MiB of cell text"},
                          Case{"one-sheet-named-often.xls", "names the same data twice"}}) {
        SCOPED_TRACE(c.name);
        // The allowed time grows with the file: a 3 MB file gets 20 + 30 = 50 seconds.
        const double megabytes = static_cast<double>(fs::file_size(path(c.name))) / (1 << 20);
        const auto start = std::chrono::steady_clock::now();
        // An empty reason means the file must read, with its one shared text "a" as the title.
        if (*c.reason == '\0')
            EXPECT_EQ(read(c.name).titles, std::vector<std::string>{"a"});
        else
            expectFailure(c.name, c.reason);
        // A guard against reads that grow with the square of the file (minutes, not seconds),
        // not a speed goal: the sanitizers and a busy machine may take ten times as long.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 20.0 + 10.0 * megabytes) << megabytes << " MB";
    }
}

// A cancel while a list is read ends the read: text lists, workbooks and the file itself
// ask the cancel often, whatever the list's shape.
TEST_F(ListReader, ACancelDuringTheReadEndsIt) {
    FakeTable table;
    for (int i = 0; i < 20000; ++i)
        table.addResult("关键词" + std::to_string(i), std::to_string(i), "1", "2");
    for (const char* name : {"long.txt", "long.xlsx", "long.xls"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(exportTable(table, path(name), programTitles).ok);
        // after = 1 cancels at the first ask, and after = 3 at the third, later in the read.
        // Either way the read must fail as ReadCancelled with no rows.
        for (const int after : {1, 3}) {
            int asked = 0;
            ReadList list;
            Error error;
            EXPECT_FALSE(
                readExportedList(path(name), list, error, [&] { return ++asked >= after; }));
            EXPECT_EQ(error.kind, ErrorKind::ReadCancelled) << error;
            EXPECT_TRUE(list.rows.empty());
        }
        ReadList list;
        Error error;
        // A callback that never cancels must let all 20000 rows through.
        EXPECT_TRUE(readExportedList(path(name), list, error, [] { return false; })) << error;
        EXPECT_EQ(list.rows.size(), 20000u);
    }
}

// A file far larger than any list is refused before it is read.
TEST_F(ListReader, AFileLargerThanAnyListIsRefusedUpFront) {
    for (const char* name : {"huge.txt", "huge.xlsx"}) {
        std::ofstream(path(name), std::ios::binary).close();
        // 128 MiB plus one byte, 134217729 bytes, must be refused by its size alone. resize_file
        // lengthens the empty file without writing data.
        fs::resize_file(path(name), (std::uintmax_t{128} << 20) + 1); // sparse on disk
        expectFailure(name, "", ErrorKind::ListTooLarge);
    }
}

TEST_F(ListReader, MissingFileAndFolderFailWithAReason) {
    // A missing file and a folder under a list's name each get their own kind; no reason text is
    // required.
    expectFailure("missing.xlsx", "", ErrorKind::FileMissing);
    fs::create_directories(path("folder.txt"));
    expectFailure("folder.txt", "", ErrorKind::IsFolder);
}

// Workbooks made to hurt a reader: each one is refused with its reason. The script writes
// one .xlsx per case, named by the case, beside the file named on its command line.
TEST_F(ListReader, HostileXlsxRefused) {
    // Each book has one sheet and one strings part. The cases are an entity chain in a DTD, a 3
    // MiB attribute, and a 300000-character inline text. Then come row 1048577, column XFE, shared
    // index 1 in a one-string table, an unclosed c element, and a zip with no workbook parts.
    runPython("make.py", R"(
import os, sys, zipfile
folder = os.path.dirname(sys.argv[1])
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
def book(name, sheet, strings=None):
    parts = {
        "xl/workbook.xml": "<workbook xmlns='" + main + "' xmlns:r='" + rel + "'><sheets>"
                           "<sheet name='A' sheetId='1' r:id='rId1'/></sheets></workbook>",
        "xl/_rels/workbook.xml.rels":
            "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
            "<Relationship Id='rId1' Type='" + rel + "/worksheet' Target='worksheets/s.xml'/>"
            "<Relationship Id='rId2' Type='" + rel + "/sharedStrings' Target='strings.xml'/>"
            "</Relationships>",
        "xl/strings.xml": strings or "<sst xmlns='" + main + "'><si><t>a</t></si></sst>",
        "xl/worksheets/s.xml": "<worksheet xmlns='" + main + "'><sheetData>" + sheet +
                               "</sheetData></worksheet>"}
    with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_DEFLATED) as z:
        for part, text in parts.items():
            z.writestr(part, text)
laughs = ("<!DOCTYPE s [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>]>"
          "<sst xmlns='" + main + "'><si><t>&b;</t></si></sst>")
book("laughs.xlsx", "<row r='1'><c r='A1' t='s'><v>0</v></c></row>", laughs)
book("huge-tag.xlsx", "<row r='1'><c r='A1' x='" + "y" * (3 << 20) + "'><v>1</v></c></row>")
book("huge-text.xlsx", "<row r='1'><c r='A1' t='inlineStr'><is><t>" + "z" * 300000 + "</t></is></c></row>")
book("far-row.xlsx", "<row r='1048577'><c t='s'><v>0</v></c></row>")
book("far-cell.xlsx", "<row r='1'><c r='XFE1' t='s'><v>0</v></c></row>")
book("no-string.xlsx", "<row r='1'><c r='A1' t='s'><v>1</v></c></row>")
book("not-xml.xlsx", "<row r='1'><c r='A1'><v>1</v></row>")
with zipfile.ZipFile(os.path.join(folder, "readme.xlsx"), "w") as z:
    z.writestr("readme.txt", "hello")
)",
              "unused");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"laughs.xlsx", "document type declaration"},
        {"huge-tag.xlsx", "XML item larger than 1 MiB"},
        {"huge-text.xlsx", "more text than a workbook cell can"},
        {"far-row.xlsx", "row outside the rows a sheet can hold"},
        {"far-cell.xlsx", "\"XFE1\", which is not a place a sheet has"},
        {"no-string.xlsx", "refers to a shared text the workbook does not have"},
        {"not-xml.xlsx", "not well-formed XML"},
        {"readme.xlsx", "not an .xlsx workbook"},
    };
    // No kind is given, so each reason decides between ListTooLarge and NotAList in expectFailure.
    for (const auto& [name, reason] : cases)
        expectFailure(name, reason);
}

// A sheet whose cells lie far to the right would take a row of empty cells each: the
// padding counts against the memory a list may take, so such a sheet fails early.
TEST(ListAssembly, PaddingCountsAgainstTheMemoryLimit) {
    // 100 rows, each with one cell in the given column, all on one sheet.
    auto sheetAt = [](std::uint32_t column) {
        listread::Sheet sheet;
        for (std::uint32_t row = 0; row < 100; ++row)
            sheet.cells.push_back({row, column, "x"});
        return std::vector<listread::Sheet>{sheet};
    };
    // At column 3 each row needs 4 cells. At column 16383 each needs 16384, about 1.6 million for
    // 100 rows, and that must overrun the 1 MiB budget.
    for (const auto& [column, fits] : {std::pair{3u, true}, std::pair{16383u, false}}) {
        std::vector<listread::Sheet> sheets = sheetAt(column);
        listread::Budget budget(1 << 20);
        ReadList list;
        std::string reason;
        EXPECT_EQ(listread::assembleList(sheets, budget, list, reason), fits) << column;
        // A refusal reports exactly listread::tooLarge, and a success leaves the reason empty.
        EXPECT_EQ(reason, fits ? "" : listread::tooLarge) << column;
    }
}

// Every cut and every changed byte of a workbook either reads or fails with a reason:
// no crash, no endless loop (run under the address sanitizer to see more).
TEST_F(ListReader, DamagedWorkbooksNeverCrash) {
    FakeTable table = resultTable(resultRows);
    ASSERT_TRUE(exportTable(table, path("good.xls"), programTitles).ok);
    ASSERT_TRUE(exportTable(table, path("good.xlsx"), programTitles).ok);
    // The two exports and the mini-stream .xls are each damaged in many ways.
    const std::vector<std::pair<std::string, std::string>> originals = {
        {"d.xls", readBytes(path("good.xls"))},
        {"d.xlsx", readBytes(path("good.xlsx"))},
        {"m.xls", miniXls}};
    for (const auto& [name, good] : originals) {
        std::vector<std::string> variants;
        // Every prefix at steps of 37 bytes, starting with the empty file. Then one flipped byte
        // every 29 bytes: inverted at even offsets, XORed with 0x41 at odd ones.
        for (std::size_t size = 0; size < good.size(); size += 37)
            variants.push_back(good.substr(0, size));
        for (std::size_t at = 0; at < good.size(); at += 29) {
            std::string changed = good;
            changed[at] = static_cast<char>(changed[at] ^ (at % 2 == 0 ? 0xFF : 0x41));
            variants.push_back(changed);
        }
        for (std::size_t i = 0; i < variants.size(); ++i) {
            writeBytes(path(name), variants[i]);
            ReadList list;
            Error error;
            // Reads that succeed are not checked. A failing read must still name the file and
            // leave no rows.
            if (!readExportedList(path(name), list, error)) {
                EXPECT_EQ(error.subject, path(name)) << name << " " << i;
                EXPECT_TRUE(list.rows.empty()) << name << " " << i;
            }
        }
    }
}

} // namespace
} // namespace corvanta::test
