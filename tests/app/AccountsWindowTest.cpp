// The 账号 window: where each account stands in the store's ledger, its requests today and
// a test per account, against the fake index service and a real store file.
#include "app/AccountsWindow.h"

#include "EventLoopWait.h"
#include "FakeIndexService.h"
#include "ModalDialogDriver.h"
#include "app/MainWindow.h"
#include "core/AccountStanding.h"
#include "core/Store.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace corvanta::accounts_test {
namespace {

using fake::FakeIndexService;
namespace fs = std::filesystem;

using test::waitForEvents;

class AccountsWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        std::random_device seed;
        folder = fs::temp_directory_path() / ("corvanta-accounts-" + std::to_string(seed()));
        fs::create_directories(folder);
        Error error;
        auto opened = Store::open((folder / "store.sqlite").string(), error);
        ASSERT_TRUE(opened) << error.detail;
        store = std::move(opened->store);
    }
    void TearDown() override {
        store.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    AccountsWindow::Setup setup(std::vector<std::string> cookies) const {
        AccountsWindow::Setup s;
        s.base = service.baseUrl();
        s.store = store;
        for (std::string& cookie : cookies)
            s.accounts.push_back(Account{std::move(cookie), {}});
        return s;
    }
    static QString cellText(const AccountsWindow& window, int row, int column) {
        return window.findChild<QTableWidget*>("accountsTable")->item(row, column)->text();
    }

    FakeIndexService service;
    fs::path folder;
    std::shared_ptr<Store> store;
};

// A usable account with its requests of today, one resting after a block until a time the
// window shows in local time, one whose cookie the service refused; no cell shows a cookie.
TEST_F(AccountsWindowTest, EachAccountShowsWhereItStandsInTheLedger) {
    const Account usable{"BDUSS=corvanta-demo", {}}, resting{"BDUSS=resting-secret", {}},
        refused{"BDUSS=refused-secret", {}};
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    Error error;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(store->takeTurn(accountLabel(usable), 0, now * 1000, error)) << error.detail;
    const std::int64_t until = now + 3 * 3600;
    ASSERT_TRUE(store->restAccount(accountLabel(resting), until, error));
    ASSERT_TRUE(store->refuseCookie(accountLabel(refused), secretLabel(refused.cookie), error));

    AccountsWindow window(setup({usable.cookie, resting.cookie, refused.cookie}));
    window.show();
    EXPECT_EQ(window.windowTitle(), "账号");
    EXPECT_EQ(window.stateText(0), "可用");
    EXPECT_EQ(cellText(window, 0, 2), "2");
    EXPECT_EQ(window.stateText(1),
              "受限，休息到 " + QDateTime::fromSecsSinceEpoch(until).toString("MM-dd HH:mm"));
    EXPECT_TRUE(window.stateText(2).startsWith("cookie无效")) << window.stateText(2).toStdString();
    const auto* table = window.findChild<QTableWidget*>("accountsTable");
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < 3; ++column) {
            const QString text =
                table->item(row, column)->text() + table->item(row, column)->toolTip();
            EXPECT_FALSE(text.contains("secret") || text.contains("corvanta-demo"))
                << text.toStdString();
        }
    }
    EXPECT_EQ(cellText(window, 0, 0), "1. BDUSS=…");
}

// 测试 sends one request with that account, counted in its requests of today, and shows the
// answer; without a store the window still tests.
TEST_F(AccountsWindowTest, TestingAnAccountSendsOneRequestWithItAndShowsTheAnswer) {
    for (const bool withStore : {true, false}) {
        SCOPED_TRACE(withStore ? "with a store" : "without a store");
        service.clearRequests();
        AccountsWindow::Setup s = setup({"BDUSS=corvanta-demo", "BDUSS=logged-out"});
        if (!withStore)
            s.store.reset();
        AccountsWindow window(std::move(s));
        window.show();
        const std::string today = cellText(window, 0, 2).toStdString();
        QTest::mouseClick(window.findChild<QPushButton*>("testAccount1"), Qt::LeftButton);
        EXPECT_EQ(window.stateText(0), "测试中…");
        ASSERT_TRUE(waitForEvents([&] { return window.stateText(0) != "测试中…"; }));
        EXPECT_EQ(window.stateText(0), "可用（测试通过）");
        QTest::mouseClick(window.findChild<QPushButton*>("testAccount2"), Qt::LeftButton);
        ASSERT_TRUE(waitForEvents([&] { return window.stateText(1) != "测试中…"; }));
        EXPECT_TRUE(window.stateText(1).startsWith("cookie无效"))
            << window.stateText(1).toStdString();

        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_NE(requests[0].raw.find("BDUSS=corvanta-demo"), std::string::npos);
        EXPECT_NE(requests[1].raw.find("BDUSS=logged-out"), std::string::npos);
        EXPECT_EQ(cellText(window, 0, 2).toStdString(),
                  withStore ? std::to_string(std::stoi(today) + 1) : "0");
    }
}

