/*
 * Builds and runs the program's main window: the keyword list over the run presenter's model, the
 * controls laid out beneath it, the list's context menu and the window's shortcuts. RunPresenter
 * carries out imports, runs, checks and cookie tests. The window passes presses to it and turns
 * its changed, message and seriesFetched signals into the caption, button states, messages and
 * exports. Settings go to the settings file through saveSettings, which writes only the keys
 * changed since the last read or write. The cookie box and the account list go to a CookieKeeper
 * whose answers come later: presses that need them wait in afterSecrets_ until every read has
 * answered, and closing waits for outstanding keeper calls, up to a time limit, before emitting
 * closed.
 */
#include "app/MainWindow.h"

#include "app/AboutBox.h"
#include "app/AccountsWindow.h"
#include "app/ErrorText.h"
#include "app/ResultsModel.h"
#include "app/SettingsDialog.h"
#include "app/WindowInputs.h"
#include "core/AccountText.h"
#include "core/ExportCommand.h"
#include "core/ResultsTable.h"
#include "core/RowRecord.h"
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
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <set>

#ifndef CORVANTA_BUILD_DATE
// Shown in the banner text when the build supplies no date.
#define CORVANTA_BUILD_DATE "未知日期"
#endif

namespace corvanta {

namespace {

// A new list's name: when it was begun.
std::string newListName() {
    // Local time to the minute, so two lists begun within the same minute get the same name.
    return QDateTime::currentDateTime().toString("列表 yyyy-MM-dd HH:mm").toStdString();
}

// The function the banner calls with the home page. By default it hands the address to the
// desktop's URL handler.
std::function<void(const QString&)>& browserOpener() {
    static std::function<void(const QString&)> opener = [](const QString& address) {
        QDesktopServices::openUrl(QUrl(address));
    };
    return opener;
}

// When set, the next closeEvent during a run takes this as the user's answer without asking, then
// clears it.
std::optional<bool>& nextCloseAnswer() {
    static std::optional<bool> answer;
    return answer;
}

// Labels and buttons get object names so they can be found by name. The geometry given here is the
// default-size layout that placeControls later shifts.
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

// Sets the size in pixels, not points. The weight is Qt's numeric weight, so 700 is bold and 400
// is normal.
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
// The height below the list at default size. placeControls keeps this band fixed, so every change
// in window height goes to the list.
constexpr int kBottomBand = MainWindow::kClientHeight - kListTop - kDefaultListHeight;

// Tabs and line breaks inside a cell become spaces, so each copied row stays a single
// tab-separated line: a cell holding "a", a tab and "b" is copied as "a b".
QString cellForCopy(QString text) {
    text.replace('\t', ' ');
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

} // namespace

// Every window calls the same static opener when its banner is clicked, so this replaces it for
// all of them, existing ones included.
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

// Empty unless setCookieKeeperMaker was called. The constructor then falls back to the system's
// credential store.
std::function<std::unique_ptr<CookieKeeper>()>& cookieKeeperMaker() {
    static std::function<std::unique_ptr<CookieKeeper>()> maker;
    return maker;
}

} // namespace

void MainWindow::setCookieKeeperMaker(std::function<std::unique_ptr<CookieKeeper>()> maker) {
    cookieKeeperMaker() = std::move(maker);
}

// The order in the body matters. keeper_ is made before loadSettings, which reads the secrets
// through it. Trend columns are set up before the first engine is made. The saved list is restored
// only after that engine exists, and the controls are placed last.
MainWindow::MainWindow(QString serviceBase, std::shared_ptr<Store> store,
                       std::optional<double> rate, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      serviceBase_(std::move(serviceBase)), store_(std::move(store)), rateOverride_(rate),
      presenter_(std::make_unique<RunPresenter>(serviceBase_, store_)) {
    setObjectName("MainWindow");
    setWindowTitle("Corvanta");
    setAcceptDrops(true);
    // Messages stand in front of this window, never behind it.
    setMessageOwner(this);
    setMinimumSize(kClientWidth, kMinClientHeight);
    resize(kClientWidth, kClientHeight);

    keeper_ = cookieKeeperMaker() ? cookieKeeperMaker()() : makeSystemCookieKeeper();
    buildControls();
    // What the presenter makes of the runs' events.
    connect(presenter_.get(), &RunPresenter::changed, this, [this] {
        updateQueryButton();
        updateCaption();
        if (undoAction_)
            updateUndoAction();
    });
    connect(presenter_.get(), &RunPresenter::message, this,
            [](const QStringList& texts, const QString& group) {
                showMessages(texts, group.toStdString());
            });
    // A notice that accounts are resting offers a "still use" action, which clears their rests in
    // the store through useRestingAccounts.
    connect(presenter_.get(), &RunPresenter::restingNotice, this, [this](const QString& text) {
        showMessageWithAction(
            text, "仍然使用", [this] { useRestingAccounts(); }, "resting");
    });
    connect(presenter_.get(), &RunPresenter::seriesFetched, this,
            [this](const std::vector<KeywordSeries>& series) {
                // Series that arrive while the window closes are dropped instead of being offered
                // for export, because saving them opens a file dialog.
                if (!closing_)
                    saveDailySeries(series);
            });
    // A model the presenter replaces is attached to the view by showModel.
    connect(presenter_.get(), &RunPresenter::modelReplaced, this, &MainWindow::showModel);
    loadSettings();
    if (advanced_.trends)
        presenter_->rebuildTable(true);
    presenter_->makeEngine(advanced_);
    presenter_->restoreList();
    placeControls();

    // Example: with 500 pixels of available height, a taller window is cut to 460. With 320
    // available it becomes 300, the minimum, even though that no longer fits.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a small screen (or a large scaling) the window takes what there is, less the
        // frame and caption, so that every control can be reached.
        const QRect area = screen->availableGeometry();
        const int frame = 40;
        if (area.height() - frame < height())
            resize(width(), std::max(kMinClientHeight, area.height() - frame));
        // Centres the window on the available area, after any cut in height.
        move(area.center() - rect().center());
    }
}

MainWindow::~MainWindow() {
    delete trendWindow_.data(); // its fetch goes over the presenter's engine
    presenter_.reset();         // the runs' requests end at once; the list is kept
}

// withThreads false, used for daily series and the trend chart, leaves the thread box unread, so a
// bad thread count does not stop them. A problem is shown once as a refusal and gives no settings.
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
    // Refused while the presenter is busy or a job runs, so the engine is not replaced under it.
    // The caller shows the reason.
    if (presenter_->busy() || jobRunning())
        return false;
    // Equal settings change nothing and count as accepted, so no new engine is made to ask every
    // row again.
    if (settings == advanced_)
        return true;
    const bool trendsChanged = settings.trends != advanced_.trends;
    // forget is true when 记住cookie goes from on to off. The secrets are erased explicitly after
    // saving, because saveSecrets does nothing once the setting is off.
    const bool forget = advanced_.rememberCookie && !settings.rememberCookie;
    // Turned on now: a store that cannot keep the cookie is said at once, in a message.
    tellKeeperProblem_ = !advanced_.rememberCookie && settings.rememberCookie;
    advanced_ = settings;
    if (trendsChanged)
        presenter_->rebuildTable(advanced_.trends);
    presenter_->makeEngine(advanced_); // a new engine asks every row again: the settings changed
    saveSettings(); // with 记住cookie just turned on, the secrets go to the store now
    if (forget) {
        eraseSecret(kCookieSecret);
        eraseSecret(kAccountsSecret);
    }
    return true;
}

