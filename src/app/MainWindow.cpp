#include "app/MainWindow.h"

#include "app/AboutBox.h"
#include "app/AccountsWindow.h"
#include "app/ErrorText.h"
#include "app/ResultsModel.h"
#include "app/SettingsDialog.h"
#include "app/WindowInputs.h"
#include "core/AccountText.h"
#include "core/CookieTest.h"
#include "core/ExportCommand.h"
#include "core/KeywordImport.h"
#include "core/ListKeeper.h"
#include "core/QueryRun.h"
#include "core/ResultsTable.h"
#include "core/RowRecord.h"
#include "core/SeriesRun.h"
#include "core/Store.h"
#include "query/IndexService.h"
#include "util/Platform.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QUrl>
#include <algorithm>
#include <set>
#include <thread>

#ifndef CORVANTA_BUILD_DATE
#define CORVANTA_BUILD_DATE "未知日期"
#endif

namespace corvanta {

namespace {

// A store problem in the window's words.
QString storeProblem(const Error& error) {
    return errorText(error);
}

// A new list's name: when it was begun.
std::string newListName() {
    return QDateTime::currentDateTime().toString("列表 yyyy-MM-dd HH:mm").toStdString();
}

std::function<void(const QString&)>& browserOpener() {
    static std::function<void(const QString&)> opener = [](const QString& address) {
        QDesktopServices::openUrl(QUrl(address));
    };
    return opener;
}

std::optional<bool>& nextCloseAnswer() {
    static std::optional<bool> answer;
    return answer;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    l->setAutoFillBackground(false);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    return b;
}

QFont pixelFont(const QFont& base, int pixels, int weight) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// The smallest client area: the bottom controls whole and a few rows of the list.
constexpr int kMinClientHeight = 300;
// The bottom controls' band: from the list's end to the client area's end at default size.
constexpr int kListTop = 40;
constexpr int kDefaultListHeight = 368;
constexpr int kBottomBand = MainWindow::kClientHeight - kListTop - kDefaultListHeight;

QString cellForCopy(QString text) {
    text.replace('\t', ' ');
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

QString durationText(qint64 seconds) {
    if (seconds < 60)
        return QString("%1秒").arg(seconds);
    if (seconds < 3600)
        return QString("%1分%2秒").arg(seconds / 60).arg(seconds % 60);
    return QString("%1小时%2分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// The cookie test's outcome: the refusal, then the acceptance; when the answer held
// neither, why the cookie could not be checked.
std::vector<std::string> cookieTestMessages(const CookieTestResult& result) {
    std::vector<std::string> messages;
    if (result.refused)
        messages.emplace_back("当前cookie无效，请更换！");
    if (result.accepted)
        messages.emplace_back("验证成功，可以使用该cookie进行查询");
    if (messages.empty())
        messages.push_back("无法验证cookie：" + errorText(result.error).toStdString());
    return messages;
}

} // namespace

// Tells the window thread, through the mailbox, what happens to the run's account: at once,
// so that the user learns why the run stopped and what to do.
class WindowEvents : public QueryEngineListener {
public:
    explicit WindowEvents(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}
    void rowsPosted(const RunProgress&) override {}
    void rowDone(int, const RunProgress&) override {}
    void runFinished(const RunProgress&) override {}
    void cookieChanged(const CookieEvent& event) override {
        switch (event.kind) {
        case CookieEvent::Kind::Refused:
            mailbox_->post({"cookie无效（服务返回 10000：没有登录或登录已过期）。\n"
                            "查询已停止：没有再用这个cookie发送请求，没查的行标为“未查询”。\n"
                            "请在浏览器里重新登录指数网站，复制新的cookie（或复制为 cURL 的请求）"
                            "粘贴到cookie框，再在列表上右键“重新查询失败的行”。"});
            break;
        case CookieEvent::Kind::Blocked:
            mailbox_->post({"请求受限（服务返回 10001：这个账号被暂时限制了）。\n"
                            "查询已停止：没有再用这个账号发送请求，没查的行标为“未查询”。\n"
                            "限制通常持续半天到两周，期间每多一个请求都可能延长它。请先等待，"
                            "或换一个账号的cookie；再查询时减少线程数、放慢速度。"});
            break;
        case CookieEvent::Kind::WantsBrowserRequest:
            mailbox_->post({"服务返回 10018：它要求浏览器发出的那种请求（带 Cipher-Text "
                            "等网页算出的请求头），这些行不会再重试。\n"
                            "请在浏览器开发者工具的“网络”面板里找到指数接口"
                            "（/api/SearchApi/index）的请求，右键“复制为 cURL”，"
                            "把复制的内容整个粘贴到cookie框，再在列表上右键“重新查询失败的行”。"});
            break;
        case CookieEvent::Kind::Resting: {
            const QDateTime until = QDateTime::fromSecsSinceEpoch(event.restUntil);
            mailbox_->post({QString("账号%1请求受限后休息到%2（本地时间）：这次没有用它发送请求，"
                                    "没查的行标为“未查询”。\n请等到那时再查询，或换一个账号的"
                                    "cookie。点“仍然使用”则照样用它发送（对受限的账号，每多一个"
                                    "请求都可能延长限制）。")
                                .arg(accountNumber(event.index), until.toString("yyyy-MM-dd HH:mm"))
                                .toStdString()},
                           "resting", "useResting");
            break;
        }
        case CookieEvent::Kind::RefusedBefore:
            mailbox_->post(
                {QString("账号%1的cookie以前已被服务拒绝（10000：没有登录或登录已过期）"
                         "：这次没有用它发送请求，没查的行标为“未查询”。\n请在浏览器里"
                         "重新登录，换上新的cookie。点“仍然使用”则照样用这个cookie发送。")
                     .arg(accountNumber(event.index))
                     .toStdString()},
                "resting", "useResting");
            break;
        case CookieEvent::Kind::NoneLeft:
            break; // the refusal, the block or the rest has said it
        }
    }

private:
    // An account as the user knows it: its place in 高级设置's list; none for the cookie box.
    static QString accountNumber(int index) {
        return index >= 0 ? QString("（第%1个）").arg(index + 1) : QString();
    }

    std::shared_ptr<Mailbox> mailbox_;
};

void MainWindow::setBrowserOpener(std::function<void(const QString&)> opener) {
    browserOpener() = std::move(opener);
}

void MainWindow::setNextCloseAnswer(std::optional<bool> close) {
    nextCloseAnswer() = close;
}

namespace {

// 记住cookie's two secrets in the credential store.
const QString kCookieSecret = "cookie";
const QString kAccountsSecret = "accounts";

std::function<std::unique_ptr<CookieKeeper>()>& cookieKeeperMaker() {
    static std::function<std::unique_ptr<CookieKeeper>()> maker;
    return maker;
}

} // namespace

void MainWindow::setCookieKeeperMaker(std::function<std::unique_ptr<CookieKeeper>()> maker) {
    cookieKeeperMaker() = std::move(maker);
}

MainWindow::MainWindow(QString serviceBase, std::shared_ptr<Store> store,
                       std::optional<double> rate, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      serviceBase_(std::move(serviceBase)), store_(std::move(store)), rateOverride_(rate),
      table_(std::make_shared<ResultsTable>()), inputs_(std::make_shared<WindowInputs>()),
      mailbox_(std::make_shared<Mailbox>()) {
    setObjectName("MainWindow");
    setWindowTitle("Corvanta");
    setAcceptDrops(true);
    // Messages stand in front of this window, never behind it.
    setMessageOwner(this);
    setMinimumSize(kClientWidth, kMinClientHeight);
    resize(kClientWidth, kClientHeight);

    events_ = std::make_unique<WindowEvents>(mailbox_);
    model_ = new ResultsModel(table_, this);
    keeper_ = cookieKeeperMaker() ? cookieKeeperMaker()() : makeSystemCookieKeeper();
    buildControls();
    loadSettings();
    if (advanced_.trends)
        rebuildTable(true);
    makeEngine();
    restoreList();
    placeControls();

    connect(&tick_, &QTimer::timeout, this, [this] { tickWork(false); });
    tick_.start(ResultsModel::kTickMs);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a small screen (or a large scaling) the window takes what there is, less the
        // frame and caption, so that every control can be reached.
        const QRect area = screen->availableGeometry();
        const int frame = 40;
        if (area.height() - frame < height())
            resize(width(), std::max(kMinClientHeight, area.height() - frame));
        move(area.center() - rect().center());
    }
}

MainWindow::~MainWindow() {
    delete trendWindow_.data(); // its fetch goes over engine_
    if (seriesRun_)
        seriesRun_->stop();
    queryRun_->stop(std::chrono::milliseconds(0));
    engine_->shutdown(); // the runs' requests end at once
    listKeeper_.reset(); // saves what changed last
    seriesRun_.reset();
    queryRun_.reset();
}

void MainWindow::onWindowThread(std::function<void()> work) {
    // The work passes under a mutex, which orders it for every thread and tool that checks
    // them; the queued call, by name, carries nothing but the wake-up.
    {
        std::lock_guard lock(windowThreadMutex_);
        windowThreadWork_.push_back(std::move(work));
    }
    QMetaObject::invokeMethod(this, "runWindowThreadWork", Qt::QueuedConnection);
}

void MainWindow::runWindowThreadWork() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(windowThreadMutex_);
        work.swap(windowThreadWork_);
    }
    for (const auto& job : work)
        job();
}

void MainWindow::makeEngine() {
    RunSettings run;
    run.base = serviceBase_.toStdString();
    // Settings that cannot be used are said when a run is asked for (checkedRunSettings).
    readRunSettings(advanced_, run);
    queryRun_.reset();
    if (engine_)
        engine_->shutdown();
    engine_ = std::make_unique<QueryEngine>(table_, inputs_, run.engineOptions(store_), run.shape);
    engine_->setListener(events_.get());
    queryRun_ = std::make_unique<QueryRun>(*engine_);
}

std::optional<RunSettings> MainWindow::checkedRunSettings(bool withThreads) {
    RunSettings run;
    const Error error = readWindowRunSettings(
        withThreads ? std::optional<QString>(threadCountEdit_->text()) : std::nullopt,
        periodCombo_->currentIndex(), advanced_, serviceBase_.toStdString(), run);
    if (error) {
        showMessages({runSettingsProblem(error)}, "refusal");
        return std::nullopt;
    }
    return run;
}

bool MainWindow::setAdvancedSettings(const AdvancedSettings& settings) {
    if (engine_->running() || posting_ || jobRunning() || imports_->load() > 0)
        return false;
    if (settings == advanced_)
        return true;
    const bool trendsChanged = settings.trends != advanced_.trends;
    const bool forget = advanced_.rememberCookie && !settings.rememberCookie;
    // Turned on now: a store that cannot keep the cookie is said at once, in a message.
    tellKeeperProblem_ = !advanced_.rememberCookie && settings.rememberCookie;
    advanced_ = settings;
    if (trendsChanged)
        rebuildTable(advanced_.trends);
    makeEngine();   // a new engine asks every row again: the settings changed
    saveSettings(); // with 记住cookie just turned on, the secrets go to the store now
    if (forget) {
        eraseSecret(kCookieSecret);
        eraseSecret(kAccountsSecret);
    }
    return true;
}

void MainWindow::rebuildTable(bool trendColumns) {
    // The rows move to a table with (or without) the trend columns, their outcomes with them.
    auto fresh = std::make_shared<ResultsTable>(trendColumns);
    for (int row = 0; row < table_->rowCount(); ++row) {
        const int copy = fresh->insertRow();
        fresh->setCellText(copy, NumberColumn, table_->cellText(row, NumberColumn));
        fresh->setCellText(copy, KeywordColumn, table_->cellText(row, KeywordColumn));
        const RowState state = table_->rowState(row);
        if (!state.queried)
            continue;
        QueryOutcome outcome;
        outcome.status = state.status;
        outcome.reason = state.reason;
        outcome.pc = table_->cellText(row, PcColumn);
        outcome.mobile = table_->cellText(row, MobileColumn);
        outcome.overall = table_->cellText(row, OverallColumn);
        for (int k = 0; k < TrendColumnCount; ++k)
            outcome.trends[static_cast<std::size_t>(k)] =
                table_->cellText(row, FirstTrendColumn + k);
        fresh->setOutcome(copy, outcome);
    }
    keywordList_->setModel(nullptr);
    delete model_;
    table_ = std::move(fresh);
    if (listKeeper_)
        listKeeper_->keep(listKeeper_->listId(), table_);
    model_ = new ResultsModel(table_, this);
    keywordList_->setModel(model_);
    keywordList_->horizontalHeader()->setSortIndicatorShown(false);
    setColumnWidths();
}

void MainWindow::setColumnWidths() {
    const int widths[] = {50, 150, 120, 120, 120};
    for (int column = 0; column < ResultsColumnCount; ++column)
        keywordList_->setColumnWidth(column, widths[column]);
    fitFigureColumns();
    for (int column = FirstTrendColumn; column < model_->columnCount(); ++column)
        keywordList_->setColumnWidth(column, 80);
    numberWidth_ = widths[0];
}

void MainWindow::fitFigureColumns() {
    // A window wider than its default size (maximised) shares the extra width among the
    // three figure columns.
    const int extra = std::max(0, width() - kClientWidth);
    for (int column = PcColumn; column <= OverallColumn; ++column)
        keywordList_->setColumnWidth(column, 120 + extra / 3);
}

void MainWindow::buildKeyboard() {
    // Enter on a focused button presses it, as Space does.
    for (QPushButton* pressed : {importButton_, queryButton_, exportButton_, testButton_})
        pressed->installEventFilter(this);
    // Enter in the cookie box or the thread count starts a query; it never stops one.
    const auto startFromBox = [this] {
        if (!engine_->running() && !posting_ && !checking() && !seriesRun_)
            queryButton_->click();
    };
    connect(cookieEdit_, &QLineEdit::returnPressed, this, startFromBox);
    connect(threadCountEdit_, &QLineEdit::returnPressed, this, startFromBox);
    // The window's keys, wherever the focus is in it; each does what its button does (and
    // nothing while the button is disabled).
    const auto keys = [this](const char* name, QList<QKeySequence> sequences, QPushButton* target) {
        auto* action = new QAction(this);
        action->setObjectName(name);
        action->setShortcuts(sequences);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, target, [target] {
            if (target->isEnabled())
                target->click();
        });
        addAction(action);
    };
    keys("importKeys", {QKeySequence(Qt::CTRL | Qt::Key_O)}, importButton_);
    keys("queryKeys",
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter),
          QKeySequence(Qt::Key_F5)},
         queryButton_);
    keys("exportKeys", {QKeySequence(Qt::CTRL | Qt::Key_S)}, exportButton_);
}

