#include "export/ListText.h"

#include "export/ExportTestSupport.h"
#include "export/FakeTable.h"
#include "export/ListReader.h"
#include "support/ErrorOutput.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

namespace corvanta::test {
namespace {

// GB18030 bytes of the texts used below, spelled out so the check does not go through the
// converter under test.
const std::string guanJianCi = "\xB9\xD8\xBC\xFC\xB4\xCA";             // 关键词
const std::string grinning = "\x94\x39\xFC\x36";                       // U+1F600, not in GBK
const std::string titleLineBytes = guanJianCi + "|PC\xD6\xB8\xCA\xFD|" // PC指数
                                                "\xD2\xC6\xB6\xAF\xD6\xB8\xCA\xFD|" // 移动指数
                                                "\xD7\xDC\xD6\xB8\xCA\xFD";         // 总指数

struct ColumnMapCase {
    const char* name;
    std::vector<std::string> columns;
    std::string titles;
    std::vector<int> expected;
};

class ColumnMap : public ::testing::TestWithParam<ColumnMapCase> {};

TEST_P(ColumnMap, MapsEachTitleToItsColumn) {
    const ColumnMapCase& c = GetParam();
    FakeTable list(c.columns);
    std::vector<int> map{7, 7, 7, 7, 7, 7, 7}; // replaced as a whole
    buildColumnMap(list, c.titles, "|", map);
    EXPECT_EQ(map, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, ColumnMap,
    ::testing::Values(ColumnMapCase{"ProgramTitlesSkipTheNumberColumn",
                                    {"序号", "关键词", "PC指数", "移动指数", "总指数"},
                                    programTitles,
                                    {1, 2, 3, 4}},
                      ColumnMapCase{"FollowsTheOrderOfTheTitles",
                                    {"序号", "关键词", "PC指数", "移动指数", "总指数"},
                                    "总指数|关键词",
                                    {4, 1}},
                      ColumnMapCase{"IgnoresBlanksAndLetterCase",
                                    {"序号", " Keyword ", "PC指数"},
                                    "keyword\xE3\x80\x80|  pc指数",
                                    {1, 2}},
                      // A title naming no column keeps its own place (an empty field) instead of
                      // letting the following titles slide into it.
                      ColumnMapCase{"UnknownTitleGetsAnEmptyField",
                                    {"序号", "关键词", "PC指数"},
                                    "关键词|无此列|PC指数",
                                    {1, -1, 2}},
                      // Two columns with the same title: still one entry, the first of them.
                      ColumnMapCase{"DuplicateColumnGivesOneEntry", {"A", "B", "a"}, "a|b", {0, 1}},
                      ColumnMapCase{"EmptyTitlesGiveNoEntry", {"A"}, "", {}},
                      ColumnMapCase{"EmptyPieceIsATitleToo", {"A", "B"}, "A||B", {0, -1, 1}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ColumnMapTitleLine, ReplacesEveryBarBySeparator) {
    FakeTable list;
    std::vector<int> map;
    EXPECT_EQ(buildColumnMap(list, programTitles, ", ", map), "关键词, PC指数, 移动指数, 总指数");
    EXPECT_EQ(buildColumnMap(list, "a|b|", "\t", map), "a\tb\t");
}

class ListTextFile : public ExportFolder {
protected:
    int write(const FakeTable& list, const std::string& name, bool titles = false,
              const std::string& separator = "|", const ExportProgress& progress = {}) {
        error_ = {};
        return writeListText(list, path(name), programTitles, separator, titles, progress, error_);
    }
    Error error_;
};

TEST_F(ListTextFile, WritesLegacyCodePageFieldsWithCrLf) {
    FakeTable list;
    list.addResult("示例", "120", "340", "460").addResult("示例").addResult("😀", "", "5");
    ASSERT_EQ(write(list, "out.txt"), 4) << error_;
    EXPECT_EQ(readBytes(path("out.txt")), kGbkShiLi + "|120|340|460|\r\n" + //
                                              kGbkShiLi + "||||\r\n" +      //
                                              grinning + "||5||\r\n");
}

TEST_F(ListTextFile, TitleLineOnlyWhenAskedAndWithoutTrailingSeparator) {
    FakeTable list;
    list.addResult("示例", "1", "2", "3");
    ASSERT_EQ(write(list, "titled.txt", true), 4) << error_;
    EXPECT_EQ(readBytes(path("titled.txt")), titleLineBytes + "\r\n" + kGbkShiLi + "|1|2|3|\r\n");

    ASSERT_EQ(write(list, "tabs.txt", true, "\t"), 4) << error_;
    std::string expectedTitle = titleLineBytes;
    for (char& c : expectedTitle)
        c = c == '|' ? '\t' : c;
    EXPECT_EQ(readBytes(path("tabs.txt")), expectedTitle + "\r\n" + kGbkShiLi + "\t1\t2\t3\t\r\n");
}

TEST_F(ListTextFile, NothingIsQuotedOrEscaped) {
    FakeTable list;
    list.addResult("say \"hi\",x\ty", "1", "2", "3");
    ASSERT_EQ(write(list, "raw.txt"), 4) << error_;
    EXPECT_EQ(readBytes(path("raw.txt")), "say \"hi\",x\ty|1|2|3|\r\n");
}

// Nothing is quoted, so a cell holding a line break would forge rows of its own, and one
// holding the separator would split its row: either is refused with its place, and no file
// is left (nor an earlier one replaced).
TEST_F(ListTextFile, ACellThatWouldForgeOrSplitRowsIsRefused) {
    const struct {
        const char* keyword;
        const char* separator;
        const char* why;
    } cases[] = {
        {"evil\nFAKE|1|2|3|\nzzz", "|", "line break"},
        {"evil\r\nFAKE", "\t", "line break"},
        {"bell\x07", "|", "control character"},
        {"foo|bar", "|", "separator \"|\""},
        {"a\tb", "\t", "separator \"\t\""},
    };
    std::ofstream(path("kept.txt"), std::ios::binary) << "before";
    for (const auto& c : cases) {
        FakeTable list;
        list.addResult("ok", "1", "2", "3").addResult(c.keyword, "1", "2", "3");
        EXPECT_EQ(write(list, "kept.txt", false, c.separator), -1) << c.keyword;
        EXPECT_EQ(error_.kind, ErrorKind::BadCell);
        EXPECT_NE(error_.detail.find("Cell A2"), std::string::npos) << error_.detail;
        EXPECT_NE(error_.detail.find(c.why), std::string::npos) << error_.detail;
        const Error upFront = textListRefusal(list, "kept.txt", c.separator);
        EXPECT_EQ(upFront.kind, ErrorKind::BadCell);
        EXPECT_EQ(upFront.line, 2);
    }
    EXPECT_EQ(readBytes(path("kept.txt")), "before");
}

// A spreadsheet opening the .csv shows these keywords as text instead of running them, and the
// list reads back with each keyword as it was. Plain numbers stay numbers; a .txt file is
// written as it stands.
TEST_F(ListTextFile, CsvCellsThatLookLikeFormulasAreWrittenAsTextAndReadBack) {
    const struct {
        std::string keyword;
        std::string written;
    } cases[] = {
        {"=cmd' /C calc'!A0", "'=cmd' /C calc'!A0"},
        {"=2+3,", "'=2+3,"},
        {"@SUM(1+1)", "'@SUM(1+1)"},
        {"+86 phone", "'+86 phone"},
        {"-x", "'-x"},
        {"-", "'-"},
        {"'=already", "''=already"},
        {"''", "'''"},
        {"'plain", "'plain"},
        {"-12", "-12"},
        {"+3.5%", "+3.5%"},
        {"a=b", "a=b"},
    };
    FakeTable list;
    std::string expected;
    for (const auto& c : cases) {
        list.addResult(c.keyword, "1", "-2", "3");
        expected += c.written + "|1|-2|3|\r\n";
    }
    ASSERT_EQ(write(list, "guarded.CSV"), 4) << error_;
    EXPECT_EQ(readBytes(path("guarded.CSV")), expected);

    ReadList read;
    Error readError;
    ASSERT_TRUE(readExportedList(path("guarded.CSV"), read, readError)) << readError;
    ASSERT_EQ(read.rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(read.rows[i][0], cases[i].keyword);
        EXPECT_EQ(read.rows[i][2], "-2");
    }

    ASSERT_EQ(write(list, "plain.txt"), 4) << error_;
    EXPECT_EQ(readBytes(path("plain.txt")).substr(0, 20), "=cmd' /C calc'!A0|1|");
}

TEST_F(ListTextFile, EmptyListGivesAnEmptyFile) {
    FakeTable list;
    ASSERT_EQ(write(list, "empty.txt"), 4) << error_;
    ASSERT_TRUE(fs::exists(path("empty.txt")));
    EXPECT_EQ(fs::file_size(path("empty.txt")), 0u);
}

TEST_F(ListTextFile, NoTitlesWritesNoFile) {
    FakeTable list;
    list.addResult("示例");
    EXPECT_EQ(writeListText(list, path("none.txt"), "", "|", false, {}, error_), 0);
    EXPECT_EQ(error_.kind, ErrorKind::NoColumns);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ListTextFile, ReportsProgressOncePerRow) {
    FakeTable list;
    list.addResult("a").addResult("b").addResult("c");
    std::vector<std::pair<int, int>> calls;
    write(list, "progress.txt", true, "|",
          [&](int rows, int row) { calls.emplace_back(rows, row); });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{3, 1}, {3, 2}, {3, 3}}));
}

// Long enough to be converted and written in several pieces.
TEST_F(ListTextFile, LongListComesOutWhole) {
    FakeTable list;
    std::string expected;
    for (int i = 0; i < 60000; ++i) {
        list.addResult("示例" + std::to_string(i), std::to_string(i), "", "9");
        expected += kGbkShiLi + std::to_string(i) + "|" + std::to_string(i) + "||9|\r\n";
    }
    ASSERT_EQ(write(list, "long.txt"), 4) << error_;
    EXPECT_EQ(readBytes(path("long.txt")), expected);
}

TEST_F(ListTextFile, TextThatCannotBeConvertedFailsNamingTheCellAndKeepsTheOldFile) {
    struct Case {
        int goodRowsBefore; // enough of them put the bad row in a later piece of the file
        std::string expectedRow;
    };
    for (const Case& c : {Case{1, "Cell A2 "}, Case{50000, "Cell A50001 "}}) {
        writeBytes(path("old.txt"), "old contents");
        FakeTable list;
        for (int i = 0; i < c.goodRowsBefore; ++i)
            list.addResult("good keyword " + std::to_string(i), "1", "2", "3");
        list.addResult("bad \xFF\xFE text");
        EXPECT_EQ(write(list, "old.txt"), -1);
        EXPECT_EQ(error_.kind, ErrorKind::BadCell) << error_;
        EXPECT_EQ(error_.detail.find(c.expectedRow), 0u) << error_;
        EXPECT_EQ(readBytes(path("old.txt")), "old contents");
        EXPECT_EQ(entries(), std::set<std::string>{"old.txt"});
    }
}

// File names are UTF-8 like every other text: a folder and a file named in Chinese (a
// user's desktop, say) are the ones the system shows under those names.
TEST_F(ListTextFile, WritesToAFileNamedInAnyScript) {
    FakeTable list;
    list.addResult("示例", "1", "2", "3");
    const fs::path folder = folder_ / fs::path(u8"导出 文件夹");
    fs::create_directories(folder);
    const std::string name = path("导出 文件夹/结果.txt");
    ASSERT_EQ(writeListText(list, name, programTitles, "|", false, {}, error_), 4) << error_;
    std::ifstream in(folder / fs::path(u8"结果.txt"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, kGbkShiLi + "|1|2|3|\r\n");
    std::vector<std::string> names; // in UTF-8
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::u8string entryName = entry.path().filename().u8string();
        names.emplace_back(entryName.begin(), entryName.end());
    }
    EXPECT_EQ(names, std::vector<std::string>{"结果.txt"}) << "no temporary file is left";
}

TEST_F(ListTextFile, AMissingFolderIsNamedReadably) {
    FakeTable list;
    list.addResult("示例");
    EXPECT_EQ(
        writeListText(list, path("没有的文件夹/结果.txt"), programTitles, "|", false, {}, error_),
        -1);
    EXPECT_EQ(error_.kind, ErrorKind::FolderMissing) << error_;
    EXPECT_EQ(error_.subject, path("没有的文件夹/结果.txt")) << error_;
}

} // namespace
} // namespace corvanta::test