// After a model swap, the rowsInserted connection and the column widths must follow the new model,
// whose columns may differ.
void MainWindow::showModel() {
    keywordList_->setModel(presenter_->model());
    keywordList_->horizontalHeader()->setSortIndicatorShown(false);
    connect(presenter_->model(), &QAbstractItemModel::rowsInserted, this, &MainWindow::rowsListed);
    setColumnWidths();
}

// Fixed widths for the columns before the figure columns are refitted. widths has five entries, so
// it covers ResultsColumnCount only while that count is at most five. Trend columns get 80 pixels
// each. The number column's recorded width goes back to 50 so fitNumberColumn can widen it again.
void MainWindow::setColumnWidths() {
    const int widths[] = {50, 150, 120, 120, 120};
    for (int column = 0; column < ResultsColumnCount; ++column)
        keywordList_->setColumnWidth(column, widths[column]);
    fitFigureColumns();
    for (int column = FirstTrendColumn; column < model().columnCount(); ++column)
        keywordList_->setColumnWidth(column, 80);
    numberWidth_ = widths[0];
}

// Example: a window 90 pixels wider than default gives each figure column 150 pixels. Integer
// division drops the remainder, so 91 extra pixels give 150 too.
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
        // Enter in a box is ignored while anything runs, because the query button would then stop
        // it.
        if (!presenter_->running() && !presenter_->checking() && !presenter_->seriesRunning())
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
    // Ctrl with either Return or the keypad's Enter, or F5, starts a query, or stops one as the
    // button does.
    keys("queryKeys",
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter),
          QKeySequence(Qt::Key_F5)},
         queryButton_);
    keys("exportKeys", {QKeySequence(Qt::CTRL | Qt::Key_S)}, exportButton_);
}

