/*
 * Checks that an export writes each row as the keyword and its three values, each field ended by a
 * bar and each line by CR LF, that bad paths fail with an error kind, and that the suggested name
 * is a timestamp.
 */
#include "core/ExportCommand.h"

#include "CoreTestSupport.h"
#include "core/ResultsTable.h"
#include "support/ErrorOutput.h"

#include <gtest/gtest.h>
#include <regex>

namespace corvanta {
namespace {

TEST(ExportCommand, WritesKeywordAndTheThreeValuesOfEveryRow) {
    ResultsTable table;
    table.appendKeywords({"\xE4\xB8\xAD\xE5\x9B\xBD", "b"});
    QueryOutcome ok;
    ok.status = QueryStatus::Ok;
    ok.pc = "120";
    ok.mobile = "340";
    ok.overall = "460";
    table.setOutcome(0, ok);
    test::TempFolder folder;
    const std::string path = folder.path("out.csv");
    ASSERT_TRUE(exportResults(table, path).ok);
    // Row b was never queried, so its value fields stay empty; the keyword's bytes differ from its
    // UTF-8 input, so export re-encodes text.
    EXPECT_EQ(test::readFile(path), "\xD6\xD0\xB9\xFA|120|340|460|\r\nb||||\r\n");

    table.setOutcome(1, failedOutcome(QueryStatus::CookieRefused, "not login"));
    ASSERT_TRUE(exportResults(table, path).ok);
    // The second export replaces the file rather than adding to it, and a failed outcome repeats
    // its mark in all three fields.
    EXPECT_EQ(test::readFile(path),
              "\xD6\xD0\xB9\xFA|120|340|460|\r\nb|cookie\xCE\xDE\xD0\xA7|cookie\xCE\xDE\xD0\xA7|"
              "cookie\xCE\xDE\xD0\xA7|\r\n");
}

TEST(ExportCommand, FailuresComeBackWithAReason) {
    ResultsTable table;
    test::TempFolder folder;
    for (const auto& [path, kind] :
         {std::pair{folder.path("no-such-folder/out.txt"), ErrorKind::FolderMissing},
          std::pair{folder.path("out.doc"), ErrorKind::UnknownFileType},
          std::pair{folder.path("out"), ErrorKind::UnknownFileType}}) {
        const ExportResult result = exportResults(table, path);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_EQ(result.error.kind, kind) << path << ": " << result.error;
    }
}

TEST(ExportCommand, OffersTheDateAndTimeAsTheFileName) {
    EXPECT_TRUE(std::regex_match(defaultExportFileName(), std::regex("[0-9]{14}Corvanta指数查询")))
        << defaultExportFileName();
}

} // namespace
} // namespace corvanta
