/*
 * Tests keyword import from a text file into a results table. Accepted files cover line ends,
 * encodings with and without a byte-order mark, trimming and blank lines. Refused files cover
 * control bytes, over-long keywords and mixed-encoding lines, and each reports its kind, line,
 * detail and file. Further tests cover files that cannot be opened and two imports into one table
 * at once. A refused file leaves the table as it was, and rows are numbered from one in the number
 * column, continuing after any rows already present.
 */
#include "core/KeywordImport.h"

#include "CoreTestSupport.h"
#include "core/ResultsTable.h"
#include "support/ErrorOutput.h"
#include "support/TestText.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace corvanta {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

struct FileCase {
    const char* name;
    std::string bytes;
    Lines keywords;
};

class KeywordFile : public testing::TestWithParam<FileCase> {};

// Each case writes its bytes to a fresh file and imports into an empty table, so the number column
// must read 1, 2, 3 in row order whatever lines the blanks took.
TEST_P(KeywordFile, GivesOneRowPerKeywordLine) {
    const FileCase& c = GetParam();
    test::TempFolder folder;
    ResultsTable table;
    const ImportResult result = importKeywords(folder.file("k.txt", c.bytes), table);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.rows, static_cast<int>(c.keywords.size()));
    Lines keywords;
    for (int row = 0; row < table.rowCount(); ++row) {
        EXPECT_EQ(table.cellText(row, NumberColumn), std::to_string(row + 1));
        keywords.push_back(table.cellText(row, KeywordColumn));
    }
    EXPECT_EQ(keywords, c.keywords);
}

const std::string kIdeographicSpace = "\xE3\x80\x80"; // U+3000

// The lambda makes each case's name the test name, and gtest takes only letters, digits and
// underscores there. A final end-of-file mark and a lone line end give no row, and UTF-16 is
// recognised even without a byte-order mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeywordFile,
    testing::Values(
        FileCase{"crlf", "a\r\n\r\nb\r\n", {"a", "b"}},
        FileCase{"no_final_line_end", "a\r\n\r\nb", {"a", "b"}},
        FileCase{"lf", "a\n\nb\n", {"a", "b"}}, FileCase{"lone_cr", "a\rb\r", {"a", "b"}},
        FileCase{"mixed_line_ends", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        FileCase{"empty", "", {}}, FileCase{"end_of_file_mark_last", "a\r\nb\x1A", {"a", "b"}},
        FileCase{"utf16le_without_bom", "\x2D\x4E\xFD\x56\r\0\n\0x\0"s, {kChina, "x"}},
        FileCase{"utf16be_without_bom", "\0a\0b\0\n\x4E\x2D\x56\xFD"s, {"ab", kChina}},
        FileCase{"utf16le_one_ascii_line", "k\0e\0y\0"s, {"key"}},
        FileCase{"one_line_end", "\r\n", {}},
        // Spaces, tabs and ideographic spaces at the ends go; a line of nothing else is no keyword.
        FileCase{"blanks_trimmed",
                 "  a b \r\n\tc\r\n " + kIdeographicSpace + "\t\r\n" + kIdeographicSpace + "d" +
                     kIdeographicSpace + "e" + kIdeographicSpace,
                 {"a b", "c", "d" + kIdeographicSpace + "e"}},
        FileCase{"utf8", kChina + "\r\nabc", {kChina, "abc"}},
        FileCase{"utf8_bom", "\xEF\xBB\xBF" + kChina + "\r\nx", {kChina, "x"}},
        FileCase{"utf16le_bom", "\xFF\xFE\x2D\x4E\xFD\x56\r\0\n\0x\0"s, {kChina, "x"}},
        FileCase{"utf16be_bom", "\xFE\xFF\x4E\x2D\x56\xFD\0\n\0x"s, {kChina, "x"}},
        FileCase{"gb18030", kGbkChina + "\r\n" + kGbkChina + "abc", {kChina, kChina + "abc"}},
        FileCase{
            "gb18030_with_ascii_lines", "abc\r\n" + kGbkChina + "\r\nxyz", {"abc", kChina, "xyz"}},
        // 小 in GBK (D0 A1) is also valid UTF-8: one line of it among GBK lines is GBK.
        FileCase{"gb18030_with_a_line_that_reads_as_utf8",
                 "\xD0\xA1\r\n" + kGbkChina + "\r\n" + kGbkChina,
                 {"\xE5\xB0\x8F", kChina, kChina}},
        // Invalid as UTF-8 and as GB18030: the bad byte becomes U+FFFD, nothing else is lost.
        FileCase{"invalid_everywhere",
                 "a\xFF"
                 "b\r\nc",
                 {"a\xEF\xBF\xBD"
                  "b",
                  "c"}}),
    [](const testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

// A file that is no text fails with the line where that shows, and adds nothing: before,
// it ended silently at the first NUL or end-of-file mark.
TEST(KeywordImport, ControlBytesAndOverlongKeywordsAreRefusedWithTheirLine) {
    // Builds count copies of one four-byte UTF-8 sequence.
    const auto emoji = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "\xF0\x9F\x98\x80";
        return text;
    };
    struct Case {
        const char* name;
        std::string bytes;
        ErrorKind kind;
        int line;
        std::string code; // the control character's
    };
    constexpr ErrorKind control = ErrorKind::ControlCharacter;
    constexpr ErrorKind tooLong = ErrorKind::KeywordTooLong;
    const Case cases[] = {
        {"NUL", "a\r\nb\0c\r\nd"s, control, 2, "0x00"},
        {"first byte NUL", "\0a\r\nb"s, control, 1, "0x00"},
        {"end-of-file mark inside", "a\r\nb\x1A\r\nc", control, 2, "0x1A"},
        {"escape in GB18030 text", "\xD6\xD0\xB9\xFA\r\r\x1B[0m", control, 3, "0x1B"},
        {"NUL in UTF-16",
         "\xFF\xFE"
         "a\0\n\0\0\0"s,
         control, 2, "0x00"},
        {"keyword over 32,767 characters",
         "a\n" + std::string(32767, 'x') + "\n" + std::string(32768, 'y') + "\n", tooLong, 3, ""},
        // 16,384 characters beyond the BMP: two UTF-16 units each, 32,768 in all.
        {"over 32,767 in UTF-16 units", "\n" + emoji(16384), tooLong, 2, ""},
        // A line of another encoding in a UTF-8 file: read as GB18030, every keyword would
        // be garbled.
        {"Latin-1 line in UTF-8", kChina + "\r\nabc\r\n" + kChina + "\r\ncaf\xE9\r\n" + kChina,
         ErrorKind::LineNotUtf8, 4, ""},
        {"GBK line in UTF-8, lone CRs", kChina + "\r" + kChina + "\r" + kGbkChina + "\r",
         ErrorKind::LineNotUtf8, 3, ""},
    };
    // Each case gets its own folder and empty table; even where valid lines come before the fault,
    // as in the NUL case, no row may be added, so a refused file is refused whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        ResultsTable table;
        const std::string path = folder.file("words.txt", c.bytes);
        const ImportResult result = importKeywords(path, table);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.kind, c.kind) << result.error;
        EXPECT_EQ(result.error.line, c.line) << result.error;
        EXPECT_EQ(result.error.detail, c.code) << result.error;
        EXPECT_EQ(result.error.subject, path) << result.error;
        EXPECT_EQ(table.rowCount(), 0);
    }
}