void MainWindow::buildControls() {
    // The banner is event-filtered so that a left press on it opens the home page.
    bannerLabel_ = label(
        this, "bannerLabel",
        QString("本软件更新时间%1       若版本失效请点击此处获取新版本").arg(CORVANTA_BUILD_DATE),
        {4, -5, 564, 40});
    bannerLabel_->setFont(pixelFont(font(), 16, 700));
    bannerLabel_->setCursor(Qt::PointingHandCursor);
    bannerLabel_->installEventFilter(this);

    // The view starts at its default-size geometry; placeControls takes over on each resize.
    keywordList_ = new QTableView(this);
    keywordList_->setObjectName("keywordList");
    keywordList_->setGeometry(0, 40, 576, 368);
    keywordList_->setModel(presenter_->model());
    // rowsInserted is connected here for the first model and again in showModel for each
    // replacement.
    connect(presenter_->model(), &QAbstractItemModel::rowsInserted, this, &MainWindow::rowsListed);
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
        // Ascending unless this column is already sorted ascending. Clicks on one title alternate
        // between the two orders, and a click on another title starts ascending.
        Qt::SortOrder order = Qt::AscendingOrder;
        ResultsModel& list = model();
        if (list.sortColumn() == column && list.sortOrder() == Qt::AscendingOrder)
            order = Qt::DescendingOrder;
        header->setSortIndicatorShown(true);
        header->setSortIndicator(column, order);
        list.sort(column, order);
    });
    buildListActions();

    // The bottom controls start at their default-size places, which placeControls repeats with a
    // vertical shift.
    importButton_ = button(this, "importButton", "导入关键词", {13, 416, 72, 32});
    periodLabel_ = label(this, "periodLabel", "周期", {136, 417, 40, 32});
    periodLabel_->setFont(pixelFont(font(), 14, 400));
    periodCombo_ = new QComboBox(this);
    periodCombo_->setObjectName("periodCombo");
    periodCombo_->setGeometry(177, 424, 64, 20);
    periodCombo_->addItems({"7天", "30天", "一年"});
    periodCombo_->setCurrentIndex(0);
    threadCountLabel_ = label(this, "threadCountLabel", "线程数", {279, 424, 40, 24});
    // The starting value 15 matches loadSettings' fallback when the file has no thread count.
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
    // Shares the bottom line with contactLabel_ and stays hidden until updateCaption has a status
    // to show.
    statusLabel_ = label(this, "statusLabel", "", {8, 496, 436, 16});
    statusLabel_->hide();

    // The engine reads a copy of the inputs that follows every edit; the thread count is read
    // and checked when a run starts (see checkedRunSettings).
    presenter_->inputs().setPeriodIndex(periodCombo_->currentIndex());
    // Every edit of the cookie box reaches the engine's inputs at once and refreshes the account
    // summary beside it.
    connect(cookieEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        presenter_->inputs().setCookieText(text.toStdString());
        showCookieSummary(text);
    });
    connect(periodCombo_, &QComboBox::currentIndexChanged, this,
            [this](int index) { presenter_->inputs().setPeriodIndex(index); });

    connect(importButton_, &QPushButton::clicked, this, &MainWindow::importKeywordFile);
    connect(queryButton_, &QPushButton::clicked, this, &MainWindow::queryOrStop);
    connect(exportButton_, &QPushButton::clicked, this, &MainWindow::exportList);
    connect(testButton_, &QPushButton::clicked, this, &MainWindow::testCookie);
    buildKeyboard();
}

