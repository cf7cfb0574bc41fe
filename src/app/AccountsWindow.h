#pragma once

// The 账号 window: each account the runs use (高级设置's 多个账号, else the cookie box) with
// where it stands in the store's ledger (可用, 受限 and resting until when, cookie无效) and the
// requests it sent today, and a 测试 per account that takes the account's turn like any
// other request. Accounts appear by their summary and one-way label, never their secret.

#include "core/AccountText.h"

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

class QTableWidget;

namespace corvanta {

class Store;
class WindowEventQueue;
struct CookieTestResult;

class AccountsWindow : public QDialog {
    Q_OBJECT
public:
    struct Setup {
        std::string base; // the index service's base address
        std::vector<Account> accounts;
        std::shared_ptr<Store> store; // none: every account shows as 可用 with no requests
        double requestsPerSecond = 0; // the pace the tests keep, as the runs' (see CookieTest)
        std::string proxy;
    };
    explicit AccountsWindow(Setup setup, QWidget* parent = nullptr);
    // The tests still going end unseen on their own threads; their outcomes are dropped.
    ~AccountsWindow() override;

    // The text of an account's 状态 cell now (for the window and its tests).
    QString stateText(int account) const;

private:
    void refresh();
    void test(int account);
    void tested(int account, const CookieTestResult& result);

    Setup setup_;
    QTableWidget* table_ = nullptr;
    // By account: where its test tells its answer (kept alive by a test that outlives the
    // window, closed when the window goes).
    std::vector<std::shared_ptr<WindowEventQueue>> answers_;
    std::vector<QString> tested_; // by account: the last test's outcome in this window
    std::vector<bool> testing_;
};

} // namespace corvanta