TEST(KeywordImport, TrimmedLinesLoseTheirBlanksAndBlankLinesAreSkipped) {
    test::TempFolder folder;
    const std::string path =
        folder.file("k.txt", " a b \r\n\r\n \t \r\n\xE3\x80\x80\xE4\xB8\xAD\xE3\x80\x80\r\n\tc");
    ResultsTable table;
    const ImportResult result = importKeywords(path, table);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.rows, 3);
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.cellText(0, KeywordColumn), "a b");
    EXPECT_EQ(table.cellText(1, KeywordColumn), "\xE4\xB8\xAD");
    EXPECT_EQ(table.cellText(2, KeywordColumn), "c");
    EXPECT_EQ(table.cellText(2, NumberColumn), "3");
}

TEST(KeywordImport, FilesThatCannotBeReadAreReportedAndAddNothing) {
    test::TempFolder folder;
    ResultsTable table;
    std::filesystem::create_directory(folder.path("dir"));
    const std::string huge = folder.file("huge.txt", "");
    std::filesystem::resize_file(huge, kMaxKeywordFileBytes + 1); // sparse on disk
    // The grown file's bytes are all NUL, which would be refused as a control character, so
    // getting the too-large kind shows the size is checked, one byte past kMaxKeywordFileBytes,
    // before the content is read.
    const std::pair<std::string, ErrorKind> cases[] = {
        {folder.path("missing.txt"), ErrorKind::FileMissing},
        {folder.path("dir"), ErrorKind::IsFolder},
        {huge, ErrorKind::KeywordFileTooLarge},
    };
    for (const auto& [path, kind] : cases) {
        const ImportResult result = importKeywords(path, table);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_EQ(result.error.kind, kind) << result.error;
        EXPECT_EQ(result.error.subject, path) << result.error;
    }

    const std::string locked = folder.file("locked.txt", "a\r\n");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    if (!std::ifstream(locked)) { // an administrator still reads it
        const ImportResult result = importKeywords(locked, table);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.kind, ErrorKind::NoReadPermission) << result.error;
    }
    // One table served every case above, so an empty table shows that no failed import added a
    // row.
    EXPECT_EQ(table.rowCount(), 0);
}

TEST(KeywordImport, TwoImportsAtOnceBothAppendTheirRows) {
    test::TempFolder folder;
    std::string a, b;
    for (int i = 0; i < 5000; ++i) {
        a += "a" + std::to_string(i) + "\r\n";
        b += "b" + std::to_string(i) + "\n";
    }
    const std::string fileA = folder.file("a.txt", a), fileB = folder.file("b.txt", b);
    ResultsTable table;
    table.appendKeywords({"before"});
    // Both threads append to one table at once; which import lands first is not fixed, so the
    // checks below only ask that each block stays whole.
    std::thread first([&] { EXPECT_TRUE(importKeywords(fileA, table).ok); });
    std::thread second([&] { EXPECT_TRUE(importKeywords(fileB, table).ok); });
    first.join();
    second.join();
    // 10,001 is the one row before plus 5,000 from each file; the two files differ in line ends,
    // CR LF against LF.
    ASSERT_EQ(table.rowCount(), 10001);
    EXPECT_EQ(table.cellText(0, KeywordColumn), "before");
    // Each import's rows stay together, numbered on from the rows before them.
    for (int row = 1; row < table.rowCount(); ++row)
        EXPECT_EQ(std::to_string(row + 1), table.cellText(row, NumberColumn));
    const std::string firstOfSecond = table.cellText(5001, KeywordColumn);
    // Every row of the first block shares row 1's first letter, and row 5001, the start of the
    // second block, has the other.
    for (int row = 1; row < 5001; ++row)
        EXPECT_EQ(table.cellText(row, KeywordColumn)[0], table.cellText(1, KeywordColumn)[0]);
    EXPECT_NE(firstOfSecond[0], table.cellText(1, KeywordColumn)[0]);
}

} // namespace
} // namespace corvanta