void MainWindow::buildListActions() {
    // Makes one context-menu entry on the list: the optional shortcut with its scope, a connection
    // to the slot, and its place in the menu in the order the entries are added.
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
    // undoAction_ starts disabled; updateUndoAction enables it whenever the presenter has removals
    // to undo.
    undoAction_ = add("undoAction", "撤销", QKeySequence::Undo, &MainWindow::undoRemoval);
    undoAction_->setEnabled(false);
    // List management appears only with a store. Without one, the window has only its current
    // list.
    if (store_) {
        // Every list stays in the store: a new one leaves the old one there.
        add("newListAction", "新建列表", {}, &MainWindow::newList);
        auto* recent = new QAction("最近的列表", keywordList_);
        recent->setObjectName("recentListsAction");
        recentLists_ = new QMenu(this);
        recentLists_->setObjectName("recentListsMenu");
        // Refilled each time it is about to show, so the menu reflects the store at that moment.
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
    // ActionsContextMenu makes the right-click menu exactly the actions added above, separators
    // included.
    keywordList_->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

void MainWindow::placeControls() {
    // Does nothing until buildControls has made the list, since the other controls are made with
    // it.
    if (!keywordList_)
        return;
    // The list takes every pixel beyond the default size; the controls below it keep their
    // places relative to the bottom left corner, the cookie box grows with the width.
    const int extraWidth = width() - kClientWidth;
    // Example: a window 100 pixels taller than default gives a 468-pixel list and moves every
    // bottom control down 100. However short the window, the list keeps at least 60 pixels.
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
    // The cookie box widens with the window. The test button and the notice move right by the same
    // amount, and the summary and status labels grow by it.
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
        // browserOpener is looked up at click time, so a replacement set later takes effect.
        browserOpener()(kHomePage);
        return true;
    }
    // Enter or keypad Enter with no other modifier presses a focused button. With Ctrl held, the
    // key is left to the window's query shortcut.
    if (event->type() == QEvent::KeyPress && (watched == importButton_ || watched == queryButton_ ||
                                              watched == exportButton_ || watched == testButton_)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            static_cast<QPushButton*>(watched)->click();
            return true;
        }
    }
    // The notice opens the About box on release, unlike the banner, which reacts on press.
    if (watched == noticeLabel_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        showAboutBox(this);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Accepts a drag that carries at least one local file. A drag with only remote URLs or no URLs is
// left unaccepted, so it cannot be dropped.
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

// Only local files are imported; the other URLs in the same drop are skipped.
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

// Starts on the combined keyword-list type, with an empty name, in the folder of the last import.
// A confirmed file's folder becomes the next starting folder and is saved at once.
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
    presenter_->importFiles(files);
}

// An empty box (NoAccount) shows nothing, and a readable account shows its summary. Any other
// problem shows the error text in red. The same text becomes the tooltip of both the summary and
// the box.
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

// An empty box counts as readable, because accounts can come from the advanced settings. Any other
// unreadable text is reported and stops the action.
bool MainWindow::cookieBoxReadable() {
    const std::string text = cookieEdit_->text().toStdString();
    Error error;
    if (readAccountText(text, error) || error.kind == ErrorKind::NoAccount)
        return true;
    showMessages({errorText(error)});
    return false;
}

void MainWindow::queryOrStop() {
    if (presenter_->stopping())
        return; // the answers already on their way are awaited; the button says so
    // The same button stops a running query, a check or a series fetch.
    if (presenter_->checking() || presenter_->seriesRunning() || presenter_->running()) {
        presenter_->stop();
        return;
    }
    startRun(nullptr);
}

void MainWindow::startRun(const std::vector<int>* rows) {
    // The rows are copied into the waiting closure, so the retry does not point at the caller's
    // vector, which is gone by the time the secrets arrive.
    if (waitForSecrets([this, given = rows ? std::optional(*rows) : std::nullopt] {
            startRun(given ? &*given : nullptr);
        }))
        return;
    // Nothing starts while posting or checking, or when the cookie box cannot be read.
    if (presenter_->posting() || presenter_->checking() || !cookieBoxReadable())
        return;
    model().sync();
    saveSettings();
    // Only here is the thread count read and checked, at the moment a run starts.
    const std::optional<RunSettings> run = checkedRunSettings(true);
    if (!run)
        return;
    presenter_->startRun(rows, *run);
}

void MainWindow::requeryFailedRows() {
    std::vector<int> rows = rowsToAskAgain(*table());
    // During a run the engine takes only the rows it has not posted.
    startRun(&rows);
}

// The selected view rows, turned into table row numbers and sorted. Under a sort the view's order
// and the table's order differ.
std::vector<int> MainWindow::selectedTableRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : keywordList_->selectionModel()->selectedRows())
        rows.push_back(presenter_->model()->tableRow(index.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Copies every column with a line of titles first, then each selected row in view order,
// tab-separated, ending in a newline. Two selected rows give three lines.
QString MainWindow::selectedRowsText() const {
    std::vector<int> listRows;
    for (const QModelIndex& index : keywordList_->selectionModel()->selectedRows())
        listRows.push_back(index.row());
    std::sort(listRows.begin(), listRows.end());
    const ResultsModel& list = *presenter_->model();
    const std::shared_ptr<ResultsTable> shown = table();
    const int columns = list.columnCount();
    QStringList lines;
    QStringList titles;
    for (int column = 0; column < columns; ++column)
        titles << QString::fromStdString(shown->columnTitle(column));
    lines << titles.join('\t');
    for (const int listRow : listRows) {
        const int row = list.tableRow(listRow);
        QStringList cells;
        for (int column = 0; column < columns; ++column)
            cells << cellForCopy(QString::fromStdString(shown->cellText(row, column)));
        lines << cells.join('\t');
    }
    return lines.join('\n') + '\n';
}

void MainWindow::copySelectedRows() {
    // With nothing selected, the clipboard is left as it was.
    if (keywordList_->selectionModel()->selectedRows().isEmpty())
        return;
    QApplication::clipboard()->setText(selectedRowsText());
}

// An empty set succeeds without touching the selection. Otherwise the selection is cleared first
// so it does not point at removed rows. A refusal from the presenter, during a query, is shown and
// returns false.
bool MainWindow::removeRows(const std::vector<int>& rows) {
    if (rows.empty())
        return true;
    keywordList_->clearSelection();
    if (!presenter_->removeRows(rows)) {
        showMessages({"查询进行中，不能删除行；请先点“停止”，或等查询结束。"}, "busy");
        return false;
    }
    updateUndoAction();
    return true;
}

// The stack and its rules are the presenter's (RunPresenter::undoRemoval).
void MainWindow::undoRemoval() {
    std::vector<int> indices;
    switch (presenter_->undoRemoval(indices)) {
    case RunPresenter::Undo::Nothing:
        return;
    case RunPresenter::Undo::Busy:
        showMessages({"查询进行中，不能撤销；请先点“停止”，或等查询结束。"}, "busy");
        return;
    case RunPresenter::Undo::Importing:
        showMessages({"正在导入关键词，请等导入结束后再撤销。"}, "busy");
        return;
    case RunPresenter::Undo::NumbersTaken:
        updateUndoAction();
        showMessages({"不能撤销：之后导入的行接着用了被删除的行的序号，放回去会有两行序号相同。"},
                     "busy");
        return;
    case RunPresenter::Undo::Done:
        break;
    }
    // The rows put back are selected, the first in sight; runs of adjacent rows as one range
    // (rows scattered over a sorted list in more ranges than kMostRanges are not: so many
    // cost the view more than they show).
    ResultsModel& model = *presenter_->model();
    std::vector<int> listRows;
    listRows.reserve(indices.size());
    for (const int row : indices)
        if (const int listRow = model.listRow(row); listRow >= 0)
            listRows.push_back(listRow);
    std::sort(listRows.begin(), listRows.end());
    QItemSelection selection;
    const int lastColumn = model.columnCount() - 1;
    for (std::size_t i = 0; i < listRows.size();) {
        std::size_t end = i + 1;
        while (end < listRows.size() && listRows[end] == listRows[end - 1] + 1)
            ++end;
        selection.select(model.index(listRows[i], 0), model.index(listRows[end - 1], lastColumn));
        i = end;
    }
    constexpr qsizetype kMostRanges = 1000;
    // Past 1000 ranges the selection is cleared instead, but the first row put back is still
    // scrolled into view.
    if (selection.size() <= kMostRanges)
        keywordList_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    else
        keywordList_->clearSelection();
    if (!listRows.empty())
        keywordList_->scrollTo(model.index(listRows.front(), 0));
    updateUndoAction();
    updateCaption();
}

int MainWindow::undoCount() const {
    return presenter_->undoCount();
}

void MainWindow::updateUndoAction() {
    undoAction_->setEnabled(presenter_->undoCount() > 0);
}

void MainWindow::deleteSelectedRows() {
    removeRows(selectedTableRows());
}

void MainWindow::clearList() {
    // A refusal by the presenter is reported with the same busy message as a refused deletion.
    if (!presenter_->clearList())
        showMessages({"查询进行中，不能删除行；请先点“停止”，或等查询结束。"}, "busy");
}

bool MainWindow::listBusy() {
    // Shows the busy message itself, so callers only return.
    if (presenter_->busy() || jobRunning()) {
        showMessages({"查询进行中，不能换列表；请先点“停止”，或等查询结束。"}, "busy");
        return true;
    }
    return false;
}

void MainWindow::newList() {
    // A list id of zero leaves this, like openList, doing nothing.
    if (presenter_->listId() == 0 || listBusy())
        return;
    keywordList_->clearSelection();
    presenter_->newList(newListName());
}

void MainWindow::openList(std::int64_t id) {
    if (presenter_->listId() == 0 || listBusy())
        return;
    keywordList_->clearSelection();
    presenter_->openList(id);
}

void MainWindow::fillRecentListsMenu() {
    // Lists the store's lists in the order it returns them, skipping the current one. error is not
    // shown here: when nothing else is listed, the menu holds only the disabled placeholder.
    recentLists_->clear();
    Error error;
    const std::vector<StoredListInfo> lists = store_->lists(error);
    const std::int64_t current = presenter_->listId();
    int shown = 0;
    for (const StoredListInfo& info : lists) {
        if (info.id == current)
            continue;
        // The eleventh list to be counted ends the loop, so at most ten are shown.
        if (++shown > 10)
            break;
        QAction* open = recentLists_->addAction(
            QString("%1（%2 行）").arg(QString::fromStdString(info.name)).arg(info.rows));
        connect(open, &QAction::triggered, this, [this, id = info.id] { openList(id); });
    }
    if (shown == 0)
        recentLists_->addAction("（没有别的列表）")->setEnabled(false);
}

// Keeps the first occurrence in table order and removes the later ones. Keywords compare as exact
// text, so a keyword with a trailing space counts as different. Example: rows a, b, a, c, b remove
// rows 2 and 4, counting from 0.
void MainWindow::removeDuplicateKeywords() {
    std::set<std::string> seen;
    std::vector<int> repeats;
    const std::shared_ptr<ResultsTable> shown = table();
    for (int row = 0; row < shown->rowCount(); ++row)
        if (!seen.insert(shown->cellText(row, KeywordColumn)).second)
            repeats.push_back(row);
    // The count is shown only when the removal went ahead. With no repeats, the message reports
    // zero removed.
    if (removeRows(repeats))
        showMessages(
            {QString("去除了%1个重复的关键词，保留每个关键词第一次出现的行。").arg(repeats.size())},
            "dedupe");
}

// Accounts come from the settings passed in, which may still be unsaved in the dialog, or else
// from the cookie box. The window is parented to the active modal dialog so that it stands above
// the settings dialog that opened it.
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
    // The loop keeps the dialog open. A problem, or a refusal while busy, shows a warning and runs
    // exec again with the user's edits still in it. Only a valid change that is applied, or a
    // cancel, leaves.
    while (dialog.exec() == QDialog::Accepted) {
        const AdvancedSettings chosen = dialog.settings();
        const QString problem = advancedSettingsProblem(chosen);
        if (!problem.isEmpty()) {
            QMessageBox::warning(&dialog, "高级设置", problem);
            continue;
        }
        // Worked out before the change is applied, since advanced_ is replaced by it.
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
    model().sync();
    std::vector<int> rows = selectedTableRows();
    const std::shared_ptr<ResultsTable> shown = table();
    // With no selection, every row of the table is used.
    if (rows.empty())
        for (int row = 0; row < shown->rowCount(); ++row)
            rows.push_back(row);
    std::vector<std::string> keywords;
    for (const int row : rows)
        keywords.push_back(shown->cellText(row, KeywordColumn));
    // startSeries returns false when the rows give no keyword, and only then is this shown.
    if (!presenter_->startSeries(keywords, plan->from, plan->to, plan->run.shape.form))
        showMessages({"列表中没有关键词，没有可导出的每日数据。"}, "series");
}

// A date range from the advanced settings is used as given. Otherwise the days come from the
// advanced settings or, when those are zero or less, from the period box; with no period chosen,
// the user is told and nothing is planned.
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
    // Example: 7 days ending on the last day with data, D, run from D−6 to D, both included.
    return SeriesPlan{*run, to - std::chrono::days(days - 1), to};
}

void MainWindow::showTrendChart() {
    if (waitForSecrets([this] { showTrendChart(); }))
        return;
    if (jobRunning()) {
        showMessages({"正在检查关键词或获取每日数据，请等它结束后再看趋势图。"}, "series");
        return;
    }
    model().sync();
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
        keywords.push_back(table()->cellText(row, KeywordColumn));
    // One chart at a time: the one before has ended its fetch (jobRunning above).
    delete trendWindow_.data();
    trendWindow_ =
        new TrendWindow(engine(), keywords, plan->from, plan->to, plan->run.shape.form, this);
    // When the selected rows give it no keyword, the new window is deleted at once and never
    // shown.
    if (trendWindow_->keywordCount() == 0) {
        delete trendWindow_.data();
        showMessages({"选择的行中没有关键词，没有可画的趋势。"}, "series");
        return;
    }
    trendWindow_->show();
}

// Counts the keywords that succeeded and collects a text for each failure. Example: 25 failures
// list the first 20, then "等25个".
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
    // With no success there is nothing to write, so no dialog is shown.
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
        // A cancel still reports the failures, when there were any.
        if (!failed.isEmpty())
            showMessages({"每日数据没有导出。" + failed}, "series");
        return;
    }
    const QString path = fileDialog_.fileName;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Only .csv, .xlsx and .jsonl are accepted, compared without regard to case.
    if (suffix != "csv" && suffix != "xlsx" && suffix != "jsonl") {
        showMessages({QString("导出失败：“%1”不是能导出的文件类型，每日数据请用.csv、.xlsx或"
                              ".jsonl结尾的文件名。")
                          .arg(QFileInfo(path).fileName())},
                     "series");
        return;
    }
    // The folder is remembered only after the type has passed the check.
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
    // Disabled for the length of the export call and enabled again whether or not it succeeded.
    exportButton_->setEnabled(false);
    // A workbook records the conditions its figures were fetched under, when they are one
    // set for every row (rows asked for another period, or before the settings changed, are
    // not).
    std::optional<QueryConditions> conditions;
    Period period{};
    // Conditions are recorded only when the engine reports one period index for the outcomes and
    // that index maps to a Period. The advanced settings, with that period, then describe them.
    if (const std::optional<int> index = engine().periodOfOutcomes();
        index && periodFromIndex(*index, period)) {
        RunSettings run;
        readRunSettings(advanced_, run);
        run.period = period;
        conditions = run.conditions();
    }
    const ExportResult result =
        exportResults(*table(), fileDialog_.fileName.toStdString(), conditions);
    exportButton_->setEnabled(true);
    if (!result.ok)
        showMessages({"导出失败：" + exportFailureText(result)}, "export");
    else
        showMessages(
            {QString("已导出%1行到 %2").arg(table()->rowCount()).arg(fileDialog_.fileName)},
            "export");
}

