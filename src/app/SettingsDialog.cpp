/*
 * Builds the advanced-settings form from an AdvancedSettings value and reads the widgets back into
 * a new one. The constructor makes one widget per setting, filling each from its field and taking
 * its range from settingLimits. It puts the form on a page inside a scroll area with the OK and
 * Cancel buttons below, sizes the dialog to the whole page, then caps that size to the screen.
 * settings() applies nothing itself; it only rebuilds the value, and the accounts button hands
 * that value to the callback given through setAccountsViewer.
 */
#include "app/SettingsDialog.h"

#include "app/ScreenFit.h"
#include "query/IndexService.h"
#include "util/Platform.h"
#include "web/SystemProxy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace corvanta {

namespace {

// The range is set before the value because setValue clamps to the current range, and the default
// range would cut off most values.
QSpinBox* spin(QWidget* parent, const char* name, int low, int high, int value) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(low, high);
    box->setValue(value);
    return box;
}

// A spin box over a setting's limits (core/RunSettings), with `special` below them when given
// (the value that stands for the default or for none).
QSpinBox* settingSpin(QWidget* parent, const char* name, Setting setting, int value,
                      std::optional<int> special = std::nullopt) {
    // With `special`, the box's minimum moves down to it. QSpinBox shows its special value text
    // only at the minimum, so that one number displays as a word, and settings() still returns it
    // as the number. Cooldown, for example, uses -1.
    const SettingLimits limits = settingLimits(setting);
    return spin(parent, name, special ? *special : static_cast<int>(limits.low),
                static_cast<int>(limits.high), value);
}

// The pace in requests per second, shown to six significant digits so that the slowest
// paces (one request an hour is 0.000278) keep their value instead of rounding to 0, which
// would mean no limit.
class RateSpinBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;

protected:
    // Six significant digits with 'g' and no trailing zeros: one request an hour, 1/3600, shows as
    // 0.000277778, and 0.1 shows as 0.1 rather than 0.1000000000.
    QString textFromValue(double value) const override { return QString::number(value, 'g', 6); }
};

} // namespace