void MainWindow::buildControls() {
    bannerLabel_ = label(
        this, "bannerLabel",
        QString("本软件更新时间%1       若版本失效请点击此处获取新版本").arg(CORVANTA_BUILD_DATE),
        {4, -5, 564, 40});
    bannerLabel_->setFont(pixelFont(font(), 16, 700));
    bannerLabel_->setCursor(Qt::PointingHandCursor);
    bannerLabel_->installEventFilter(this);

    keywordList_ = new QTableView(this);
    keywordList_->setObjectName("keywordList");
    keywordList_->setGeometry(0, 40, 576, 368);
    keywordList_->setModel(model_);
    keywordList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    keywordList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    keywordList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    keywordList_->setSortingEnabled(false); // the model sorts on a click on a title
    keywordList_->setShowGrid(false);
    keywordList_->setWordWrap(false);
    keywordList_->setCornerButtonEnabled(false);
    keywordList_->verticalHeader()->hide();
    keywordList_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    keywordList_->verticalHeader()->setDefaultSectionSize(18);
    QHeaderView* header = keywordList_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(false);
    setColumnWidths();
    // A click on a title sorts by it, a second click the other way round.
    connect(header, &QHeaderView::sectionClicked, this, [this, header](int column) {
        Qt::SortOrder order = Qt::AscendingOrder;
        if (model_->sortColumn() == column && model_->sortOrder() == Qt::AscendingOrder)
            order = Qt::DescendingOrder;
        header->setSortIndicatorShown(true);
        header->setSortIndicator(column, order);
        model_->sort(column, order);
    });
    buildListActions();

    importButton_ = button(this, "importButton", "导入关键词", {13, 416, 72, 32});
    periodLabel_ = label(this, "periodLabel", "周期", {136, 417, 40, 32});
    periodLabel_->setFont(pixelFont(font(), 14, 400));
    periodCombo_ = new QComboBox(this);
    periodCombo_->setObjectName("periodCombo");
    periodCombo_->setGeometry(177, 424, 64, 20);
    periodCombo_->addItems({"7天", "30天", "一年"});
    periodCombo_->setCurrentIndex(0);
    threadCountLabel_ = label(this, "threadCountLabel", "线程数", {279, 424, 40, 24});
    threadCountEdit_ = new QLineEdit("15", this);
    threadCountEdit_->setObjectName("threadCountEdit");
    threadCountEdit_->setGeometry(327, 424, 40, 24);
    queryButton_ = button(this, "queryButton", "查询", {384, 416, 72, 32});
    exportButton_ = button(this, "exportButton", "导出", {488, 416, 72, 32});
    cookieLabel_ = label(this, "cookieLabel", "cookie", {8, 464, 48, 32});
    cookieEdit_ = new QLineEdit(this);
    cookieEdit_->setObjectName("cookieEdit");
    cookieEdit_->setPlaceholderText("粘贴cookie，或在浏览器开发者工具中复制的请求（cURL）");
    cookieEdit_->setGeometry(56, 469, 400, 24);
    testButton_ = button(this, "testButton", "测试", {498, 463, 56, 32});
    contactLabel_ = label(this, "contactLabel", "问题与建议：请到项目主页留言", {8, 496, 208, 16});
    noticeLabel_ = label(this, "noticeLabel", "本软件免费开源", {448, 498, 128, 16});
    noticeLabel_->setStyleSheet("color: blue;");
    noticeLabel_->setCursor(Qt::PointingHandCursor);
    noticeLabel_->setToolTip("关于 Corvanta");
    noticeLabel_->installEventFilter(this);
    // The run's progress, in the bottom line once a run has started.
    cookieSummary_ = label(this, "cookieSummaryLabel", "", {220, 496, 224, 16});
    statusLabel_ = label(this, "statusLabel", "", {8, 496, 436, 16});
    statusLabel_->hide();

    // The engine reads a copy of the inputs that follows every edit; the thread count is read
    // and checked when a run starts (see checkedRunSettings).
    inputs_->setPeriodIndex(periodCombo_->currentIndex());
    connect(cookieEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        inputs_->setCookieText(text.toStdString());
        showCookieSummary(text);
    });
    connect(periodCombo_, &QComboBox::currentIndexChanged, this,
            [this](int index) { inputs_->setPeriodIndex(index); });

    connect(importButton_, &QPushButton::clicked, this, &MainWindow::importKeywordFile);
    connect(queryButton_, &QPushButton::clicked, this, &MainWindow::queryOrStop);
    connect(exportButton_, &QPushButton::clicked, this, &MainWindow::exportList);
    connect(testButton_, &QPushButton::clicked, this, &MainWindow::testCookie);
    buildKeyboard();
}