void MainWindow::testCookie() {
    // One test at a time: further clicks while one runs do nothing, and its answer replaces
    // the boxes of an earlier test.
    if (presenter_->cookieTesting() || waitForSecrets([this] { testCookie(); }))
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
    // Comes back in updateQueryButton once no test is running.
    testButton_->setEnabled(false);
    // The test takes its turn in the account's ledger, at the runs' pace.
    presenter_->testCookie(read->account, advanced_.requestsPerSecond,
                           advanced_.proxy.trimmed().toStdString());
}

// Accounts are taken as a run would take them: the advanced settings' list, else the cookie box.
// Each one's rests and refusals are cleared in the store under its label; errors are not shown.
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
    // After the presenter refreshes, the number column, the button and the caption follow its new
    // state.
    presenter_->refresh();
    fitNumberColumn();
    updateQueryButton();
    updateCaption();
}

void MainWindow::rowsListed() {
    fitNumberColumn();
    updateCaption(); // rows never asked are counted in the caption of a run that ended
}

// The number column only grows. Example: 12345 rows whose digits measure 40 pixels want 56, which
// replaces 50. It shrinks only when setColumnWidths resets it.
void MainWindow::fitNumberColumn() {
    const int rows = table()->rowCount();
    if (rows > 0) {
        const int wanted =
            std::max(50, keywordList_->fontMetrics().horizontalAdvance(QString::number(rows)) + 16);
        if (wanted > numberWidth_) {
            numberWidth_ = wanted;
            keywordList_->setColumnWidth(NumberColumn, wanted);
        }
    }
}