// A window closed while its test waits for the account's turn goes at once; the test goes
// out in its turn and its answer, told to the closed window's queue, is dropped (the
// sanitizer builds would see a use of the gone window).
TEST_F(AccountsWindowTest, AWindowClosedWhileItsTestWaitsForItsTurnGoesAtOnce) {
    const Account account{"BDUSS=corvanta-demo", {}};
    AccountsWindow::Setup s = setup({account.cookie});
    s.requestsPerSecond = 2; // a turn every 500 ms
    // The turn before the test's is 3 s away.
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    Error error;
    ASSERT_TRUE(store->takeTurn(accountLabel(account), 500, nowMs + 3000, error)) << error.detail;
    QElapsedTimer closing;
    {
        auto window = std::make_unique<AccountsWindow>(std::move(s));
        window->show();
        QTest::mouseClick(window->findChild<QPushButton*>("testAccount1"), Qt::LeftButton);
        EXPECT_EQ(window->stateText(0), "测试中…");
        closing.start();
    }
    EXPECT_LT(closing.elapsed(), 2000);
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    // The answer comes back at once; the events it queues find no window.
    waitForEvents([] { return false; }, 300);
    EXPECT_EQ(service.requests().size(), 1u);
}

// A service that wants the browser's own request (10018) is told as such, not as a failure.
TEST_F(AccountsWindowTest, ATestTheServiceAnswers10018AsksForTheBrowsersRequest) {
    service.setRequiredHeader("Cipher-Text", "from-the-browser");
    AccountsWindow window(setup({"BDUSS=corvanta-demo"}));
    window.show();
    QTest::mouseClick(window.findChild<QPushButton*>("testAccount1"), Qt::LeftButton);
    ASSERT_TRUE(waitForEvents([&] { return window.stateText(0) != "测试中…"; }));
    EXPECT_TRUE(window.stateText(0).startsWith("需要浏览器请求"))
        << window.stateText(0).toStdString();
}

// 高级设置's 账号状态… opens the 账号 window over the dialog, for the accounts as typed there,
// else the cookie box's.
TEST_F(AccountsWindowTest, TheSettingsDialogOpensTheAccountsWindow) {
    MainWindow window(QString::fromStdString(service.baseUrl()), store);
    window.show();
    window.findChild<QLineEdit*>("cookieEdit")->setText("BDUSS=corvanta-demo");
    QStringList shown;
    ModalDialogDriver settings("高级设置 dialog", [&](QWidget* dialog) {
        auto* button = dialog->findChild<QPushButton*>("showAccounts");
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        ModalDialogDriver accounts(
            "账号 window",
            [&](QWidget* opened) {
                auto* list = qobject_cast<AccountsWindow*>(opened);
                ASSERT_NE(list, nullptr);
                const auto* table = list->findChild<QTableWidget*>("accountsTable");
                for (int row = 0; row < table->rowCount(); ++row)
                    shown << table->item(row, 0)->text() + " " + list->stateText(row);
                list->accept();
            },
            [](QWidget* opened) { return opened->objectName() == "accountsWindow"; });
        QTest::mouseClick(button, Qt::LeftButton);
        qobject_cast<QDialog*>(dialog)->reject();
    });
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(shown, QStringList({"1. BDUSS=… 可用"}));
    EXPECT_EQ(service.requests().size(), 0u); // looking sends nothing
}

} // namespace
} // namespace corvanta::accounts_test