void MainWindow::buildListActions() {
    const auto add = [this](const char* name, const QString& text, QKeySequence keys,
                            void (MainWindow::*slot)()) {
        auto* action = new QAction(text, keywordList_);
        action->setObjectName(name);
        if (!keys.isEmpty()) {
            action->setShortcut(keys);
            // Copy and Delete act on the list when it has the focus (the edit boxes keep
            // theirs); the settings are reachable from anywhere in the window.
            action->setShortcutContext(std::string_view(name) == "settingsAction"
                                           ? Qt::WindowShortcut
                                           : Qt::WidgetWithChildrenShortcut);
        }
        connect(action, &QAction::triggered, this, slot);
        keywordList_->addAction(action);
        return action;
    };
    const auto separator = [this] {
        auto* line = new QAction(keywordList_);
        line->setSeparator(true);
        keywordList_->addAction(line);
    };
    add("copyAction", "复制", QKeySequence::Copy, &MainWindow::copySelectedRows);
    add("deleteAction", "删除", QKeySequence::Delete, &MainWindow::deleteSelectedRows);
    add("clearAction", "清空列表", {}, &MainWindow::clearList);
    add("dedupeAction", "去除重复关键词", {}, &MainWindow::removeDuplicateKeywords);
    undoAction_ = add("undoAction", "撤销", QKeySequence::Undo, &MainWindow::undoRemoval);
    undoAction_->setEnabled(false);
    if (store_) {
        // Every list stays in the store: a new one leaves the old one there.
        add("newListAction", "新建列表", {}, &MainWindow::newList);
        auto* recent = new QAction("最近的列表", keywordList_);
        recent->setObjectName("recentListsAction");
        recentLists_ = new QMenu(this);
        recentLists_->setObjectName("recentListsMenu");
        connect(recentLists_, &QMenu::aboutToShow, this, &MainWindow::fillRecentListsMenu);
        recent->setMenu(recentLists_);
        keywordList_->addAction(recent);
    }
    separator();
    requeryAction_ = add("requeryAction", "重新查询失败的行", {}, &MainWindow::requeryFailedRows);
    add("seriesAction", "导出每日数据", {}, &MainWindow::exportDailySeries);
    add("trendAction", "趋势图", QKeySequence(Qt::CTRL | Qt::Key_T), &MainWindow::showTrendChart);
    separator();
    add("settingsAction", "高级设置…", QKeySequence(Qt::CTRL | Qt::Key_Comma),
        &MainWindow::showAdvancedSettings);
    keywordList_->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

void MainWindow::placeControls() {
    if (!keywordList_)
        return;
    // The list takes every pixel beyond the default size; the controls below it keep their
    // places relative to the bottom left corner, the cookie box grows with the width.
    const int extraWidth = width() - kClientWidth;
    const int listHeight = std::max(60, height() - kListTop - kBottomBand);
    keywordList_->setGeometry(0, kListTop, 576 + extraWidth, listHeight);
    const int dy = kListTop + listHeight - (kListTop + kDefaultListHeight);
    const auto place = [dy](QWidget* widget, int x, int y, int w, int h) {
        widget->setGeometry(x, y + dy, w, h);
    };
    place(importButton_, 13, 416, 72, 32);
    place(periodLabel_, 136, 417, 40, 32);
    place(periodCombo_, 177, 424, 64, 20);
    place(threadCountLabel_, 279, 424, 40, 24);
    place(threadCountEdit_, 327, 424, 40, 24);
    place(queryButton_, 384, 416, 72, 32);
    place(exportButton_, 488, 416, 72, 32);
    place(cookieLabel_, 8, 464, 48, 32);
    place(cookieEdit_, 56, 469, 400 + extraWidth, 24);
    place(testButton_, 498 + extraWidth, 463, 56, 32);
    place(contactLabel_, 8, 496, 208, 16);
    place(noticeLabel_, 448 + extraWidth, 498, 128, 16);
    place(cookieSummary_, 220, 496, 224 + extraWidth, 16);
    place(statusLabel_, 8, 496, 436 + extraWidth, 16);
    fitFigureColumns();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The banner reacts when the left button goes down, not when it comes up.
    if (watched == bannerLabel_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        browserOpener()(kHomePage);
        return true;
    }
    if (event->type() == QEvent::KeyPress && (watched == importButton_ || watched == queryButton_ ||
                                              watched == exportButton_ || watched == testButton_)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            static_cast<QPushButton*>(watched)->click();
            return true;
        }
    }
    if (watched == noticeLabel_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        showAboutBox(this);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
        }
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    importFiles(paths);
}

void MainWindow::importKeywordFile() {
    fileDialog_.kind = FileDialogKind::Open;
    fileDialog_.title = "导入关键词";
    fileDialog_.filter = "关键词列表|*.txt *.csv *.xlsx *.xls|文本文档(*.txt)|*.txt|"
                         "逗号分隔符(*.csv)|*.csv|Excel 工作簿(*.xlsx)|*.xlsx|"
                         "Excel 97-2003 工作簿(*.xls)|*.xls|所有文件(*.*)|*.*";
    fileDialog_.filterIndex = 0;
    fileDialog_.fileName.clear();
    fileDialog_.initialFolder = importFolder_;
    if (!showFileDialog(this, fileDialog_))
        return;
    importFolder_ = QFileInfo(fileDialog_.fileName).absolutePath();
    saveSettings();
    importFiles({fileDialog_.fileName});
}