QString MainWindow::captionText() const {
    return presenter_->captionText();
}

QString MainWindow::statusText() const {
    // The idle text is the keeper's problem, if any. It is replaced by a waiting notice while a
    // press waits for the secrets, and the presenter decides what is finally shown.
    QString idle = keeperProblem_;
    if (afterSecrets_)
        idle = "正在从系统的凭据存储读取记住的cookie，读到后开始…";
    return presenter_->statusText(idle);
}

void MainWindow::updateQueryButton() {
    const QString text = presenter_->queryButtonText();
    if (queryButton_->text() != text)
        queryButton_->setText(text);
    // Disabled only while a stop waits for the answers already on their way.
    queryButton_->setEnabled(!presenter_->stopping());
    // One cookie test at a time: the button comes back with its answer.
    if (!presenter_->cookieTesting() && !testButton_->isEnabled())
        testButton_->setEnabled(true);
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
    // Without a status the summary shows alone. With one, the summary stays only while it has
    // text, and the status label stops 4 pixels short of it.
    cookieSummary_->setVisible(status.isEmpty() || summary);
    const int right = summary ? cookieSummary_->x() : noticeLabel_->x();
    const int width = std::max(0, right - 4 - statusLabel_->x());
    // Redrawn only when the status or the width changed. The tooltip keeps the last full status
    // and serves as the comparison. Example: a long status in 200 pixels ends in "…".
    if (status != statusLabel_->toolTip() || width != statusLabel_->width()) {
        statusLabel_->resize(width, statusLabel_->height());
        statusLabel_->setText(
            statusLabel_->fontMetrics().elidedText(status, Qt::ElideRight, width));
        statusLabel_->setToolTip(status);
    }
}

