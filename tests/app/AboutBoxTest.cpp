// The 关于 box, opened by a click on "本软件免费开源".
#include "app/MainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

namespace corvanta {
namespace {

// Returns the first visible top-level message box named "aboutBox", or nullptr while none is
// showing yet, so the caller can poll for it.
QMessageBox* aboutBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->objectName() == "aboutBox" && box->isVisible())
            return box;
    return nullptr;
}

TEST(AboutBox, ClickOnTheNoticeShowsTheLicences) {
    MainWindow window("http://127.0.0.1:9");
    window.show();
    auto* notice = window.findChild<QLabel*>("noticeLabel");
    ASSERT_NE(notice, nullptr);
    // Twice: the second click brings the open box forward instead of opening another.
    QTest::mouseClick(notice, Qt::LeftButton);
    QTest::mouseClick(notice, Qt::LeftButton);
    QMessageBox* box = nullptr;
    // Polls up to 500 times at 10 ms each, about 5 seconds, because the box may appear only after
    // events are processed following the clicks.
    for (int i = 0; i < 500 && box == nullptr; ++i) {
        QTest::qWait(10);
        box = aboutBox();
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "关于 Corvanta");
    EXPECT_FALSE(box->isModal());
    for (const char* part : {"MIT", "Qt", "LGPL-3.0", "libcurl", "PCRE2", "zlib", "Expat",
                             "libxlsxwriter", "nlohmann-json", "licenses"})
        EXPECT_TRUE(box->text().contains(part)) << part;
    // Counts every visible top-level widget named "aboutBox"; exactly one shows that the second
    // click reused the open box.
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        open += widget->objectName() == "aboutBox" && widget->isVisible();
    EXPECT_EQ(open, 1);
    box->close();
}

} // namespace
} // namespace corvanta
