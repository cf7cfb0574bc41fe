#include "CoreTestSupport.h"
#include "core/KeywordImport.h"
#include "core/ResultsTable.h"
#include "core/RowRecord.h"
#include "export/TableExport.h"
#include "support/ErrorOutput.h"
#include "util/CodePage.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>

namespace corvanta {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

Lines keywordsOf(const ResultsTable& table) {
    Lines keywords;
    for (int row = 0; row < table.rowCount(); ++row)
        keywords.push_back(table.cellText(row, KeywordColumn));
    return keywords;
}

std::string utf16le(const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : codePageToWide(utf8)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// ---- text saved by spreadsheet programs ----

struct SheetTextCase {
    const char* name;
    const char* file; // its name: the extension decides between .csv and .txt
    std::string bytes;
    Lines keywords;
};

class SpreadsheetText : public testing::TestWithParam<SheetTextCase> {};

TEST_P(SpreadsheetText, GivesTheKeywordColumn) {
    const SheetTextCase& c = GetParam();
    test::TempFolder folder;
    ResultsTable table;
    const ImportResult result = importKeywords(folder.file(c.file, c.bytes), table);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(keywordsOf(table), c.keywords);
    EXPECT_EQ(result.rows, static_cast<int>(c.keywords.size()));
    EXPECT_FALSE(table.rowState(0).queried);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpreadsheetText,
    testing::Values(
        // Excel's "CSV UTF-8": a byte-order mark, commas, quotes around a field that holds a
        // comma, a quote or a line break; the title row is no keyword, blanks are trimmed.
        SheetTextCase{
            "utf8_bom_quoted",
            "k.csv",
            "\xEF\xBB\xBF关键词,分类\r\n\"a,b\",x\r\n\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n"
            "  c  ,y\r\n,z\r\n12306,n\r\n",
            {"a,b", "say \"hi\"", "c", "12306"}},
        // Excel's CSV in a Chinese Windows: GBK, the keyword column titled in the second place.
        SheetTextCase{"gbk_second_column",
                      "k.csv",
                      utf8ToAnsi("分类,关键词\r\nA,中国\r\nB,\"北京,上海\"\r\n"),
                      {"中国", "北京,上海"}},
        // Semicolons where the decimal comma is the custom; titles in any letter case.
        SheetTextCase{
            "semicolons", "k.csv", "Nr;KEYWORDS;Note\n1;alpha;x,y\n2; beta ;\n", {"alpha", "beta"}},
        SheetTextCase{"sep_line", "k.csv", "sep=,\r\nKeyword,n\r\nx;y,1\r\n", {"x;y"}},
        SheetTextCase{"utf16_tabs", "k.csv", utf16le("搜索词\t量\r\n中国\t1\r\n"), {"中国"}},
        // Excel's "Unicode text" is a .txt of tab-separated columns.
        SheetTextCase{"unicode_text", "k.txt", utf16le("分类\t关键字\r\nA\t中国\r\n"), {"中国"}},
        // No title: the first column, its first row a keyword like the others.
        SheetTextCase{"untitled", "k.csv", "apple,3\r\npear,4\r\n", {"apple", "pear"}},
        SheetTextCase{"one_column", "k.csv", "a\r\nb c\r\n", {"a", "b c"}},
        // A plain text list with tabs but no titled column stays one keyword a line.
        SheetTextCase{"txt_lines_with_tabs", "k.txt", "a\tb\r\nc\r\n", {"a\tb", "c"}}),
    [](const testing::TestParamInfo<SheetTextCase>& param) {
        return std::string(param.param.name);
    });

// ---- workbooks ----

// Whether this build can run the system's Python with openpyxl, which writes workbooks as
// spreadsheet programs do.
#ifdef CORVANTA_TEST_PYTHON
constexpr bool kWorkbookLibrary = true;
#else
constexpr bool kWorkbookLibrary = false;
#endif

class KeywordWorkbook : public testing::Test {
protected:
    test::TempFolder folder;

#ifdef CORVANTA_TEST_PYTHON
    // Runs the system's Python with `arguments` (quoted each); true when it ended well.
    static bool runPython(const std::vector<std::string>& arguments) {
        std::string command = std::string("\"") + CORVANTA_TEST_PYTHON + "\"";
        for (const std::string& argument : arguments)
            command += " \"" + argument + "\"";
        command += " 2>&1";
        std::FILE* pipe = popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr) << command;
        if (pipe == nullptr)
            return false;
        std::string printed;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            printed.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_EQ(status, 0) << command << "\n" << printed;
        return status == 0;
    }
#endif

    // Runs a Python script that writes `output` with openpyxl, as a spreadsheet program
    // saves a workbook.
    std::string saveWithOpenpyxl(const std::string& code, const std::string& output) {
#ifndef CORVANTA_TEST_PYTHON
        // A build without the system's Python (the Windows check under Wine) skips the tests
        // that need it (see kWorkbookLibrary).
        static_cast<void>(code);
        return folder.path(output);
#else
        const std::string target = folder.path(output);
        runPython({folder.file("make.py", code), target});
        return target;
#endif
    }

    Lines keywordsIn(const std::string& path) {
        ResultsTable table;
        const ImportResult result = importKeywords(path, table);
        EXPECT_TRUE(result.ok) << result.error;
        return keywordsOf(table);
    }
};

TEST_F(KeywordWorkbook, ChineseWorkbookGivesItsKeywordSheetAndColumn) {
    if (!kWorkbookLibrary)
        GTEST_SKIP() << "no Python with openpyxl in this build";
    const std::string path = saveWithOpenpyxl(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
notes = wb.active
notes.title = "说明"
notes.append(["这不是关键词"])
ws = wb.create_sheet("关键词列表")
ws.append(["序号", "关键词", "备注"])
ws.append([1, "  北京旅游 ", "x"])
ws.append([2, 12306, None])
ws.append([3, None, "empty"])
ws.append([])
ws.append([4, 3.5, None])
ws.append([5, "a\tb", None])
wb.save(sys.argv[1])
)",
                                              "中文.xlsx");
    EXPECT_EQ(keywordsIn(path), (Lines{"北京旅游", "12306", "3.5", "a\tb"}));
}