SettingValues MainWindow::settingValues() const {
    // The keys written here are the ones loadSettings reads back.
    SettingValues values;
    values["threads"] = threadCountEdit_->text();
    values["period"] = periodCombo_->currentIndex();
    values["importFolder"] = importFolder_;
    values["exportFolder"] = exportFolder_;
    addAdvancedSettings(values, advanced_);
    return values;
}

QString MainWindow::secretText(const QString& name) const {
    // Any name other than the cookie's gives the account list, one account per line.
    return name == kCookieSecret ? cookieEdit_->text() : advanced_.accounts.join('\n');
}

// Counts outstanding keeper calls in keeperCalls_. Each answer records or clears the keeper's
// problem before its own handling. When the last outstanding call answers, the work queued in
// afterKeeper_ (the close) runs.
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
            // The queue is moved out before it runs, so work that queues more is kept for the next
            // time the count reaches zero.
            const std::vector<std::function<void()>> waiting = std::move(afterKeeper_);
            afterKeeper_.clear();
            for (const auto& work : waiting)
                work();
        }
        // Refreshed after each answer, because the status line shows the keeper's problem or the
        // wait for secrets.
        updateCaption();
    });
}

void MainWindow::keeperFailed(const QString& problem) {
    // The problem also stays in keeperProblem_ as the idle status and the settings dialog's note.
    // A message appears only when 记住cookie was just turned on and the window is not closing, and
    // the flag is cleared so that appears once.
    keeperProblem_ = QString("系统的凭据存储不可用（%1）：cookie没有被记住，设置文件中也不保存，"
                             "下次启动需要重新粘贴。")
                         .arg(problem.isEmpty() ? QString("没有说明原因") : problem);
    if (tellKeeperProblem_ && !closing_)
        showMessages({keeperProblem_}, "keeper");
    tellKeeperProblem_ = false;
}

void MainWindow::keepSecret(const QString& name) {
    const QString text = secretText(name);
    // An empty box is erased from the store instead of being kept as empty.
    if (text.isEmpty()) {
        eraseSecret(name);
        return;
    }
    callKeeper(
        [this, name, text](CookieKeeper::Answer answer) { keeper_->write(name, text, answer); },
        [this, name, text](const KeeperAnswer& answer) {
            // The kept copy is updated only when the write succeeded, so a failed write is tried
            // again at the next save.
            if (answer.outcome == KeeperAnswer::Outcome::Done)
                keptSecrets_[name] = text;
        });
}

