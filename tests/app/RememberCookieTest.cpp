// 记住cookie keeps the cookie box and the accounts in the credential store (here the in-memory
// one), never in the settings file: a later window gets them back, turning it off or clearing
// the box erases them, an old file's plain cookie moves out of the file, and without a store
// the window says so and keeps nothing anywhere.
#include "EventLoopWait.h"
#include "MemoryCookieKeeper.h"
#include "ModalDialogDriver.h"
#include "app/MainWindow.h"
#include "app/WindowSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace corvanta {
namespace {

// A copied request as people paste it: long, with its headers.
const QString kPastedRequest =
    "curl 'https://index.baidu.com/api/SearchApi/index?area=0' -H 'Accept: application/json' "
    "-H 'Cipher-Text: 1700000000000_1700000000000_abcdef' -H 'Cookie: BDUSS=pasted-secret; "
    "BAIDUID=ABCDEF:FG=1' -H 'User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64)'";

using test::waitForEvents;

QByteArray settingsFileBytes() {
    QFile file(openWindowSettings()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RememberCookie : public testing::Test {
protected:
    void SetUp() override {
        MemorySecrets::shared().reset();
        const std::unique_ptr<QSettings> store = openWindowSettings();
        store->clear();
        AdvancedSettings advanced;
        advanced.rememberCookie = true;
        writeAdvancedSettings(*store, advanced);
        store->setValue("advanced/paceVersion", 2);
        store->sync();
    }
    void TearDown() override { MemorySecrets::shared().reset(); }

    static std::unique_ptr<MainWindow> open() {
        auto window = std::make_unique<MainWindow>("http://127.0.0.1:9");
        window->show();
        return window;
    }
    // Closes the window once the store answered what its closing asked.
    static void close(std::unique_ptr<MainWindow>& window) {
        bool closed = false;
        QObject::connect(window.get(), &MainWindow::closed, [&closed] { closed = true; });
        window->close();
        EXPECT_TRUE(waitForEvents([&] { return closed; }));
        window.reset();
    }
    static QLineEdit* cookieBox(MainWindow& window) {
        return window.findChild<QLineEdit*>("cookieEdit");
    }
    static const std::map<QString, QString>& kept() { return MemorySecrets::shared().kept; }
};

TEST_F(RememberCookie, TheNextWindowGetsTheCookieAndTheAccountsFromTheStoreNeverTheFile) {
    auto first = open();
    AdvancedSettings advanced = first->advancedSettings();
    advanced.accounts = {"BDUSS=account-one", "", "BDUSS=account-two"};
    ASSERT_TRUE(first->setAdvancedSettings(advanced));
    cookieBox(*first)->setText(kPastedRequest);
    close(first);
    EXPECT_EQ(kept().at("cookie"), kPastedRequest);
    EXPECT_EQ(kept().at("accounts"), "BDUSS=account-one\n\nBDUSS=account-two");
    const QByteArray file = settingsFileBytes();
    EXPECT_FALSE(file.contains("secret")) << file.toStdString();
    EXPECT_FALSE(file.contains("account-")) << file.toStdString();
    EXPECT_TRUE(openWindowSettings()->value("advanced/rememberCookie").toBool());

    auto next = open();
    ASSERT_TRUE(waitForEvents([&] { return !next->readingSecrets(); }));
    EXPECT_EQ(cookieBox(*next)->text(), kPastedRequest);
    EXPECT_EQ(next->advancedSettings().accounts, advanced.accounts);
    EXPECT_TRUE(next->keeperProblem().isEmpty());
    close(next);
}

// Turning 记住cookie off erases both secrets at once; a cleared box erases the cookie when
// the window closes, and the accounts stay.
TEST_F(RememberCookie, TurningItOffOrClearingTheBoxErasesWhatWasKept) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> act;
        bool accountsStay;
    };
    for (const Case& c :
         {Case{"turned off",
               [](MainWindow& window) {
                   AdvancedSettings advanced = window.advancedSettings();
                   advanced.rememberCookie = false;
                   ASSERT_TRUE(window.setAdvancedSettings(advanced));
                   EXPECT_TRUE(waitForEvents([] { return kept().empty(); }));
               },
               false},
          Case{"box cleared", [](MainWindow& window) { cookieBox(window)->clear(); }, true}}) {
        SCOPED_TRACE(c.name);
        MemorySecrets::shared().kept = {{"cookie", "BDUSS=kept"}, {"accounts", "BDUSS=other"}};
        auto window = open();
        ASSERT_TRUE(waitForEvents([&] { return cookieBox(*window)->text() == "BDUSS=kept"; }));
        c.act(*window);
        close(window);
        EXPECT_EQ(kept().count("cookie"), 0u);
        EXPECT_EQ(kept().count("accounts"), c.accountsStay ? 1u : 0u);
        auto next = open();
        ASSERT_TRUE(waitForEvents([&] { return !next->readingSecrets(); }));
        EXPECT_EQ(cookieBox(*next)->text(), "");
        close(next);
        SetUp();
    }
}

// A settings file an older version wrote holds the cookie and the accounts in plain text: the
// window shows them as before, and they leave the file as the window starts, moved into the
// store when there is one; without one they are not kept anywhere and the window says so.
class OldPlainCookie : public RememberCookie, public testing::WithParamInterface<bool> {};

TEST_P(OldPlainCookie, MovesIntoTheStoreAndLeavesTheFile) {
    const bool storeThere = GetParam();
    MemorySecrets::shared().available = storeThere;
    {
        const std::unique_ptr<QSettings> store = openWindowSettings();
        store->setValue("cookie", kPastedRequest);
        store->setValue("advanced/accounts", QStringList{"BDUSS=plain-account"});
        store->sync();
    }
    ASSERT_TRUE(settingsFileBytes().contains("pasted-secret")); // the fixture is what it says
    auto window = open();
    EXPECT_EQ(cookieBox(*window)->text(), kPastedRequest);
    EXPECT_EQ(window->advancedSettings().accounts, QStringList{"BDUSS=plain-account"});
    // Erased at once, not when the window closes.
    QByteArray file = settingsFileBytes();
    EXPECT_FALSE(file.contains("pasted-secret")) << file.toStdString();
    EXPECT_FALSE(file.contains("plain-account")) << file.toStdString();
    if (storeThere) {
        ASSERT_TRUE(waitForEvents([] { return kept().size() == 2; }));
        EXPECT_EQ(kept().at("cookie"), kPastedRequest);
        EXPECT_EQ(kept().at("accounts"), "BDUSS=plain-account");
        EXPECT_TRUE(window->keeperProblem().isEmpty());
    } else {
        ASSERT_TRUE(waitForEvents([&] { return !window->keeperProblem().isEmpty(); }));
        EXPECT_TRUE(window->keeperProblem().contains("凭据存储不可用"));
        EXPECT_TRUE(window->keeperProblem().contains("cookie没有被记住"));
        window->refresh();
        EXPECT_EQ(window->statusText(), window->keeperProblem());
        EXPECT_TRUE(kept().empty());
    }
    close(window);
    file = settingsFileBytes();
    EXPECT_FALSE(file.contains("secret")) << file.toStdString();
    EXPECT_FALSE(file.contains("plain-account")) << file.toStdString();
    EXPECT_TRUE(openWindowSettings()->value("advanced/rememberCookie").toBool());
}

INSTANTIATE_TEST_SUITE_P(Store, OldPlainCookie, testing::Bool(), [](const auto& there) {
    return std::string(there.param ? "Available" : "NotAvailable");
});

// No store at all: what the user types is kept nowhere, the status line and 高级设置 say why
// (no message box at start), and the next window starts with an empty box.
TEST_F(RememberCookie, WithoutAStoreNothingIsKeptAndTheWindowSaysSo) {
    MemorySecrets::shared().available = false;
    auto window = open();
    ASSERT_TRUE(waitForEvents([&] { return !window->keeperProblem().isEmpty(); }));
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible() && widget->inherits("QMessageBox"));
    window->refresh();
    EXPECT_TRUE(window->statusText().contains("凭据存储不可用"));
    QString note;
    ModalDialogDriver dialog("高级设置 dialog", [&](QWidget* opened) {
        if (auto* label = opened->findChild<QLabel*>("rememberNote"); label && label->isVisible())
            note = label->text();
        qobject_cast<QDialog*>(opened)->reject();
    });
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(note, window->keeperProblem());

    cookieBox(*window)->setText("BDUSS=typed-secret");
    close(window);
    EXPECT_TRUE(kept().empty());
    EXPECT_FALSE(settingsFileBytes().contains("typed-secret"));
    MemorySecrets::shared().available = true;
    auto next = open();
    ASSERT_TRUE(waitForEvents([&] { return !next->readingSecrets(); }));
    EXPECT_EQ(cookieBox(*next)->text(), "");
    EXPECT_TRUE(next->keeperProblem().isEmpty());
    close(next);
}

} // namespace
} // namespace corvanta
