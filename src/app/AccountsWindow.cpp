/*
 * Shows one table row per account and keeps it up to date. refresh() fills each row's 状态 and 今日请求
 * from the store's standing for the account at the current time, overlaid by this window's test
 * state. A 测试 button marks its row as testing, then starts a detached cookie test. The test
 * reports through that row's WindowEventQueue to tested(), which records the outcome text, clears
 * the flag and refreshes again. The parallel vectors testing_, tested_ and answers_ are all
 * indexed by row, which is the account's index in setup_.accounts.
 */
#include "app/AccountsWindow.h"

#include "app/ErrorText.h"
#include "app/ScreenFit.h"
#include "app/WindowEventQueue.h"
#include "core/AccountStanding.h"
#include "core/CookieTest.h"
#include "core/CookieTestRun.h"
#include "core/Store.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>
#include <utility>

namespace corvanta {

namespace {

// The order matches the header labels set in the constructor; AccountColumnCount is the number of
// columns.
enum AccountColumn { NameColumn, StateColumn, TodayColumn, TestColumn, AccountColumnCount };

QString standingText(const AccountStanding& standing) {
    switch (standing.state) {
    case AccountStanding::State::Usable:
        return "可用";
    case AccountStanding::State::Resting:
        // restUntil is read as seconds since the epoch and shown in local time as month-day
        // hour:minute.
        return "受限，休息到 " +
               QDateTime::fromSecsSinceEpoch(standing.restUntil).toString("MM-dd HH:mm");
    case AccountStanding::State::Refused:
        return "cookie无效（请重新登录后更换）";
    }
    // Reached only for a state value outside the three handled cases.
    return {};
}

QString testText(const CookieTestResult& result) {
    // The flags are checked in this order, so a result with several set shows the first one. A
    // result with none set falls back to the error's wording.
    if (result.refused)
        return "cookie无效（测试：服务返回 10000）";
    if (result.accepted)
        return "可用（测试通过）";
    if (result.wantsBrowserRequest)
        return "需要浏览器请求（服务返回 10018：请粘贴从浏览器复制的整个请求）";
    return "测试失败：" + errorText(result.error);
}

} // namespace

// setup_ is declared before the other members and so is initialised first. The vectors are
// therefore sized from setup_, since the moved-from `setup` can no longer be used.
AccountsWindow::AccountsWindow(Setup setup, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup)), tested_(setup_.accounts.size()),
      testing_(setup_.accounts.size(), false) {
    setObjectName("accountsWindow");
    setWindowTitle("账号");
    auto* layout = new QVBoxLayout(this);
    auto* note =
        new QLabel(setup_.store ? "账号的状态来自结果库，所有查询、测试和本机其他窗口共用。"
                                : "没有结果库：这里只显示本窗口的测试结果。",
                   this);
    note->setWordWrap(true);
    layout->addWidget(note);
    table_ = new QTableWidget(static_cast<int>(setup_.accounts.size()), AccountColumnCount, this);
    table_->setObjectName("accountsTable");
    table_->setHorizontalHeaderLabels({"账号", "状态", "今日请求", ""});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(StateColumn, QHeaderView::Stretch);
    for (int i = 0; i < table_->rowCount(); ++i) {
        const Account& account = setup_.accounts[static_cast<std::size_t>(i)];
        // Only the first 8 characters of the label go into the tooltip.
        const QString label = QString::fromStdString(accountLabel(account)).left(8);
        auto* name = new QTableWidgetItem(
            QString("%1. %2").arg(i + 1).arg(QString::fromStdString(accountSummary(account))));
        name->setToolTip("账号标记（由BDUSS单向算出，不含cookie）：" + label);
        table_->setItem(i, NameColumn, name);
        table_->setItem(i, StateColumn, new QTableWidgetItem);
        table_->setItem(i, TodayColumn, new QTableWidgetItem);
        auto* button = new QPushButton("测试", table_);
        button->setObjectName(QString("testAccount%1").arg(i + 1));
        button->setToolTip("用这个账号发一个请求（中国，7天），按账号的节奏排队");
        // Each button captures its row index, so a click tests exactly that account.
        connect(button, &QPushButton::clicked, this, [this, i] { test(i); });
        table_->setCellWidget(i, TestColumn, button);
    }
    table_->resizeColumnsToContents();
    layout->addWidget(table_);
    auto* buttons = new QHBoxLayout;
    auto* refreshButton = new QPushButton("刷新", this);
    refreshButton->setObjectName("refreshAccounts");
    auto* closeButton = new QPushButton("关闭", this);
    closeButton->setObjectName("closeAccounts");
    buttons->addStretch();
    buttons->addWidget(refreshButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    connect(refreshButton, &QPushButton::clicked, this, &AccountsWindow::refresh);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    // There is one queue per row. Its handler keeps only CookieTestedEvent entries and passes them
    // to tested() with the row the queue belongs to; other events are ignored.
    for (int i = 0; i < table_->rowCount(); ++i)
        answers_.push_back(
            std::make_shared<WindowEventQueue>(this, [this, i](std::vector<RunEvent>& events) {
                for (const RunEvent& event : events)
                    if (const auto* told = std::get_if<CookieTestedEvent>(&event))
                        tested(i, told->result);
            }));
    refresh();
    // The height grows 32 per row up to 10 rows. For example, 3 accounts give 120 + 96 = 216 and
    // 25 accounts give 440.
    resize(640, 120 + 32 * std::min(table_->rowCount(), 10));
    fitDialogToScreen(this, parent);
}

AccountsWindow::~AccountsWindow() {
    // Closing every queue means a test that finishes after the window has gone finds its queue
    // closed, not the window.
    for (const std::shared_ptr<WindowEventQueue>& answers : answers_)
        answers->close();
}

QString AccountsWindow::stateText(int account) const {
    // item() returns null for a row out of range, which yields an empty text.
    const QTableWidgetItem* item = table_->item(account, StateColumn);
    return item ? item->text() : QString();
}

void AccountsWindow::refresh() {
    // Measured in seconds, the same unit as restUntil, so the ledger can judge whether a rest has
    // ended.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    for (int i = 0; i < table_->rowCount(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        const AccountStanding standing =
            accountStanding(setup_.store.get(), setup_.accounts[k], now);
        // The ledger's refusals and rests come first: they decide whether a run sends.
        QString state = standingText(standing);
        // A running test takes precedence over everything. A stored test outcome shows only while
        // the ledger says 可用, so a rest or refusal recorded after a passing test hides it.
        if (testing_[k])
            state = "测试中…";
        else if (standing.state == AccountStanding::State::Usable && !tested_[k].isEmpty())
            state = tested_[k];
        table_->item(i, StateColumn)->setText(state);
        table_->item(i, TodayColumn)->setText(QString::number(standing.requestsToday));
        // The button stays disabled while the test runs, so it cannot start a second test for the
        // same account.
        table_->cellWidget(i, TestColumn)->setEnabled(!testing_[k]);
    }
}

void AccountsWindow::test(int account) {
    const auto k = static_cast<std::size_t>(account);
    // An out-of-range row or a test already running is ignored, so duplicate clicks do nothing.
    if (k >= testing_.size() || testing_[k])
        return;
    // The flag is set and shown before the test starts, so the row reads 测试中… and its button is
    // off while the test waits for its turn.
    testing_[k] = true;
    refresh();
    // The test waits for the account's turn, then for the service, on a thread of its own.
    startDetachedCookieTest(answers_[k], setup_.base, setup_.accounts[k], setup_.store,
                            setup_.requestsPerSecond, setup_.proxy);
}

void AccountsWindow::tested(int account, const CookieTestResult& result) {
    const auto k = static_cast<std::size_t>(account);
    // The flag is cleared before refresh(), so the new outcome replaces 测试中… and the button comes
    // back.
    testing_[k] = false;
    tested_[k] = testText(result);
    refresh();
}

} // namespace corvanta