void MainWindow::eraseSecret(const QString& name) {
    callKeeper([this, name](CookieKeeper::Answer answer) { keeper_->erase(name, answer); },
               [this, name](const KeeperAnswer& answer) {
                   // Unavailable leaves the kept copy unknown (nullopt). Done or Missing records
                   // it as empty, so an empty box then needs no further call.
                   keptSecrets_[name] = answer.outcome == KeeperAnswer::Outcome::Unavailable
                                            ? std::nullopt
                                            : std::optional<QString>(QString());
               });
}

void MainWindow::readSecret(const QString& name) {
    // Counted before the call, so waitForSecrets holds presses from now until the answer.
    ++secretReads_;
    callKeeper([this, name](CookieKeeper::Answer answer) { keeper_->read(name, answer); },
               [this, name](const KeeperAnswer& answer) {
                   --secretReads_;
                   // Done and Missing both record what the store holds, Missing as empty.
                   // Unavailable leaves the kept copy as it was.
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
                           presenter_->makeEngine(advanced_); // the engine takes them
                       }
                   }
                   // The press that waited runs once, after the last outstanding read answers, and
                   // not during closing.
                   if (secretReads_ == 0 && afterSecrets_ && !closing_) {
                       const std::function<void()> press = std::move(afterSecrets_);
                       afterSecrets_ = nullptr;
                       press();
                   }
               });
}

void MainWindow::saveSecrets() {
    // With 记住cookie off, nothing is written.
    if (!advanced_.rememberCookie)
        return; // turning it off erased them
    const std::unique_ptr<QSettings> store = openWindowSettings();
    // The file's own flag is read again, so a window whose settings were turned off elsewhere
    // erases the secrets instead of keeping them.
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
    // With no read outstanding, the caller goes ahead at once. Otherwise only the latest press is
    // kept, replacing any that was waiting.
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
    // Keys not in savedSettings_'s difference are left alone. savedSettings_ then becomes the new
    // baseline for the next save.
    writeChangedSettings(*store, savedSettings_, values);
    savedSettings_ = values;
    store->sync();
    restrictToOwner(*store);
    saveSecrets();
}

void MainWindow::loadSettings() {
    const std::unique_ptr<QSettings> store = openWindowSettings();
    // When the old default pace is raised in the file, the user is told once why runs are slower.
    if (raiseOldDefaultPace(*store))
        showMessages({QString("每个账号的请求速度现在默认为%1（以前默认不限速）。百度指数会停用请求"
                              "太快的账号，停用可达数天。如确需更快，可在“高级设置”中修改。")
                          .arg(paceText(kDefaultRequestsPerSecond))},
                     "pace");
    threadCountEdit_->setText(store->value("threads", "15").toString());
    const int period = store->value("period", 0).toInt();
    // A stored period outside the box's items falls back to the first one.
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
        // Plain values are used only while 记住cookie is on, but they are removed from the file
        // either way.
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
    // Taken after the override, so saveSettings sees the session's pace as unchanged and never
    // writes it to the file.
    savedSettings_ = settingValues();
    if (advanced_.rememberCookie) {
        // What the file held moves to the store; the rest comes from there.
        plainCookie ? keepSecret(kCookieSecret) : readSecret(kCookieSecret);
        plainAccounts ? keepSecret(kAccountsSecret) : readSecret(kAccountsSecret);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The question is asked only while a query or a check runs. Its text depends on whether a
    // store keeps the results.
    if (presenter_->running() || presenter_->checking()) {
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
    // Settings and secrets are saved before closing_ is set. The keeper calls they start answer
    // later, when closing_ already holds back messages and waiting presses.
    saveSettings();
    // Requests in flight are cancelled rather than waited for.
    closing_ = true;
    if (trendWindow_)
        trendWindow_->close(); // its fetch ends with it
    // Every run ends at once; the list as it is now, every answer with it, is in the store
    // before the window goes.
    presenter_->close();
    event->accept();
    // The cookie the closing kept goes to the store before the program ends.
    closedSent_ = false;
    // closed is emitted once, by whichever comes first: the last keeper answer or the timer. The
    // other call does nothing.
    const auto sendClosed = [this] {
        if (!closedSent_) {
            closedSent_ = true;
            emit closed();
        }
    };
    // With no keeper call outstanding, closed goes out at once.
    if (keeperCalls_ == 0) {
        sendClosed();
        return;
    }
    afterKeeper_.push_back(sendClosed);
    // The timer bounds the wait at kKeeperCloseWaitMs for a store that does not answer. It is
    // parented to the window, so it does not fire once the window is gone.
    QTimer::singleShot(kKeeperCloseWaitMs, this, sendClosed);
}

} // namespace corvanta