void MainWindow::importFiles(const QStringList& paths) {
    std::vector<std::string> files;
    for (const QString& path : paths)
        files.push_back(path.toStdString());
    // The files are read on a thread of their own, so a long list never holds up the window.
    // Rows imported while a run goes are asked before it ends (the engine sees them).
    ++*imports_;
    std::thread([table = table_, mailbox = mailbox_, imports = imports_, files = std::move(files)] {
        for (const std::string& path : files) {
            const ImportResult result = importKeywords(path, *table, true);
            if (!result.ok)
                mailbox->post({("导入失败：" + errorText(result.error)).toStdString()});
        }
        --*imports;
    }).detach();
}

void MainWindow::showCookieSummary(const QString& text) {
    Error error;
    const auto read = readAccountText(text.toStdString(), error);
    QString summary;
    if (read)
        summary = QString::fromStdString(accountSummary(read->account));
    else if (error.kind != ErrorKind::NoAccount)
        summary = errorText(error);
    cookieSummary_->setText(summary);
    cookieSummary_->setToolTip(summary);
    cookieEdit_->setToolTip(summary);
    cookieSummary_->setStyleSheet(read || summary.isEmpty() ? "" : "color: red;");
}

bool MainWindow::cookieBoxReadable() {
    const std::string text = cookieEdit_->text().toStdString();
    Error error;
    if (readAccountText(text, error) || error.kind == ErrorKind::NoAccount)
        return true;
    showMessages({errorText(error)});
    return false;
}

void MainWindow::queryOrStop() {
    if (engine_->stopping())
        return; // the answers already on their way are awaited; the button says so
    const bool running = engine_->running() || posting_;
    if (checking() || seriesRun_ || running) {
        // The check sends nothing more and no run follows it; the daily fetch sends nothing
        // more and what it fetched goes to the usual save. A run that goes sends nothing more
        // and keeps the answers of the requests already sent (the account paid for them),
        // waiting for them off the window's thread.
        if (seriesRun_)
            seriesRun_->stop();
        if (running)
            stoppedByUser_ = true;
        queryRun_->stopInBackground([this] {
            onWindowThread([this] {
                updateQueryButton();
                updateCaption();
            });
        });
        updateQueryButton();
        updateCaption();
        return;
    }
    startRun(nullptr);
}

void MainWindow::startRun(const std::vector<int>* rows) {
    if (waitForSecrets([this, given = rows ? std::optional(*rows) : std::nullopt] {
            startRun(given ? &*given : nullptr);
        }))
        return;
    if (posting_ || checking() || !cookieBoxReadable())
        return;
    model_->sync();
    saveSettings();
    const std::optional<RunSettings> run = checkedRunSettings(true);
    if (!run)
        return;
    inputs_->setWorkerCount(run->threads);
    const bool fresh = !engine_->running();
    // A run that starts asks first which keywords the service does not index (rows added to
    // a run that goes are just posted).
    postRun(rows, fresh, fresh && run->checkWords && !seriesRun_);
}

void MainWindow::postRun(const std::vector<int>* rows, bool fresh, bool check) {
    posting_ = true;
    if (fresh) {
        runClock_.start();
        runMs_ = -1;
        stoppedByUser_ = false;
    }
    updateQueryButton();
    std::optional<std::vector<int>> given;
    if (rows)
        given = *rows;
    QueryRun::Events events;
    events.checked = [this](const WordCheckResult& result, bool) {
        if (result.failedBatches == 0)
            return;
        const QString message = QString("检查未收录的关键词时有%1次请求失败（%2），这些关键词"
                                        "照常查询。")
                                    .arg(result.failedBatches)
                                    .arg(QString::fromUtf8(statusMark(result.failureStatus)) +
                                         "：" + reasonText(result.failureReason));
        onWindowThread([this, message] { showMessages({message}, "checkWords"); });
    };
    const auto pump = [] { QCoreApplication::processEvents(); };
    const int posted = queryRun_->start(check, given, events, pump);
    posting_ = false;
    ranOnce_ = true;
    if (!checking() && posted == 0 && fresh && !rows && table_->rowCount() > 0)
        showMessages({"每一行都已有结果，没有要查询的行。要再次查询失败的行，请用列表右键菜单中"
                      "的“重新查询失败的行”；换一个周期或修改高级设置后查询会重新查询全部行。"},
                     "nothingToAsk");
    updateQueryButton();
    updateCaption();
}

void MainWindow::requeryFailedRows() {
    std::vector<int> rows = rowsToAskAgain(*table_);
    // During a run the engine takes only the rows it has not posted.
    startRun(&rows);
}

