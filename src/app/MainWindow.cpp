#include "app/MainWindow.h"

#include "app/ResultsModel.h"
#include "app/WindowInputs.h"
#include "core/AccountText.h"
#include "core/CookieTest.h"
#include "core/ExportCommand.h"
#include "core/KeywordImport.h"
#include "core/ResultsTable.h"
#include "core/RowRecord.h"
#include "util/Platform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QUrl>
#include <thread>

namespace corvanta {

namespace {

std::function<void(const QString&)>& browserOpener() {
    static std::function<void(const QString&)> opener = [](const QString& address) {
        QDesktopServices::openUrl(QUrl(address));
    };
    return opener;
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

// What a copied request in the cookie box is missing, in the window's words.
QString accountProblemText(const AccountTextError& error) {
    switch (error.problem) {
    case AccountTextProblem::None:
    case AccountTextProblem::Empty:
        return "cookie框是空的";
    case AccountTextProblem::Unreadable:
        return "复制的请求读不出来（引号不成对或少了一部分），请重新复制";
    case AccountTextProblem::NoCookie:
        return "复制的请求里没有cookie（“复制为 fetch”不带cookie，请复制为 cURL）";
    case AccountTextProblem::BadHeader:
        return "复制的请求里有不能发送的请求头 " + QString::fromStdString(error.detail);
    case AccountTextProblem::CookieFileNamed:
        return "复制的 curl 命令用 " + QString::fromStdString(error.detail) +
               " 指向一个cookie文件，请粘贴cookie本身";
    case AccountTextProblem::NotSeparated:
        return "复制的请求读不出来，请只粘贴一个请求";
    }
    return "cookie框的内容读不出来";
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
        case CookieEvent::Kind::NoneLeft:
            break; // the refusal or the block has said it
        }
    }

private:
    std::shared_ptr<Mailbox> mailbox_;
};

void MainWindow::setBrowserOpener(std::function<void(const QString&)> opener) {
    browserOpener() = std::move(opener);
}

MainWindow::MainWindow(QString serviceBase, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      serviceBase_(std::move(serviceBase)), table_(std::make_shared<ResultsTable>()),
      inputs_(std::make_shared<WindowInputs>()), mailbox_(std::make_shared<Mailbox>()) {
    setObjectName("MainWindow");
    setWindowTitle("Corvanta");
    setFixedSize(kClientWidth, kClientHeight);

    QueryEngineOptions options;
    options.base = serviceBase_.toStdString();
    engine_ = std::make_unique<QueryEngine>(table_, inputs_, options);
    events_ = std::make_unique<WindowEvents>(mailbox_);
    engine_->setListener(events_.get());
    model_ = new ResultsModel(table_, this);
    buildControls();

    connect(&tick_, &QTimer::timeout, this, &MainWindow::refresh);
    tick_.start(ResultsModel::kTickMs);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

MainWindow::~MainWindow() {
    engine_->shutdown();
}

// The window's engine events go to the mailbox; shutdown lets go of the listener.

void MainWindow::buildControls() {
    bannerLabel_ = label(this, "bannerLabel",
                         "本软件更新时间2019年12月09日       若版本失效请点击此处获取新版本",
                         {4, -5, 564, 40});
    bannerLabel_->setFont(pixelFont(font(), 16, 700));
    bannerLabel_->setCursor(Qt::PointingHandCursor);
    bannerLabel_->installEventFilter(this);

    keywordList_ = new QTableView(this);
    keywordList_->setObjectName("keywordList");
    keywordList_->setGeometry(0, 40, 576, 368);
    keywordList_->setModel(model_);
    keywordList_->setSelectionMode(QAbstractItemView::SingleSelection);
    keywordList_->setSelectionBehavior(QAbstractItemView::SelectItems);
    keywordList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    keywordList_->setSortingEnabled(false);
    keywordList_->setShowGrid(false);
    keywordList_->setWordWrap(false);
    keywordList_->setCornerButtonEnabled(false);
    keywordList_->verticalHeader()->hide();
    keywordList_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    keywordList_->verticalHeader()->setDefaultSectionSize(18);
    QHeaderView* header = keywordList_->horizontalHeader();
    header->setSectionsClickable(false); // a click on a title does nothing
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    const int widths[] = {50, 150, 120, 120, 120};
    for (int column = 0; column < 5; ++column)
        keywordList_->setColumnWidth(column, widths[column]);

    // The list's context menu asks again for the rows that failed or were never queried.
    requeryAction_ = new QAction("重新查询失败的行", keywordList_);
    requeryAction_->setObjectName("requeryAction");
    keywordList_->addAction(requeryAction_);
    keywordList_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(requeryAction_, &QAction::triggered, this, &MainWindow::requeryFailedRows);

    importButton_ = button(this, "importButton", "导入关键词", {13, 416, 72, 32});
    QLabel* periodLabel = label(this, "periodLabel", "周期", {136, 417, 40, 32});
    periodLabel->setFont(pixelFont(font(), 14, 400));
    periodCombo_ = new QComboBox(this);
    periodCombo_->setObjectName("periodCombo");
    periodCombo_->setGeometry(177, 424, 64, 20);
    periodCombo_->addItems({"7天", "30天", "一年"});
    periodCombo_->setCurrentIndex(0);
    label(this, "threadCountLabel", "线程数", {279, 424, 40, 24});
    threadCountEdit_ = new QLineEdit("15", this);
    threadCountEdit_->setObjectName("threadCountEdit");
    threadCountEdit_->setGeometry(327, 424, 40, 24);
    queryButton_ = button(this, "queryButton", "查询", {384, 416, 72, 32});
    exportButton_ = button(this, "exportButton", "导出", {488, 416, 72, 32});
    label(this, "cookieLabel", "cookie", {8, 464, 48, 32});
    cookieEdit_ = new QLineEdit(this);
    cookieEdit_->setObjectName("cookieEdit");
    cookieEdit_->setGeometry(56, 469, 400, 24);
    testButton_ = button(this, "testButton", "测试", {498, 463, 56, 32});
    cookieSummary_ = label(this, "cookieSummaryLabel", "", {220, 496, 224, 16});
    label(this, "contactLabel", "问题与建议：请到项目主页留言", {8, 496, 208, 16});
    QLabel* notice = label(this, "noticeLabel", "本软件免费开源", {448, 498, 128, 16});
    notice->setStyleSheet("color: blue;");

    // The engine reads a copy of the inputs that follows every edit.
    inputs_->setWorkerCountText(threadCountEdit_->text().toStdString());
    inputs_->setPeriodIndex(periodCombo_->currentIndex());
    connect(threadCountEdit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { inputs_->setWorkerCountText(text.toStdString()); });
    connect(cookieEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        inputs_->setCookieText(text.toStdString());
        showCookieSummary(text);
    });
    connect(periodCombo_, &QComboBox::currentIndexChanged, this,
            [this](int index) { inputs_->setPeriodIndex(index); });

    connect(importButton_, &QPushButton::clicked, this, &MainWindow::importKeywordFile);
    connect(queryButton_, &QPushButton::clicked, this, &MainWindow::runQuery);
    connect(exportButton_, &QPushButton::clicked, this, &MainWindow::exportList);
    connect(testButton_, &QPushButton::clicked, this, &MainWindow::testCookie);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The banner reacts when the left button goes down, not when it comes up.
    if (watched == bannerLabel_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        browserOpener()(kHomePage);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::importKeywordFile() {
    fileDialog_.kind = FileDialogKind::Open;
    if (!showFileDialog(this, fileDialog_))
        return;
    // The file is read on a thread of its own, so a long list never holds up the window.
    std::thread([table = table_, mailbox = mailbox_, path = fileDialog_.fileName.toStdString()] {
        const ImportResult result = importKeywords(path, *table);
        if (!result.ok)
            mailbox->post({result.error});
    }).detach();
}

void MainWindow::showCookieSummary(const QString& text) {
    AccountTextError error;
    const auto read = readAccountText(text.toStdString(), error);
    QString summary;
    if (read)
        summary = QString::fromStdString(accountSummary(read->account));
    else if (error.problem != AccountTextProblem::Empty)
        summary = accountProblemText(error);
    cookieSummary_->setText(summary);
    cookieSummary_->setToolTip(summary);
    cookieSummary_->setStyleSheet(read || summary.isEmpty() ? "" : "color: red;");
}

bool MainWindow::cookieBoxReadable() {
    const std::string text = cookieEdit_->text().toStdString();
    AccountTextError error;
    if (readAccountText(text, error) || error.problem == AccountTextProblem::Empty)
        return true;
    showMessages({accountProblemText(error)});
    return false;
}

void MainWindow::runQuery() {
    if (!cookieBoxReadable())
        return;
    queryButton_->setEnabled(false);
    ranOnce_ = true;
    engine_->runQuery([] { QCoreApplication::processEvents(); });
    queryButton_->setEnabled(true);
    updateCaption();
}

void MainWindow::requeryFailedRows() {
    const std::vector<int> rows = rowsToAskAgain(*table_);
    if (!cookieBoxReadable())
        return;
    queryButton_->setEnabled(false);
    ranOnce_ = true;
    engine_->runRows(rows, [] { QCoreApplication::processEvents(); });
    queryButton_->setEnabled(true);
    updateCaption();
}

void MainWindow::exportList() {
    fileDialog_.kind = FileDialogKind::Save;
    fileDialog_.initialFolder = QString::fromStdString(platform::desktopFolder());
    fileDialog_.fileName = QString::fromStdString(defaultExportFileName());
    fileDialog_.filter = kExportFilter;
    if (!showFileDialog(this, fileDialog_))
        return;
    exportButton_->setEnabled(false);
    const ExportResult result = exportResults(*table_, fileDialog_.fileName.toStdString());
    exportButton_->setEnabled(true);
    if (!result.ok)
        showMessages({"导出失败：" + QString::fromStdString(result.error)});
}

void MainWindow::testCookie() {
    AccountTextError error;
    const auto read = readAccountText(cookieEdit_->text().toStdString(), error);
    if (!read) {
        showMessages({error.problem == AccountTextProblem::Empty
                          ? QString("请先在cookie框里粘贴cookie，或从浏览器复制为 cURL 的请求")
                          : accountProblemText(error)});
        return;
    }
    std::thread([mailbox = mailbox_, base = serviceBase_.toStdString(), account = read->account] {
        mailbox->post(cookieTestMessages(corvanta::testCookie(base, account)));
    }).detach();
}

void MainWindow::refresh() {
    model_->sync();
    for (const std::vector<std::string>& messages : mailbox_->take()) {
        QStringList texts;
        for (const std::string& text : messages)
            texts << QString::fromStdString(text);
        showMessages(texts);
    }
    updateCaption();
}

QString MainWindow::captionText() const {
    const RunProgress progress = engine_->progress();
    if (!ranOnce_)
        return "Corvanta";
    if (!progress.finished()) {
        return QString("Corvanta - 查询中 %1/%2，失败 %3")
            .arg(progress.done)
            .arg(progress.posted)
            .arg(progress.failed());
    }
    QString caption = QString("Corvanta - 查询完成：成功 %1，失败 %2")
                          .arg(progress.succeeded())
                          .arg(progress.failed());
    QStringList marks;
    for (QueryStatus status :
         {QueryStatus::CookieRefused, QueryStatus::RequestBlocked, QueryStatus::Failed,
          QueryStatus::NotQueried, QueryStatus::NotIndexed}) {
        if (const int count = progress.count(status))
            marks << QString("%1 %2").arg(statusMark(status)).arg(count);
    }
    if (!marks.isEmpty())
        caption += "（" + marks.join("，") + "）";
    return caption;
}

void MainWindow::updateCaption() {
    const QString caption = captionText();
    if (caption != windowTitle())
        setWindowTitle(caption);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Requests in flight are cancelled rather than waited for.
    tick_.stop();
    engine_->shutdown();
    event->accept();
    emit closed();
}

} // namespace corvanta