TEST_F(KeywordWorkbook, UntitledWorkbookGivesItsFirstColumnOnItsFirstSheet) {
    if (!kWorkbookLibrary)
        GTEST_SKIP() << "no Python with openpyxl in this build";
    const std::string path = saveWithOpenpyxl(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws["B2"] = "first"
ws["C2"] = "not this"
ws["B3"] = 12306
ws["B5"] = "  "
ws["B6"] = "last"
other = wb.create_sheet("Sheet2")
other["A1"] = "elsewhere"
wb.save(sys.argv[1])
)",
                                              "plain.xlsx");
    EXPECT_EQ(keywordsIn(path), (Lines{"first", "12306", "last"}));
    // The same workbook named .xls (or .txt) reads by what it holds.
    std::filesystem::copy_file(path, folder.path("renamed.xls"));
    EXPECT_EQ(keywordsIn(folder.path("renamed.xls")), (Lines{"first", "12306", "last"}));
}

// Hundreds of lists as spreadsheet programs save them (workbooks written by openpyxl and
// xlwt, .csv by Python's csv module in four encodings and three separators), of random
// shapes: sheets, title rows, a keyword column anywhere, blanks, numbers. The keywords each
// must give are worked out by the script on its own, from the rule the README states.
TEST_F(KeywordWorkbook, HundredsOfSavedListsGiveTheirKeywordColumn) {
    if (!kWorkbookLibrary)
        GTEST_SKIP() << "no Python with openpyxl in this build";
#ifdef CORVANTA_TEST_PYTHON
    constexpr int kLists = 300;
    ASSERT_TRUE(runPython({std::string(CORVANTA_TEST_SOURCE_DIR) + "/keyword_workbooks.py",
                           folder.path(""), std::to_string(kLists), "20261213"}));

    std::ifstream expectedFile(folder.path("expected.json"));
    const nlohmann::json expected = nlohmann::json::parse(expectedFile);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kLists));
    int mismatches = 0;
    for (const nlohmann::json& list : expected) {
        const std::string file = list.at("file").get<std::string>();
        Error error;
        const std::optional<KeywordList> read = readKeywordList(folder.path(file), error);
        const Lines wanted = list.at("keywords").get<Lines>();
        if (!read || read->keywords != wanted) {
            ++mismatches;
            ADD_FAILURE() << file << ": " << (read ? "" : error.detail + " ")
                          << testing::PrintToString(read ? read->keywords : Lines{}) << " wanted "
                          << testing::PrintToString(wanted);
        }
        if (mismatches > 5)
            break; // the first few say enough
    }
#endif
}