// Every widget gets an object name so that it can be found with findChild. Each one starts from
// the matching field of `s`.
SettingsDialog::SettingsDialog(const AdvancedSettings& s, QWidget* parent) : QDialog(parent) {
    setObjectName("settingsDialog");
    setWindowTitle("高级设置");
    auto* form = new QFormLayout;

    form_ = new QComboBox(this);
    form_->setObjectName("requestForm");
    form_->addItems({"普通（每次一个关键词）", "列表（可多个关键词）"});
    // Index 1 is the list form. settings() maps it back the same way, so the order of the two
    // items must stay as it is.
    form_->setCurrentIndex(s.listForm ? 1 : 0);
    form->addRow("请求形式", form_);
    perRequest_ = settingSpin(this, "perRequest", Setting::KeywordsPerRequest, s.perRequest);
    form->addRow("每次请求的关键词数", perRequest_);

    rate_ = new RateSpinBox(this);
    rate_->setObjectName("requestsPerSecond");
    // Ten decimals: the slowest pace, one request an hour, rounds up, never to 0 (no limit).
    rate_->setDecimals(10);
    // The range is set after the decimals because QDoubleSpinBox rounds its range and its value to
    // the current decimals, and at the default two places the slowest paces would fall to 0.
    rate_->setRange(0, settingLimits(Setting::Rate).high);
    rate_->setSingleStep(0.05);
    // The special text shows at the minimum, 0, and settings() returns that 0 unchanged.
    rate_->setSpecialValueText("不限");
    rate_->setValue(s.requestsPerSecond);
    rate_->setToolTip("默认0.1，即每个账号每10秒1个请求；最慢每小时1个（0.000278）。"
                      "不限或太快，百度指数会停用账号，可达数天");
    form->addRow("每个账号每秒请求数", rate_);
    jitter_ = new QDoubleSpinBox(this);
    jitter_->setObjectName("rateJitter");
    jitter_->setDecimals(2);
    // The jitter is a fraction with two decimals, so 0.1 steps move it by a tenth of the interval.
    jitter_->setRange(settingLimits(Setting::RateJitter).low,
                      settingLimits(Setting::RateJitter).high);
    jitter_->setSingleStep(0.1);
    jitter_->setValue(s.rateJitter);
    jitter_->setToolTip("每两个请求之间的间隔随机延长，最多延长这个比例（0到1）");
    form->addRow("请求间隔随机延长", jitter_);
    retries_ = settingSpin(this, "retries", Setting::Retries, s.retries);
    form->addRow("失败后重试次数", retries_);
    // The box holds milliseconds, the unit retryWaitMs is kept in, so its value is copied across
    // without conversion.
    retryWait_ = settingSpin(this, "retryWait", Setting::RetryWait, s.retryWaitMs);
    retryWait_->setSuffix(" 毫秒");
    form->addRow("首次重试前等待", retryWait_);
    // -1 sits below the limits as the minimum and shows its special text. settings() passes it on
    // as -1.
    cooldown_ = settingSpin(this, "cooldown", Setting::Cooldown, s.cooldownSeconds, -1);
    cooldown_->setSpecialValueText("本次不再使用");
    cooldown_->setSuffix(" 秒");
    form->addRow("账号请求受限后休息", cooldown_);
    // 0 is the minimum here and shows the text naming the default. The deadline box below works
    // the same way.
    timeout_ = settingSpin(this, "timeout", Setting::PhaseTimeout, s.timeoutSeconds, 0);
    timeout_->setSpecialValueText("默认（30秒）");
    timeout_->setSuffix(" 秒");
    form->addRow("请求每一步的超时", timeout_);
    deadline_ = settingSpin(this, "deadline", Setting::Deadline, s.deadlineSeconds, 0);
    deadline_->setSpecialValueText("默认（2分钟）");
    deadline_->setSuffix(" 秒");
    form->addRow("一次请求的总时限", deadline_);
    proxy_ = new QLineEdit(s.proxy, this);
    proxy_->setObjectName("proxy");
    proxy_->setPlaceholderText("空：用环境变量或系统设置里的代理（没有就直接连接）");
    QString proxyTip = "所有请求经过的代理，例如 http://127.0.0.1:8080 或 "
                       "socks5h://主机:端口；需要用户名和密码时写成 "
                       "http://用户名:密码@主机:端口（保存在本机的设置文件里，只有本用户能读）";
    // Windows' settings may name only a configuration script, which the requests cannot follow.
    if (const std::string script = unfollowedProxyScript(platform::systemProxySettings());
        !script.empty())
        proxyTip += "\n\n系统的代理设置只给了自动配置脚本（" + QString::fromStdString(script) +
                    "），本程序不能使用它，请求会直接发出；需要代理时请在这里填写。";
    // The tooltip is set only after the note about a script-only system proxy may have been added
    // to it.
    proxy_->setToolTip(proxyTip);
    form->addRow("代理", proxy_);

    // No special value is passed, so the special text shows at the limits' own low end, whatever
    // number that is.
    area_ = settingSpin(this, "area", Setting::Area, s.area);
    area_->setSpecialValueText("全国");
    form->addRow("地区代码", area_);
    // 0 is added below the limits as the minimum and shows the by-period text instead of a count
    // of days.
    days_ = settingSpin(this, "days", Setting::Days, s.days, 0);
    days_->setSpecialValueText("按周期");
    form->addRow("天数", days_);
    // The dates are free text. Nothing here checks their format; settings() only trims them.
    startDate_ = new QLineEdit(s.startDate, this);
    startDate_->setObjectName("startDate");
    startDate_->setPlaceholderText("YYYY-MM-DD");
    form->addRow("开始日期（与结束日期一起代替天数）", startDate_);
    endDate_ = new QLineEdit(s.endDate, this);
    endDate_->setObjectName("endDate");
    endDate_->setPlaceholderText("YYYY-MM-DD");
    form->addRow("结束日期", endDate_);

    trends_ = new QCheckBox("列出同比、环比（总、PC、移动各两列）", this);
    trends_->setObjectName("trends");
    trends_->setChecked(s.trends);
    form->addRow(trends_);
    checkWords_ = new QCheckBox("先检查未收录的关键词", this);
    checkWords_->setObjectName("checkWords");
    checkWords_->setToolTip(
        "查询前先问服务哪些关键词未收录，把它们标为“未收录”，不再为它们发送查询");
    checkWords_->setChecked(s.checkWords);
    form->addRow(checkWords_);
    fresh_ = new QCheckBox("重新获取已有结果", this);
    fresh_->setObjectName("fresh");
    fresh_->setToolTip("结果库里已有同样条件的结果时也重新查询（每次都花费账号的请求）");
    fresh_->setChecked(s.fresh);
    form->addRow(fresh_);

    // The accounts are shown one per line, and settings() splits them back apart on newlines.
    accounts_ = new QPlainTextEdit(s.accounts.join('\n'), this);
    accounts_->setObjectName("accounts");
    accounts_->setPlaceholderText("每行一个账号的cookie，或每个账号一段从浏览器复制的请求（两段之间"
                                  "空一行）；留空时用主窗口的cookie");
    accounts_->setMinimumHeight(60);
    form->addRow("多个账号", accounts_);
    accountsButton_ = new QPushButton("账号状态…", this);
    accountsButton_->setObjectName("showAccounts");
    accountsButton_->setToolTip("每个账号是否可用、受限休息到何时、今天发了多少请求，并可逐个测试");
    // The button stays hidden until setAccountsViewer gives it a callback.
    accountsButton_->setVisible(false);
    // settings() is read at the moment of the click, so the viewer sees the fields as currently
    // edited rather than the values the dialog opened with.
    connect(accountsButton_, &QPushButton::clicked, this, [this] {
        if (showAccounts_)
            showAccounts_(settings());
    });
    // The empty label puts the button in the field column, under the accounts box.
    form->addRow("", accountsButton_);
    rememberCookie_ = new QCheckBox("记住cookie（保存在系统的凭据存储中）", this);
    rememberCookie_->setObjectName("rememberCookie");
    rememberCookie_->setToolTip("cookie框和多个账号保存在系统的凭据存储中（Windows的凭据管理器，"
                                "Linux的密钥环），不写入设置文件；取消勾选即从中删除");
    rememberCookie_->setChecked(s.rememberCookie);
    form->addRow(rememberCookie_);
    rememberNote_ = new QLabel(this);
    rememberNote_->setObjectName("rememberNote");
    rememberNote_->setWordWrap(true);
    rememberNote_->setStyleSheet("color: red;");
    // The note stays hidden until setRememberNote passes it a non-empty text.
    rememberNote_->setVisible(false);
    form->addRow(rememberNote_);

    // OK and Cancel only close the dialog with a result; the caller reads settings() afterwards.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The settings scroll when the dialog is taller than the screen allows; 确定 and 取消
    // stay below them, always in sight.
    auto* page = new QWidget;
    page->setObjectName("settingsPage");
    page->setLayout(form);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("settingsScroll");
    scroll->setWidget(page);
    // A resizable page widens with the scroll area, so the form's fields stretch across it instead
    // of keeping the page's hinted width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the horizontal bar off, the width must come from the resize below, which adds room for
    // the vertical bar.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    layout->addWidget(buttons);
    // A scroll area asks for little room of its own: the dialog asks for the whole page
    // (and a scroll bar's width), then gives way to the screen.
    const QSize pageSize = page->sizeHint();
    const QMargins margins = layout->contentsMargins();
    const int scrollBar = scroll->verticalScrollBar()->sizeHint().width();
    // The width adds the page, the vertical bar and the side margins. The height adds the page,
    // the spacing, the buttons and the top and bottom margins.
    resize(pageSize.width() + scrollBar + margins.left() + margins.right(),
           pageSize.height() + layout->spacing() + buttons->sizeHint().height() + margins.top() +
               margins.bottom());
    const QRect area = availableScreenArea(parent != nullptr ? parent : this);
    // A dialog wanting 540×1150 on a 1366×728 area becomes 540×680, and the page then scrolls.
    // These are the same 24- and 48-pixel allowances that fitDialogToScreen uses.
    resize(std::min(width(), area.width() - 24), std::min(height(), area.height() - 48));
}

