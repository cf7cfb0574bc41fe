#pragma once

#include "app/WindowSettings.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace corvanta {

// The "高级设置…" dialog: the request form, pace, retries, accounts, area and dates of the
// runs to come. It shows and returns the settings; the window checks and applies them.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const AdvancedSettings& settings, QWidget* parent = nullptr);
    AdvancedSettings settings() const;
    // Shows the 账号状态… button, which calls `show` with the settings as they stand in the
    // dialog (its accounts as typed, not yet applied).
    void setAccountsViewer(std::function<void(const AdvancedSettings&)> show);
    // Shows under 记住cookie why the credential store keeps nothing (empty: no note).
    void setRememberNote(const QString& note);

private:
    QPushButton* accountsButton_ = nullptr;
    std::function<void(const AdvancedSettings&)> showAccounts_;
    QComboBox* form_ = nullptr;
    QSpinBox* perRequest_ = nullptr;
    QDoubleSpinBox* rate_ = nullptr;
    QDoubleSpinBox* jitter_ = nullptr;
    QSpinBox* retries_ = nullptr;
    QSpinBox* retryWait_ = nullptr;
    QSpinBox* cooldown_ = nullptr;
    QSpinBox* area_ = nullptr;
    QSpinBox* days_ = nullptr;
    QLineEdit* startDate_ = nullptr;
    QLineEdit* endDate_ = nullptr;
    QSpinBox* timeout_ = nullptr;
    QSpinBox* deadline_ = nullptr;
    QLineEdit* proxy_ = nullptr;
    QPlainTextEdit* accounts_ = nullptr;
    QCheckBox* rememberCookie_ = nullptr;
    QLabel* rememberNote_ = nullptr;
    QCheckBox* trends_ = nullptr;
    QCheckBox* checkWords_ = nullptr;
    QCheckBox* fresh_ = nullptr;
};

} // namespace corvanta
