// Two windows open at once over one settings file: each keeps what the other changed.
#include "MemoryCookieKeeper.h"
#include "app/MainWindow.h"
#include "app/WindowSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace corvanta {
namespace {

// The windows ask no service: an address nothing answers at is enough.
std::unique_ptr<MainWindow> openWindow() {
    auto window = std::make_unique<MainWindow>("http://127.0.0.1:9");
    window->show();
    return window;
}

template <typename T>
T* control(MainWindow& window, const char* name) {
    T* found = window.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

struct CloseOrder {
    const char* name;
    bool firstClosesFirst;
};

class TwoWindows : public testing::TestWithParam<CloseOrder> {
protected:
    void SetUp() override {
        MemorySecrets::shared().reset();
        MemorySecrets::shared().kept["cookie"] = "BDUSS=first";
        const std::unique_ptr<QSettings> store = openWindowSettings();
        store->clear();
        store->setValue("threads", "15");
        store->setValue("period", 0);
        store->setValue("advanced/rememberCookie", true);
        store->setValue("advanced/paceVersion", 2);
        store->sync();
    }
};

TEST_P(TwoWindows, EachKeepsWhatTheOtherChanged) {
    auto first = openWindow();
    auto second = openWindow();
    // The remembered cookie comes from the store a moment after the window opens.
    QElapsedTimer timer;
    timer.start();
    while ((first->readingSecrets() || second->readingSecrets()) && timer.elapsed() < 20000)
        QTest::qWait(10);
    EXPECT_EQ(control<QLineEdit>(*second, "cookieEdit")->text(), "BDUSS=first");
    control<QLineEdit>(*first, "threadCountEdit")->setText("30");
    control<QLineEdit>(*first, "cookieEdit")->setText("BDUSS=changed");
    control<QComboBox>(*second, "periodCombo")->setCurrentIndex(2);
    if (GetParam().firstClosesFirst) {
        first->close();
        second->close();
    } else {
        second->close();
        first->close();
    }
    first.reset();
    second.reset();

    auto next = openWindow();
    EXPECT_EQ(control<QLineEdit>(*next, "threadCountEdit")->text(), "30");
    EXPECT_EQ(control<QComboBox>(*next, "periodCombo")->currentIndex(), 2);
    timer.restart();
    while (next->readingSecrets() && timer.elapsed() < 20000)
        QTest::qWait(10);
    EXPECT_EQ(control<QLineEdit>(*next, "cookieEdit")->text(), "BDUSS=changed");
    QFile file(openWindowSettings()->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("BDUSS"));
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoWindows,
                         testing::Values(CloseOrder{"FirstClosesFirst", true},
                                         CloseOrder{"SecondClosesFirst", false}),
                         [](const auto& order) { return std::string(order.param.name); });

TEST(SettingsFile, NoCookieStaysInTheFile) {
    // A file with a cookie an older version kept there (or a hand edit): the next save
    // removes it even though this window changed nothing about it.
    const std::unique_ptr<QSettings> store = openWindowSettings();
    store->clear();
    store->setValue("cookie", "BDUSS=left");
    store->setValue("advanced/accounts", QStringList{"BDUSS=other"});
    store->setValue("advanced/rememberCookie", true);
    SettingValues unchanged{{"threads", QString("15")}};
    writeChangedSettings(*store, unchanged, unchanged);
    EXPECT_FALSE(store->contains("cookie"));
    EXPECT_FALSE(store->contains("advanced/accounts"));
}

} // namespace
} // namespace corvanta

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    corvanta::MemoryCookieKeeper::install();
    // The window's settings go to a folder of the test's own.
    const QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
