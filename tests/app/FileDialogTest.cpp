#include "app/FileDialog.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// Windows' save dialog adds the selected type's extension to a name typed with another type
// of the list; the typed name is what the user meant. Anything else is left as chosen.
TEST(FileDialogNames, TheTypedExtensionWinsOverTheOneTheSystemAdded) {
    const QStringList filters =
        qtFileFilters("文本文档|*.txt|CSV|*.csv|Excel 工作簿|*.xlsx|Excel 97-2003|*.xls");
    const struct {
        const char* chosen;
        const char* expected;
    } cases[] = {
        {"C:/out/list.xlsx.txt", "C:/out/list.xlsx"},
        {"C:/out/list.XLS.csv", "C:/out/list.XLS"},
        {"C:/out folder/结果.csv.xlsx", "C:/out folder/结果.csv"},
        {"C:/out/list.txt", "C:/out/list.txt"},
        {"C:/out/list.txt.txt", "C:/out/list.txt.txt"},
        {"C:/out/list.2024.txt", "C:/out/list.2024.txt"},
        {"C:/out/list.xlsx.bak", "C:/out/list.xlsx.bak"},
        {"C:/out/.xlsx.txt", "C:/out/.xlsx.txt"},
        {"C:/out.xlsx/list.txt", "C:/out.xlsx/list.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(withoutAddedExtension(QString::fromUtf8(c.chosen), filters).toStdString(),
                  c.expected);
    }
}

} // namespace
} // namespace corvanta