// A .xls written by the program's own writer: a title row, the keyword column second.
TEST_F(KeywordWorkbook, XlsGivesTheTitledColumn) {
    ResultsTable source;
    source.appendKeywords({"甲", "12306", "  乙  "});
    const std::string path = folder.path("list.xls");
    const ExportResult written = exportTable(source, path, "序号|关键词");
    if (!written.ok && written.error.kind == ErrorKind::XlsUnavailable)
        GTEST_SKIP() << "this build writes no .xls";
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(keywordsIn(path), (Lines{"甲", "12306", "乙"}));
}

// ---- the program's own lists ----

TEST_F(KeywordWorkbook, OwnExportsComeBackWithTheirFiguresOrAsKeywords) {
    ResultsTable source;
    source.appendKeywords({"keyword 2193", "甲", "乙"});
    QueryOutcome ok;
    ok.status = QueryStatus::Ok;
    ok.pc = "1419";
    ok.mobile = "6884";
    ok.overall = "8303";
    source.setOutcome(0, ok);
    QueryOutcome blocked;
    blocked.status = QueryStatus::RequestBlocked;
    blocked.pc = blocked.mobile = blocked.overall = statusMark(QueryStatus::RequestBlocked);
    source.setOutcome(1, blocked);
    for (const char* name : {"own.txt", "own.csv", "own.xlsx"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.path(name);
        const ExportResult written = exportTable(source, path, "关键词|PC指数|移动指数|总指数");
        ASSERT_TRUE(written.ok) << written.error;

        ResultsTable keywordsOnly;
        ASSERT_TRUE(importKeywords(path, keywordsOnly).ok);
        EXPECT_EQ(keywordsOf(keywordsOnly), (Lines{"keyword 2193", "甲", "乙"}));
        EXPECT_FALSE(keywordsOnly.rowState(0).queried);
        EXPECT_EQ(keywordsOnly.cellText(0, PcColumn), "");

        ResultsTable table;
        table.appendKeywords({"before"});
        const ImportResult result = importKeywords(path, table, true);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.rows, 3);
        EXPECT_EQ(keywordsOf(table), (Lines{"before", "keyword 2193", "甲", "乙"}));
        EXPECT_TRUE(table.rowState(1).queried);
        EXPECT_EQ(table.rowState(1).status, QueryStatus::Ok);
        EXPECT_EQ(table.cellText(1, PcColumn), "1419");
        EXPECT_EQ(table.cellText(1, OverallColumn), "8303");
        EXPECT_EQ(table.rowState(2).status, QueryStatus::RequestBlocked);
        EXPECT_FALSE(table.rowState(3).queried); // never asked: asked by the next run
    }
}

// ---- what cannot be read ----

TEST_F(KeywordWorkbook, ErrorsNameTheFileSheetAndRow) {
    if (!kWorkbookLibrary)
        GTEST_SKIP() << "no Python with openpyxl in this build";
    const std::string workbook = saveWithOpenpyxl(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
wb.active.title = "Sheet1"
ws = wb.create_sheet("关键词")
ws.append(["关键词"])
ws.append(["fine"])
ws.append(["two\nlines"])
wb.save(sys.argv[1])
)",
                                                  "bad.xlsx");
    const std::string csv =
        folder.file("bad.csv", "关键词,n\r\nfine,1\r\n\"two\r\nlines\",2\r\n\"ok\nhere\"x\r\n");
    const std::string damaged = folder.file("damaged.xlsx", "PK\x03\x04 not really a zip"s);
    const std::string text = folder.file("text.xlsx", "keyword\r\nabc\r\n");

    struct Case {
        std::string path;
        ErrorKind kind;
        int line;
        std::string sheet;
    };
    for (const Case& c :
         {Case{workbook, ErrorKind::ControlCharacter, 3, "关键词"},
          Case{csv, ErrorKind::ControlCharacter, 3, ""}, Case{damaged, ErrorKind::NotAList, 0, ""},
          Case{text, ErrorKind::NotAList, 0, ""}}) {
        SCOPED_TRACE(c.path);
        ResultsTable table;
        table.appendKeywords({"kept"});
        const ImportResult result = importKeywords(c.path, table);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.kind, c.kind) << result.error;
        EXPECT_EQ(result.error.subject, c.path);
        EXPECT_EQ(result.error.line, c.line);
        EXPECT_EQ(result.error.sheet, c.sheet);
        EXPECT_EQ(keywordsOf(table), Lines{"kept"}); // nothing added
    }
}

} // namespace
} // namespace corvanta