// An empty function hides the button again, and a click on it does nothing.
void SettingsDialog::setAccountsViewer(std::function<void(const AdvancedSettings&)> show) {
    showAccounts_ = std::move(show);
    accountsButton_->setVisible(static_cast<bool>(showAccounts_));
}

void SettingsDialog::setRememberNote(const QString& note) {
    rememberNote_->setText(note);
    rememberNote_->setVisible(!note.isEmpty());
}

// Builds a fresh value from the widgets. Special values come out as their raw numbers (-1 or 0),
// and any field not set here keeps the default given by AdvancedSettings.
AdvancedSettings SettingsDialog::settings() const {
    AdvancedSettings s;
    s.listForm = form_->currentIndex() == 1;
    s.perRequest = perRequest_->value();
    s.requestsPerSecond = rate_->value();
    s.rateJitter = jitter_->value();
    s.retries = retries_->value();
    s.retryWaitMs = retryWait_->value();
    s.cooldownSeconds = cooldown_->value();
    s.timeoutSeconds = timeout_->value();
    s.deadlineSeconds = deadline_->value();
    // The proxy and the two dates are trimmed, so text of only spaces comes out empty.
    s.proxy = proxy_->text().trimmed();
    s.area = area_->value();
    s.days = days_->value();
    s.startDate = startDate_->text().trimmed();
    s.endDate = endDate_->text().trimmed();
    // Blank lines stay: they set apart the requests copied for different accounts.
    if (!accounts_->toPlainText().trimmed().isEmpty())
        s.accounts = accounts_->toPlainText().trimmed().split('\n');
    s.rememberCookie = rememberCookie_->isChecked();
    s.trends = trends_->isChecked();
    s.checkWords = checkWords_->isChecked();
    s.fresh = fresh_->isChecked();
    return s;
}

} // namespace corvanta