std::vector<int> MainWindow::selectedTableRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : keywordList_->selectionModel()->selectedRows())
        rows.push_back(model_->tableRow(index.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString MainWindow::selectedRowsText() const {
    std::vector<int> listRows;
    for (const QModelIndex& index : keywordList_->selectionModel()->selectedRows())
        listRows.push_back(index.row());
    std::sort(listRows.begin(), listRows.end());
    const int columns = model_->columnCount();
    QStringList lines;
    QStringList titles;
    for (int column = 0; column < columns; ++column)
        titles << QString::fromStdString(table_->columnTitle(column));
    lines << titles.join('\t');
    for (const int listRow : listRows) {
        const int row = model_->tableRow(listRow);
        QStringList cells;
        for (int column = 0; column < columns; ++column)
            cells << cellForCopy(QString::fromStdString(table_->cellText(row, column)));
        lines << cells.join('\t');
    }
    return lines.join('\n') + '\n';
}

void MainWindow::copySelectedRows() {
    if (keywordList_->selectionModel()->selectedRows().isEmpty())
        return;
    QApplication::clipboard()->setText(selectedRowsText());
}

bool MainWindow::removeRows(const std::vector<int>& rows) {
    if (rows.empty())
        return true;
    std::optional<QueryEngine::RemovedRows> removed;
    if (!posting_ && !checking())
        removed = engine_->takeRows(rows);
    if (!removed) {
        showMessages({"查询进行中，不能删除行；请先点“停止”，或等查询结束。"}, "busy");
        return false;
    }
    if (!removed->rows.empty()) {
        undo_.push_back({std::move(*removed), table_->rowCount(), ranOnce_});
        while (undo_.size() > static_cast<std::size_t>(kUndoActions))
            undo_.pop_front();
        std::int64_t held = 0; // the rows of the removals before the newest
        for (std::size_t i = 0; i + 1 < undo_.size(); ++i)
            held += undo_[i].removed.rows.size();
        while (undo_.size() > 1 && held > kUndoRows) {
            held -= undo_.front().removed.rows.size();
            undo_.pop_front();
        }
    }
    keywordList_->clearSelection();
    model_->reload();
    updateUndoAction();
    updateCaption();
    return true;
}

// What the stack keeps across the other changes of the list, and why:
// - a run writes outcomes into rows in place and never moves one: the removed rows go back
//   between the same rows, with the figures and the period they had;
// - new settings make a new engine, which asks every row again: the rows put back are asked
//   again too (the engine knows they are not its own), and nothing else changes;
// - an import appends rows after the others, where they stay when rows go back. Its rows
//   number on from the last row left; when the removal took the list's last rows, they
//   take numbers the removed rows hold, and putting those back would give two rows one
//   序号: that removal is refused when it comes to be undone, and the stack forgotten (the
//   removals before it can only be undone after it);
// - another list (新建列表, 最近的列表) forgets the stack: its rows are another list's, and
//   putting them into this one would mix two lists (see showList).
void MainWindow::undoRemoval() {
    if (undo_.empty())
        return;
    const QString busy = "查询进行中，不能撤销；请先点“停止”，或等查询结束。";
    if (posting_ || checking() || engine_->running()) {
        showMessages({busy}, "busy");
        return;
    }
    if (imports_->load() > 0) {
        showMessages({"正在导入关键词，请等导入结束后再撤销。"}, "busy");
        return;
    }
    Removal& last = undo_.back();
    std::set<std::string> appendedNumbers;
    for (int row = last.rowsLeft; row < table_->rowCount(); ++row)
        if (std::string number = table_->cellText(row, NumberColumn); !number.empty())
            appendedNumbers.insert(std::move(number));
    const ResultsTable::TakenRows& taken = last.removed.rows;
    for (int i = 0; i < taken.size() && !appendedNumbers.empty(); ++i) {
        if (appendedNumbers.count(taken.cellText(i, NumberColumn))) {
            forgetUndo();
            showMessages(
                {"不能撤销：之后导入的行接着用了被删除的行的序号，放回去会有两行序号相同。"},
                "busy");
            return;
        }
    }
    const std::vector<int> indices = taken.indices();
    if (!engine_->putBackRows(last.removed)) {
        showMessages({busy}, "busy");
        return;
    }
    ranOnce_ = ranOnce_ || last.ranOnce;
    undo_.pop_back();
    model_->reload();
    // The rows put back are selected, the first in sight; runs of adjacent rows as one range
    // (rows scattered over a sorted list in more ranges than kMostRanges are not: so many
    // cost the view more than they show).
    std::vector<int> listRows;
    listRows.reserve(indices.size());
    for (const int row : indices)
        if (const int listRow = model_->listRow(row); listRow >= 0)
            listRows.push_back(listRow);
    std::sort(listRows.begin(), listRows.end());
    QItemSelection selection;
    const int lastColumn = model_->columnCount() - 1;
    for (std::size_t i = 0; i < listRows.size();) {
        std::size_t end = i + 1;
        while (end < listRows.size() && listRows[end] == listRows[end - 1] + 1)
            ++end;
        selection.select(model_->index(listRows[i], 0),
                         model_->index(listRows[end - 1], lastColumn));
        i = end;
    }
    constexpr qsizetype kMostRanges = 1000;
    if (selection.size() <= kMostRanges)
        keywordList_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    else
        keywordList_->clearSelection();
    if (!listRows.empty())
        keywordList_->scrollTo(model_->index(listRows.front(), 0));
    updateUndoAction();
    updateCaption();
}

void MainWindow::forgetUndo() {
    undo_.clear();
    updateUndoAction();
}

void MainWindow::updateUndoAction() {
    undoAction_->setEnabled(!undo_.empty());
}

void MainWindow::deleteSelectedRows() {
    removeRows(selectedTableRows());
}

void MainWindow::clearList() {
    std::vector<int> rows(static_cast<std::size_t>(table_->rowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    if (removeRows(rows))
        ranOnce_ = false;
    updateCaption();
}

void MainWindow::restoreList() {
    if (!store_)
        return;
    Error error;
    const std::vector<StoredListInfo> lists = store_->lists(error);
    std::int64_t id = 0;
    if (!lists.empty()) {
        id = lists.front().id;
        if (const auto rows = store_->list(id, error)) {
            appendStoredRows(*table_, *rows);
            model_->reload();
        }
    } else if (const auto made = store_->newList(newListName(), error)) {
        id = *made;
    }
    if (id != 0)
        listKeeper_ = std::make_unique<ListKeeper>(store_, id, table_);
    if (error)
        showMessages({storeProblem(error)}, "store");
}

bool MainWindow::listBusy() {
    if (engine_->running() || posting_ || checking() || jobRunning() || imports_->load() > 0) {
        showMessages({"查询进行中，不能换列表；请先点“停止”，或等查询结束。"}, "busy");
        return true;
    }
    return false;
}

void MainWindow::newList() {
    if (!listKeeper_ || listBusy())
        return;
    listKeeper_->flush();
    Error error;
    const auto id = store_->newList(newListName(), error);
    if (!id) {
        showMessages({storeProblem(error)}, "store");
        return;
    }
    showList(*id, {});
}

void MainWindow::openList(std::int64_t id) {
    if (!listKeeper_ || listBusy())
        return;
    listKeeper_->flush();
    Error error;
    const auto rows = store_->list(id, error);
    if (!rows) {
        showMessages({storeProblem(error)}, "store");
        return;
    }
    showList(id, *rows);
}

void MainWindow::showList(std::int64_t id, const std::vector<StoredListRow>& rows) {
    // The removals were of the list shown until now, which stays in the store as it is.
    forgetUndo();
    std::vector<int> all(static_cast<std::size_t>(table_->rowCount()));
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    engine_->removeRows(all);
    appendStoredRows(*table_, rows);
    keywordList_->clearSelection();
    model_->reload();
    ranOnce_ = false;
    listKeeper_->keep(id, table_);
    updateCaption();
}

void MainWindow::fillRecentListsMenu() {
    recentLists_->clear();
    Error error;
    const std::vector<StoredListInfo> lists = store_->lists(error);
    const std::int64_t current = listKeeper_ ? listKeeper_->listId() : 0;
    int shown = 0;
    for (const StoredListInfo& info : lists) {
        if (info.id == current)
            continue;
        if (++shown > 10)
            break;
        QAction* open = recentLists_->addAction(
            QString("%1（%2 行）").arg(QString::fromStdString(info.name)).arg(info.rows));
        connect(open, &QAction::triggered, this, [this, id = info.id] { openList(id); });
    }
    if (shown == 0)
        recentLists_->addAction("（没有别的列表）")->setEnabled(false);
}

void MainWindow::removeDuplicateKeywords() {
    std::set<std::string> seen;
    std::vector<int> repeats;
    for (int row = 0; row < table_->rowCount(); ++row)
        if (!seen.insert(table_->cellText(row, KeywordColumn)).second)
            repeats.push_back(row);
    if (removeRows(repeats))
        showMessages(
            {QString("去除了%1个重复的关键词，保留每个关键词第一次出现的行。").arg(repeats.size())},
            "dedupe");
}

void MainWindow::showAccounts(const AdvancedSettings& settings) {
    AccountsWindow::Setup setup;
    setup.base = serviceBase_.toStdString();
    setup.store = store_;
    RunSettings run;
    readRunSettings(settings, run);
    setup.requestsPerSecond = settings.requestsPerSecond;
    setup.proxy = run.proxy;
    setup.accounts = run.accounts;
    if (setup.accounts.empty()) {
        Error error;
        if (const auto read = readAccountText(cookieEdit_->text().toStdString(), error))
            setup.accounts.push_back(read->account);
    }
    if (setup.accounts.empty()) {
        showMessages({"还没有账号：请在cookie框里粘贴cookie，或在“多个账号”里每行填一个。"},
                     "accounts");
        return;
    }
    AccountsWindow accounts(std::move(setup), QApplication::activeModalWidget()
                                                  ? QApplication::activeModalWidget()
                                                  : this);
    accounts.exec();
}

void MainWindow::showAdvancedSettings() {
    SettingsDialog dialog(advanced_, this);
    dialog.setRememberNote(keeperProblem_);
    dialog.setAccountsViewer([this](const AdvancedSettings& settings) { showAccounts(settings); });
    while (dialog.exec() == QDialog::Accepted) {
        const AdvancedSettings chosen = dialog.settings();
        const QString problem = advancedSettingsProblem(chosen);
        if (!problem.isEmpty()) {
            QMessageBox::warning(&dialog, "高级设置", problem);
            continue;
        }
        const bool unlimitedNow = chosen.requestsPerSecond == 0 && advanced_.requestsPerSecond != 0;
        if (!setAdvancedSettings(chosen)) {
            QMessageBox::warning(&dialog, "高级设置",
                                 "查询或导入进行中，设置要等它结束（或停止查询）后才能更改。");
            continue;
        }
        if (unlimitedNow)
            showMessages({"每个账号的请求速度已设为不限。百度指数会停用请求太快的账号，停用可达数"
                          "天；建议每个账号每10到15秒1个请求（0.1）。"},
                         "pace");
        break;
    }
}

// An export failure in Chinese, by its kind.
static QString exportFailureText(const ExportResult& result) {
    return errorText(result.error);
}

void MainWindow::exportDailySeries() {
    if (waitForSecrets([this] { exportDailySeries(); }))
        return;
    if (jobRunning()) {
        showMessages({"正在检查关键词或获取每日数据，请等它结束后再导出。"}, "series");
        return;
    }
    const std::optional<SeriesPlan> plan = seriesPlan();
    if (!plan)
        return;
    model_->sync();
    std::vector<int> rows = selectedTableRows();
    if (rows.empty())
        for (int row = 0; row < table_->rowCount(); ++row)
            rows.push_back(row);
    std::vector<std::string> keywords;
    for (const int row : rows)
        keywords.push_back(table_->cellText(row, KeywordColumn));
    auto series =
        std::make_unique<SeriesRun>(*engine_, keywords, plan->from, plan->to, plan->run.shape.form);
    if (series->total() == 0) {
        showMessages({"列表中没有关键词，没有可导出的每日数据。"}, "series");
        return;
    }
    seriesRun_ = std::move(series);
    updateQueryButton(); // 停止 ends the fetch
    updateCaption();
    seriesRun_->start({{}, [this] { onWindowThread([this] { seriesFinished(); }); }});
}

std::optional<MainWindow::SeriesPlan> MainWindow::seriesPlan() {
    if (!cookieBoxReadable())
        return std::nullopt;
    std::optional<RunSettings> run = checkedRunSettings(false);
    if (!run)
        return std::nullopt;
    const RequestForm& form = run->shape.form;
    if (form.hasDates())
        return SeriesPlan{*run, *parseDate(form.startDate), *parseDate(form.endDate)};
    int days = form.days;
    Period period{};
    if (days <= 0) {
        if (!periodFromIndex(periodCombo_->currentIndex(), period)) {
            showMessages({"请先选择查询周期，或在高级设置中填写日期范围。"}, "series");
            return std::nullopt;
        }
        days = periodDays(period);
    }
    const std::chrono::sys_days to = lastServiceDay();
    return SeriesPlan{*run, to - std::chrono::days(days - 1), to};
}

void MainWindow::showTrendChart() {
    if (waitForSecrets([this] { showTrendChart(); }))
        return;
    if (jobRunning()) {
        showMessages({"正在检查关键词或获取每日数据，请等它结束后再看趋势图。"}, "series");
        return;
    }
    model_->sync();
    const std::vector<int> rows = selectedTableRows();
    if (rows.empty()) {
        showMessages({QString("请先在列表中选择要看趋势的关键词（最多%1个）。")
                          .arg(TrendWindow::kMostKeywords)},
                     "series");
        return;
    }
    if (rows.size() > static_cast<std::size_t>(TrendWindow::kMostKeywords)) {
        showMessages({QString("趋势图最多画%1个关键词，现在选择了%2行，请少选一些。")
                          .arg(TrendWindow::kMostKeywords)
                          .arg(rows.size())},
                     "series");
        return;
    }
    const std::optional<SeriesPlan> plan = seriesPlan();
    if (!plan)
        return;
    std::vector<std::string> keywords;
    for (const int row : rows)
        keywords.push_back(table_->cellText(row, KeywordColumn));
    // One chart at a time: the one before has ended its fetch (jobRunning above).
    delete trendWindow_.data();
    trendWindow_ =
        new TrendWindow(*engine_, keywords, plan->from, plan->to, plan->run.shape.form, this);
    if (trendWindow_->keywordCount() == 0) {
        delete trendWindow_.data();
        showMessages({"选择的行中没有关键词，没有可画的趋势。"}, "series");
        return;
    }
    trendWindow_->show();
}

void MainWindow::seriesFinished() {
    if (!seriesRun_ || !seriesRun_->finished())
        return;
    seriesRun_->wait();
    const std::vector<KeywordSeries> series = seriesRun_->series();
    seriesRun_.reset();
    updateQueryButton();
    updateCaption();
    if (!closing_)
        saveDailySeries(series);
}

void MainWindow::saveDailySeries(const std::vector<KeywordSeries>& series) {
    int succeeded = 0;
    QStringList failures;
    for (const KeywordSeries& one : series) {
        if (one.outcome.ok()) {
            ++succeeded;
            continue;
        }
        failures << seriesFailureText(one);
    }
    QString failed;
    if (!failures.isEmpty()) {
        const qsizetype shown = std::min<qsizetype>(failures.size(), 20);
        failed = QString("%1个关键词没有取到每日数据：").arg(failures.size()) +
                 failures.mid(0, shown).join("，");
        if (shown < failures.size())
            failed += QString("，等%1个").arg(failures.size());
        failed += "。";
    }
    if (succeeded == 0) {
        showMessages({"没有取到任何关键词的每日数据，没有导出。" + failed}, "series");
        return;
    }
    fileDialog_.kind = FileDialogKind::Save;
    fileDialog_.title = "导出每日数据";
    fileDialog_.initialFolder =
        exportFolder_.isEmpty() ? QString::fromStdString(platform::desktopFolder()) : exportFolder_;
    fileDialog_.fileName = QString::fromStdString(defaultExportFileName()) + "-每日数据";
    fileDialog_.filter = kSeriesExportFilter;
    fileDialog_.filterIndex = 0;
    if (!showFileDialog(this, fileDialog_)) {
        if (!failed.isEmpty())
            showMessages({"每日数据没有导出。" + failed}, "series");
        return;
    }
    const QString path = fileDialog_.fileName;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != "csv" && suffix != "xlsx" && suffix != "jsonl") {
        showMessages({QString("导出失败：“%1”不是能导出的文件类型，每日数据请用.csv、.xlsx或"
                              ".jsonl结尾的文件名。")
                          .arg(QFileInfo(path).fileName())},
                     "series");
        return;
    }
    exportFolder_ = QFileInfo(path).absolutePath();
    saveSettings();
    const ExportResult result = exportSeries(series, path.toStdString());
    if (!result.ok) {
        showMessages({"导出失败：" + exportFailureText(result)}, "series");
        return;
    }
    showMessages({QString("已把%1个关键词的每日数据导出到 %2").arg(succeeded).arg(path) +
                  (failed.isEmpty() ? QString("。") : QString("；") + failed)},
                 "series");
}

void MainWindow::exportList() {
    fileDialog_.kind = FileDialogKind::Save;
    fileDialog_.title = "导出";
    fileDialog_.initialFolder =
        exportFolder_.isEmpty() ? QString::fromStdString(platform::desktopFolder()) : exportFolder_;
    fileDialog_.fileName = QString::fromStdString(defaultExportFileName());
    fileDialog_.filter = kExportFilter;
    if (!showFileDialog(this, fileDialog_))
        return;
    exportFolder_ = QFileInfo(fileDialog_.fileName).absolutePath();
    saveSettings();
    exportButton_->setEnabled(false);
    // A workbook records the conditions its figures were fetched under, when they are one
    // set for every row (rows asked for another period, or before the settings changed, are
    // not).
    std::optional<QueryConditions> conditions;
    Period period{};
    if (const std::optional<int> index = engine_->periodOfOutcomes();
        index && periodFromIndex(*index, period)) {
        RunSettings run;
        readRunSettings(advanced_, run);
        run.period = period;
        conditions = run.conditions();
    }
    const ExportResult result =
        exportResults(*table_, fileDialog_.fileName.toStdString(), conditions);
    exportButton_->setEnabled(true);
    if (!result.ok)
        showMessages({"导出失败：" + exportFailureText(result)}, "export");
    else
        showMessages({QString("已导出%1行到 %2").arg(table_->rowCount()).arg(fileDialog_.fileName)},
                     "export");
}

void MainWindow::testCookie() {
    // One test at a time: further clicks while one runs do nothing, and its answer replaces
    // the boxes of an earlier test.
    if (cookieTests_->load() > 0 || waitForSecrets([this] { testCookie(); }))
        return;
    Error error;
    const auto read = readAccountText(cookieEdit_->text().toStdString(), error);
    if (!read) {
        showMessages({error.kind == ErrorKind::NoAccount
                          ? QString("请先在cookie框里粘贴cookie，或从浏览器复制为 cURL 的请求")
                          : errorText(error)},
                     "cookieTest");
        return;
    }
    ++*cookieTests_;
    testButton_->setEnabled(false);
    // The test takes its turn in the account's ledger, at the runs' pace.
    std::thread([mailbox = mailbox_, running = cookieTests_, base = serviceBase_.toStdString(),
                 account = read->account, store = store_, rate = advanced_.requestsPerSecond,
                 proxy = advanced_.proxy.trimmed().toStdString()] {
        mailbox->post(
            cookieTestMessages(corvanta::testCookieInTurn(base, account, store.get(), rate, proxy)),
            "cookieTest");
        --*running;
    }).detach();
}

void MainWindow::useRestingAccounts() {
    if (!store_)
        return;
    RunSettings run;
    readRunSettings(advanced_, run);
    std::vector<Account> accounts = run.accounts;
    if (accounts.empty()) {
        Error error;
        if (const auto read = readAccountText(cookieEdit_->text().toStdString(), error))
            accounts.push_back(read->account);
    }
    // The ledger forgets the rests and refusals: the next run reads it afresh and sends.
    for (const Account& account : accounts) {
        Error error;
        store_->clearAccount(accountLabel(account), error);
    }
    showMessages({"已恢复使用：请再点“查询”，或在列表上右键“重新查询失败的行”。"}, "resting");
}

void MainWindow::refresh() {
    tickWork(true);
}

void MainWindow::tickWork(bool now) {
    if (now)
        model_->flush();
    else
        model_->sync();
    // The number column widens for numbers that would not fit (100000 and up).
    const int rows = table_->rowCount();
    if (rows > 0) {
        const int wanted =
            std::max(50, keywordList_->fontMetrics().horizontalAdvance(QString::number(rows)) + 16);
        if (wanted > numberWidth_) {
            numberWidth_ = wanted;
            keywordList_->setColumnWidth(NumberColumn, wanted);
        }
    }
    for (Mailbox::Letter& letter : mailbox_->take()) {
        QStringList texts;
        for (const std::string& text : letter.messages)
            texts << QString::fromStdString(text);
        if (letter.action == "useResting" && !texts.isEmpty())
            showMessageWithAction(
                texts.front(), "仍然使用", [this] { useRestingAccounts(); }, letter.group);
        else
            showMessages(texts, letter.group);
    }
    if (cookieTests_->load() == 0 && !testButton_->isEnabled())
        testButton_->setEnabled(true);
    updateQueryButton();
    // The run's length stops with the run.
    if (runClock_.isValid() && runMs_ < 0 && !posting_ && !checking() &&
        engine_->progress().finished())
        runMs_ = runClock_.elapsed();
    updateCaption();
}

QString MainWindow::captionText() const {
    const RunProgress progress = engine_->progress();
    if (checking())
        return "Corvanta - 正在检查未收录的关键词";
    if (seriesRun_ && progress.finished() && !posting_)
        return QString("Corvanta - 正在获取每日数据 %1/%2")
            .arg(seriesRun_->done())
            .arg(seriesRun_->total());
    if (!ranOnce_)
        return "Corvanta";
    // Failures are the rows the service or the account refused; rows not asked (未查询) and
    // keywords the service does not index (未收录) are counted apart.
    if (!progress.finished() || posting_) {
        return QString("Corvanta - 查询中 %1/%2，失败 %3")
            .arg(progress.done)
            .arg(progress.posted)
            .arg(progress.count(QueryStatus::CookieRefused) +
                 progress.count(QueryStatus::RequestBlocked) + progress.count(QueryStatus::Failed));
    }
    // The outcome of the whole list, not only of the rows the last run asked.
    const ResultsTable::StatusCounts counts = table_->statusCounts();
    QString caption =
        QString("Corvanta - 查询完成：成功 %1，失败 %2")
            .arg(counts.count(QueryStatus::Ok))
            .arg(counts.count(QueryStatus::CookieRefused) +
                 counts.count(QueryStatus::RequestBlocked) + counts.count(QueryStatus::Failed));
    QStringList marks;
    for (QueryStatus status :
         {QueryStatus::CookieRefused, QueryStatus::RequestBlocked, QueryStatus::Failed,
          QueryStatus::NotQueried, QueryStatus::NotIndexed}) {
        if (const int count = counts.count(status))
            marks << QString("%1 %2").arg(statusMark(status)).arg(count);
    }
    if (const int never = table_->rowCount() - counts.queried; never > 0)
        marks << QString("未查询过 %1").arg(never);
    if (!marks.isEmpty())
        caption += "（" + marks.join("，") + "）";
    return caption;
}

QString MainWindow::statusText() const {
    if (!ranOnce_) {
        if (afterSecrets_)
            return "正在从系统的凭据存储读取记住的cookie，读到后开始…";
        return keeperProblem_;
    }
    const RunProgress progress = engine_->progress();
    QStringList failures;
    for (QueryStatus status :
         {QueryStatus::CookieRefused, QueryStatus::RequestBlocked, QueryStatus::Failed,
          QueryStatus::NotQueried, QueryStatus::NotIndexed}) {
        if (const int count = progress.count(status))
            failures << QString("%1 %2").arg(statusMark(status)).arg(count);
    }
    QString text;
    if (engine_->stopping()) {
        text = QString("正在停止：不再发送请求，等待已发出的请求的回答（最多%1秒），完成 %2/%3")
                   .arg(kStopGrace.count() / 1000)
                   .arg(progress.done)
                   .arg(progress.posted);
    } else if (!progress.finished() || posting_) {
        text = QString("查询中 %1/%2，%3")
                   .arg(progress.done)
                   .arg(progress.posted)
                   .arg(paceText(advanced_.requestsPerSecond));
        const double seconds = static_cast<double>(runClock_.elapsed()) / 1000.0;
        if (seconds >= 1 && progress.done > 0) {
            const double pace = progress.done / seconds;
            text += QString("，%1行/秒").arg(pace, 0, 'f', pace < 10 ? 1 : 0);
            text += "，剩余约" +
                    durationText(static_cast<qint64>((progress.posted - progress.done) / pace));
        }
        const QueryEngine::Waiting waiting = engine_->longestWaiting();
        if (engine_->waitingForPace()) {
            // The run waits for its accounts' turns, not for the service.
            text += "，按节奏等待";
        } else if (waiting.row >= 0 && waiting.seconds >= 10) {
            text += QString("，第%1行（%2）已等%3")
                        .arg(waiting.row + 1)
                        .arg(QString::fromStdString(table_->cellText(waiting.row, KeywordColumn)))
                        .arg(durationText(waiting.seconds));
        }
    } else if (stoppedByUser_) {
        // Stopped: the rows answered, and those the stop left unasked.
        const int unasked = progress.count(QueryStatus::NotQueried);
        const auto grouped = [](int n) { return QLocale(QLocale::English).toString(n); };
        text = QString("已停止：完成 %1，未查询 %2")
                   .arg(grouped(progress.done - unasked), grouped(unasked));
        failures.removeIf([](const QString& part) {
            return part.startsWith(statusMark(QueryStatus::NotQueried));
        });
        if (runClock_.isValid())
            text += "，用时" + durationText((runMs_ >= 0 ? runMs_ : runClock_.elapsed()) / 1000);
    } else {
        text = QString("完成 %1/%2").arg(progress.done).arg(progress.posted);
        if (runClock_.isValid())
            text += "，用时" + durationText((runMs_ >= 0 ? runMs_ : runClock_.elapsed()) / 1000);
    }
    if (!failures.isEmpty())
        text += "；" + failures.join("，");
    // Rows that cost no request: answered before, or the same keyword as another row.
    if (progress.fromStore > 0)
        text += QString("；%1行取自结果库，未花费请求").arg(progress.fromStore);
    if (progress.shared > 0)
        text += QString("；%1行与同一关键词的另一行共用一个请求").arg(progress.shared);
    return text;
}

void MainWindow::updateQueryButton() {
    const bool stopping = engine_->stopping();
    const QString text = stopping ? "正在停止"
                         : engine_->running() || posting_ || checking() || seriesRun_ ? "停止"
                                                                                      : "查询";
    if (queryButton_->text() != text)
        queryButton_->setText(text);
    queryButton_->setEnabled(!stopping);
}

void MainWindow::updateCaption() {
    const QString caption = captionText();
    if (caption != windowTitle())
        setWindowTitle(caption);
    const QString status = statusText();
    statusLabel_->setVisible(!status.isEmpty());
    contactLabel_->setVisible(status.isEmpty());
    // The progress line takes the bottom line up to the account summary, which stays while
    // the cookie box holds an account (else up to the notice), and ends in "…" there; the
    // whole text is its tooltip.
    const bool summary = !cookieSummary_->text().isEmpty();
    cookieSummary_->setVisible(status.isEmpty() || summary);
    const int right = summary ? cookieSummary_->x() : noticeLabel_->x();
    const int width = std::max(0, right - 4 - statusLabel_->x());
    if (status != statusLabel_->toolTip() || width != statusLabel_->width()) {
        statusLabel_->resize(width, statusLabel_->height());
        statusLabel_->setText(
            statusLabel_->fontMetrics().elidedText(status, Qt::ElideRight, width));
        statusLabel_->setToolTip(status);
    }
}

SettingValues MainWindow::settingValues() const {
    SettingValues values;
    values["threads"] = threadCountEdit_->text();
    values["period"] = periodCombo_->currentIndex();
    values["importFolder"] = importFolder_;
    values["exportFolder"] = exportFolder_;
    addAdvancedSettings(values, advanced_);
    return values;
}

QString MainWindow::secretText(const QString& name) const {
    return name == kCookieSecret ? cookieEdit_->text() : advanced_.accounts.join('\n');
}

void MainWindow::callKeeper(const std::function<void(CookieKeeper::Answer)>& call,
                            std::function<void(const KeeperAnswer&)> then) {
    ++keeperCalls_;
    call([this, then = std::move(then)](const KeeperAnswer& answer) {
        if (answer.outcome == KeeperAnswer::Outcome::Unavailable)
            keeperFailed(answer.problem);
        else
            keeperProblem_.clear();
        then(answer);
        if (--keeperCalls_ == 0) {
            const std::vector<std::function<void()>> waiting = std::move(afterKeeper_);
            afterKeeper_.clear();
            for (const auto& work : waiting)
                work();
        }
        updateCaption();
    });
}

void MainWindow::keeperFailed(const QString& problem) {
    keeperProblem_ = QString("系统的凭据存储不可用（%1）：cookie没有被记住，设置文件中也不保存，"
                             "下次启动需要重新粘贴。")
                         .arg(problem.isEmpty() ? QString("没有说明原因") : problem);
    if (tellKeeperProblem_ && !closing_)
        showMessages({keeperProblem_}, "keeper");
    tellKeeperProblem_ = false;
}

void MainWindow::keepSecret(const QString& name) {
    const QString text = secretText(name);
    if (text.isEmpty()) {
        eraseSecret(name);
        return;
    }
    callKeeper(
        [this, name, text](CookieKeeper::Answer answer) { keeper_->write(name, text, answer); },
        [this, name, text](const KeeperAnswer& answer) {
            if (answer.outcome == KeeperAnswer::Outcome::Done)
                keptSecrets_[name] = text;
        });
}

void MainWindow::eraseSecret(const QString& name) {
    callKeeper([this, name](CookieKeeper::Answer answer) { keeper_->erase(name, answer); },
               [this, name](const KeeperAnswer& answer) {
                   keptSecrets_[name] = answer.outcome == KeeperAnswer::Outcome::Unavailable
                                            ? std::nullopt
                                            : std::optional<QString>(QString());
               });
}

void MainWindow::readSecret(const QString& name) {
    ++secretReads_;
    callKeeper([this, name](CookieKeeper::Answer answer) { keeper_->read(name, answer); },
               [this, name](const KeeperAnswer& answer) {
                   --secretReads_;
                   if (answer.outcome != KeeperAnswer::Outcome::Unavailable)
                       keptSecrets_[name] = answer.secret;
                   // What the user typed meanwhile stays.
                   if (answer.outcome == KeeperAnswer::Outcome::Done && !answer.secret.isEmpty() &&
                       secretText(name).isEmpty()) {
                       if (name == kCookieSecret) {
                           cookieEdit_->setText(answer.secret);
                       } else {
                           // No run goes yet: each waits for the remembered secrets.
                           advanced_.accounts = answer.secret.split('\n');
                           makeEngine(); // the engine takes the accounts it runs with
                       }
                   }
                   if (secretReads_ == 0 && afterSecrets_ && !closing_) {
                       const std::function<void()> press = std::move(afterSecrets_);
                       afterSecrets_ = nullptr;
                       press();
                   }
               });
}

void MainWindow::saveSecrets() {
    if (!advanced_.rememberCookie)
        return; // turning it off erased them
    const std::unique_ptr<QSettings> store = openWindowSettings();
    const bool fileKeeps = store->value("advanced/rememberCookie", false).toBool();
    for (const QString& name : {kCookieSecret, kAccountsSecret}) {
        const std::optional<QString>& kept = keptSecrets_[name];
        const QString text = secretText(name);
        if (!fileKeeps)
            eraseSecret(name); // another window turned 记住cookie off
        // Unknown (not read yet, or no store) and empty here: nothing the user gave to keep.
        else if (kept ? *kept != text : !text.isEmpty())
            keepSecret(name);
    }
}

bool MainWindow::waitForSecrets(std::function<void()> press) {
    if (secretReads_ == 0)
        return false;
    afterSecrets_ = std::move(press);
    updateCaption();
    return true;
}

void MainWindow::saveSettings() {
    // Only what changed in this window since it read or wrote the file: another window's
    // changes to the other keys stay.
    const std::unique_ptr<QSettings> store = openWindowSettings();
    const SettingValues values = settingValues();
    writeChangedSettings(*store, savedSettings_, values);
    savedSettings_ = values;
    store->sync();
    restrictToOwner(*store);
    saveSecrets();
}

void MainWindow::loadSettings() {
    const std::unique_ptr<QSettings> store = openWindowSettings();
    if (raiseOldDefaultPace(*store))
        showMessages({QString("每个账号的请求速度现在默认为%1（以前默认不限速）。百度指数会停用请求"
                              "太快的账号，停用可达数天。如确需更快，可在“高级设置”中修改。")
                          .arg(paceText(kDefaultRequestsPerSecond))},
                     "pace");
    threadCountEdit_->setText(store->value("threads", "15").toString());
    const int period = store->value("period", 0).toInt();
    periodCombo_->setCurrentIndex(period >= 0 && period < periodCombo_->count() ? period : 0);
    importFolder_ = store->value("importFolder").toString();
    exportFolder_ = store->value("exportFolder").toString();
    advanced_ = readAdvancedSettings(*store);
    // Versions before the credential store kept the cookie box and the accounts here in
    // plain text: the window takes them as before, and they leave the file at once, whether
    // the store can keep them or not.
    const bool plainCookie = store->contains("cookie");
    const bool plainAccounts = store->contains("advanced/accounts");
    if (plainCookie || plainAccounts) {
        if (advanced_.rememberCookie) {
            cookieEdit_->setText(store->value("cookie").toString());
            advanced_.accounts = store->value("advanced/accounts").toStringList();
        }
        store->remove("cookie");
        store->remove("advanced/accounts");
        store->sync();
    }
    // The command line's pace holds for this session: the file keeps the user's own.
    if (rateOverride_)
        advanced_.requestsPerSecond = *rateOverride_;
    savedSettings_ = settingValues();
    if (advanced_.rememberCookie) {
        // What the file held moves to the store; the rest comes from there.
        plainCookie ? keepSecret(kCookieSecret) : readSecret(kCookieSecret);
        plainAccounts ? keepSecret(kAccountsSecret) : readSecret(kAccountsSecret);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (engine_->running() || posting_ || checking()) {
        bool close = false;
        if (nextCloseAnswer()) {
            close = *nextCloseAnswer();
            nextCloseAnswer().reset();
        } else {
            QMessageBox question(
                QMessageBox::Question, "Corvanta",
                store_
                    ? "查询还在进行。停止查询并关闭窗口吗？已经得到的结果都保存着，下次打开时还在。"
                    : "查询还在进行。停止查询并关闭窗口吗？列表中的结果没有导出的将会丢失。",
                QMessageBox::Yes | QMessageBox::No, this);
            question.setObjectName("closeQuestion");
            question.setDefaultButton(QMessageBox::No);
            close = question.exec() == QMessageBox::Yes;
        }
        if (!close) {
            event->ignore();
            return;
        }
    }
    saveSettings();
    // Requests in flight are cancelled rather than waited for.
    tick_.stop();
    closing_ = true;
    queryRun_->stop(std::chrono::milliseconds(0));
    if (seriesRun_)
        seriesRun_->stop();
    if (trendWindow_)
        trendWindow_->close(); // its fetch ends with it
    engine_->shutdown();
    // The list as it is now, every answer with it, is in the store before the window goes.
    if (listKeeper_)
        listKeeper_->flush();
    event->accept();
    // The cookie the closing kept goes to the store before the program ends.
    closedSent_ = false;
    const auto sendClosed = [this] {
        if (!closedSent_) {
            closedSent_ = true;
            emit closed();
        }
    };
    if (keeperCalls_ == 0) {
        sendClosed();
        return;
    }
    afterKeeper_.push_back(sendClosed);
    QTimer::singleShot(kKeeperCloseWaitMs, this, sendClosed);
}

} // namespace corvanta
