#include "app/MainWindow.h"

#include "EventLoopWait.h"
#include "FakeIndexService.h"
#include "MemoryCookieKeeper.h"
#include "ModalDialogDriver.h"
#include "app/FileDialog.h"
#include "app/ResultsModel.h"
#include "app/SettingsDialog.h"
#include "app/Translations.h"
#include "app/WindowSettings.h"
#include "cli/CliRunner.h"
#include "core/ResultsTable.h"
#include "core/RowRecord.h"
#include "core/Store.h"
#include "export/ListReader.h"
#include "export/TableExport.h"
#include "query/IndexService.h"
#include "support/ErrorOutput.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <set>

namespace corvanta {
namespace {

using fake::FakeIndexService;
namespace fs = std::filesystem;

using test::waitForEvents;

bool isFileDialog(QWidget* widget) {
    return qobject_cast<QFileDialog*>(widget) != nullptr;
}

// The message boxes open now, oldest first.
QList<QMessageBox*> openMessageBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

void closeMessageBoxes() {
    for (QMessageBox* box : openMessageBoxes())
        box->close();
    QTest::qWait(1);
}

// Waits for one message box, returns its text and closes it.
QString nextMessage() {
    QString text;
    waitForEvents([] { return !openMessageBoxes().isEmpty(); });
    const auto boxes = openMessageBoxes();
    if (boxes.isEmpty())
        return "(no message)";
    EXPECT_EQ(boxes.front()->windowTitle(), "信息：");
    // The window's own: in front of it and modal to it alone.
    EXPECT_EQ(boxes.front()->windowModality(), Qt::WindowModal);
    EXPECT_NE(boxes.front()->parentWidget(), nullptr);
    text = boxes.front()->text();
    boxes.front()->button(QMessageBox::Ok)->click();
    QTest::qWait(1);
    return text;
}

// The fake service blocks no one: the tests' runs go at no pace unless a test sets one. A
// failure stays a failure unless a test asks for retries.
AdvancedSettings unpacedSettings() {
    AdvancedSettings settings;
    settings.requestsPerSecond = 0;
    settings.retries = 0;
    return settings;
}

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        MemorySecrets::shared().reset();
        {
            // Every test starts as a first start, at no pace.
            const std::unique_ptr<QSettings> settings = openWindowSettings();
            settings->clear();
            writeAdvancedSettings(*settings, unpacedSettings());
            settings->setValue("advanced/paceVersion", 2);
        }
        ASSERT_TRUE(service.start());
        window = std::make_unique<MainWindow>(QString::fromStdString(service.baseUrl()));
        window->show();
        std::random_device seed;
        folder = fs::temp_directory_path() / ("corvanta-app-" + std::to_string(seed()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        setNextFileDialogAnswer(std::nullopt);
        MainWindow::setNextCloseAnswer(true);
        closeMessageBoxes();
        window.reset();
        fs::remove_all(folder);
    }

    template <typename T>
    T* control(const char* name) const {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString file(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return QString::fromStdString((folder / name).string());
    }
    // The store file in this test's folder; null (and the test failed) when it cannot open.
    std::shared_ptr<Store> openStore() const {
        Error error;
        auto opened = Store::open((folder / "store.sqlite").string(), error);
        EXPECT_TRUE(opened) << error.detail;
        return opened ? std::shared_ptr<Store>(std::move(opened->store)) : nullptr;
    }
    // The window goes (its close question answered yes) and a new one opens on `store`.
    void reopenOn(const std::shared_ptr<Store>& store) {
        MainWindow::setNextCloseAnswer(true);
        window.reset();
        window = std::make_unique<MainWindow>(QString::fromStdString(service.baseUrl()), store);
        window->show();
    }
    std::string read(const QString& path) const {
        std::ifstream in(path.toStdString(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void click(const char* name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }
    void type(const char* name, const QString& text) {
        auto* edit = control<QLineEdit>(name);
        edit->clear();
        // Qt Test types only ASCII keys; other text goes in as typed input would.
        bool ascii = true;
        for (QChar ch : text)
            ascii = ascii && ch.unicode() < 0x80;
        if (ascii)
            QTest::keyClicks(edit, text);
        else
            edit->insert(text);
    }
    // Imports the file through the import button and waits until its rows are listed.
    void importFile(const QString& path, int expectedRows) {
        setNextFileDialogAnswer(path);
        click("importButton");
        ASSERT_TRUE(waitForEvents([&] { return window->model().rowCount() == expectedRows; }))
            << window->model().rowCount();
    }
    QString cell(int row, int column) const {
        return window->model().data(window->model().index(row, column), Qt::DisplayRole).toString();
    }
    // Asks again for the failed rows through the list's context menu and waits for the end.
    void requery() {
        window->findChild<QAction*>("requeryAction")->trigger();
        ASSERT_TRUE(waitForEvents([&] {
            window->refresh();
            return !window->engine().running();
        }));
        window->refresh();
    }
    // Runs the query and waits until every row has its outcome.
    void query() {
        click("queryButton");
        ASSERT_TRUE(waitForEvents([&] {
            window->refresh();
            return window->engine().progress().finished();
        }));
        window->refresh();
    }

    FakeIndexService service;
    std::unique_ptr<MainWindow> window;
    fs::path folder;
};

TEST_F(MainWindowTest, ControlsStandWhereTheyBelongWithTheirTextsAndDefaults) {
    EXPECT_EQ(window->windowTitle(), "Corvanta");
    EXPECT_EQ(window->size(), QSize(577, 518));
    EXPECT_NE(window->minimumSize(), window->maximumSize()); // can be resized
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);

    struct Expected {
        const char* name;
        QRect geometry;
        QString text;
    };
    const Expected controls[] = {
        {"importButton", {13, 416, 72, 32}, "导入关键词"},
        {"periodLabel", {136, 417, 40, 32}, "周期"},
        {"threadCountLabel", {279, 424, 40, 24}, "线程数"},
        {"threadCountEdit", {327, 424, 40, 24}, "15"},
        {"queryButton", {384, 416, 72, 32}, "查询"},
        {"exportButton", {488, 416, 72, 32}, "导出"},
        {"cookieLabel", {8, 464, 48, 32}, "cookie"},
        {"cookieEdit", {56, 469, 400, 24}, ""},
        {"testButton", {498, 463, 56, 32}, "测试"},
        {"contactLabel", {8, 496, 208, 16}, {}},
        {"noticeLabel", {448, 498, 128, 16}, {}},
    };
    for (const Expected& c : controls) {
        QWidget* widget = control<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        QString text = widget->property("text").toString();
        if (!c.text.isNull()) {
            EXPECT_EQ(text, c.text) << c.name;
        } else {
            EXPECT_FALSE(text.isEmpty()) << c.name;
            EXPECT_LE(widget->fontMetrics().horizontalAdvance(text), c.geometry.width()) << c.name;
        }
    }
    // The banner tells this build's date.
    auto* banner = control<QLabel>("bannerLabel");
    EXPECT_EQ(banner->geometry(), QRect(4, -5, 564, 40));
    EXPECT_TRUE(QRegularExpression("^本软件更新时间20[0-9]{2}年[0-9]{2}月[0-9]{2}日       "
                                   "若版本失效请点击此处获取新版本$")
                    .match(banner->text())
                    .hasMatch())
        << banner->text().toStdString();
    EXPECT_FALSE(banner->text().contains("2019"));
    EXPECT_EQ(control<QLabel>("bannerLabel")->font().weight(), QFont::Bold);
    EXPECT_EQ(control<QLabel>("bannerLabel")->font().pixelSize(), 16);
    EXPECT_EQ(control<QLabel>("periodLabel")->font().pixelSize(), 14);
    EXPECT_EQ(control<QLabel>("noticeLabel")->palette().color(QPalette::WindowText), Qt::blue);

    auto* combo = control<QComboBox>("periodCombo");
    EXPECT_EQ(combo->geometry(), QRect(177, 424, 64, 20));
    EXPECT_FALSE(combo->isEditable());
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "7天");
    EXPECT_EQ(combo->itemText(1), "30天");
    EXPECT_EQ(combo->itemText(2), "一年");
    EXPECT_EQ(combo->currentIndex(), 0);

    auto* list = control<QTableView>("keywordList");
    EXPECT_EQ(list->geometry(), QRect(0, 40, 576, 368));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(list->horizontalHeader()->sectionsClickable());
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    const QStringList titles = {"序号", "关键词", "PC指数", "移动指数", "总指数"};
    const int widths[] = {50, 150, 120, 120, 120};
    ASSERT_EQ(list->model()->columnCount(), 5);
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(list->model()->headerData(column, Qt::Horizontal).toString(), titles[column]);
        EXPECT_EQ(list->columnWidth(column), widths[column]);
    }
    EXPECT_EQ(list->model()->rowCount(), 0);
}

TEST_F(MainWindowTest, ImportListsEveryKeywordTrimmedAndTwoImportsBothAppend) {
    importFile(file("a.txt", "a\r\n\r\n \t\r\n  b c \r\n"), 2);
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(0, 1), "a");
    EXPECT_EQ(cell(1, 1), "b c");
    EXPECT_EQ(cell(1, 0), "2");

    // Two imports at once: both files' rows are listed, each numbered from 1.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "k" + std::to_string(i) + "\n";
    setNextFileDialogAnswer(file("big.txt", big));
    click("importButton");
    setNextFileDialogAnswer(file("gbk.txt", "\xD6\xD0\xB9\xFA\r\n"));
    click("importButton");
    ASSERT_TRUE(waitForEvents([&] { return window->model().rowCount() == 2 + 20000 + 1; }));
    bool sawGbk = false;
    for (int row = 2; row < window->model().rowCount(); ++row)
        sawGbk = sawGbk || cell(row, 1) == "中国";
    EXPECT_TRUE(sawGbk);

    // A cancelled dialog changes nothing; a file that cannot be read says why.
    setNextFileDialogAnswer(QString());
    click("importButton");
    setNextFileDialogAnswer(QString::fromStdString((folder / "gone.txt").string()));
    click("importButton");
    EXPECT_TRUE(nextMessage().contains("gone.txt"));
    EXPECT_EQ(window->model().rowCount(), 20003);
}

// A file that is no list of keywords is refused in Chinese, naming the file and the line
// where that shows; nothing is listed.
TEST_F(MainWindowTest, AnImportRefusalSaysTheFileAndTheLineInChinese) {
    importFile(file("k.txt", "a\r\n"), 1);
    using namespace std::string_literals;
    const QString binary = file("binary.txt", "a\r\nb\r\nc\0d\r\n"s);
    setNextFileDialogAnswer(binary);
    click("importButton");
    EXPECT_EQ(nextMessage(),
              "导入失败：关键词文件“" + binary +
                  "”第 3 行含有控制字符 0x00，这不是关键词列表的文本（是否选错了文件？）");

    const QString missing = QString::fromStdString((folder / "gone.txt").string());
    setNextFileDialogAnswer(missing);
    click("importButton");
    EXPECT_EQ(nextMessage(), "导入失败：“" + missing + "”不存在。");
    EXPECT_EQ(window->model().rowCount(), 1);
}

// Every kind of keyword file the users have lists the same keywords.
TEST_F(MainWindowTest, KeywordFilesOfEveryEncodingAndLineEndAreListed) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"crlf.txt", "中国\r\nab c\r\n"},
        {"lf.txt", "中国\nab c\n"},
        {"cr.txt", "中国\rab c"},
        {"utf8-bom.txt", "\xEF\xBB\xBF中国\r\nab c"},
        {"utf16le.txt", "\xFF\xFE\x2D\x4E\xFD\x56\r\0\n\0a\0b\0 \0c\0"s},
        {"gb18030.txt", "\xD6\xD0\xB9\xFA\r\nab c\r\n"},
    };
    int rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rows += 2;
        importFile(file(c.name, c.bytes), rows);
        EXPECT_EQ(cell(rows - 2, 1), "中国");
        EXPECT_EQ(cell(rows - 1, 1), "ab c");
        EXPECT_EQ(cell(rows - 1, 0), QString::number(rows)); // numbers go on across imports
    }
    // An empty file lists nothing and says nothing.
    setNextFileDialogAnswer(file("empty.txt", ""));
    click("importButton");
    QTest::qWait(200);
    window->refresh();
    EXPECT_EQ(window->model().rowCount(), rows);
    EXPECT_TRUE(openMessageBoxes().isEmpty());
}

TEST_F(MainWindowTest, QtsOwnFileDialogTakesATypedPathAndEnter) {
    const QString path = file("typed.txt", "x\r\ny\r\n");
    ModalDialogDriver driver(
        "import dialog",
        [&](QWidget* dialog) {
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setFocus();
            QTest::keyClicks(name, path);
            QTest::keyClick(name, Qt::Key_Return);
        },
        isFileDialog);
    click("importButton");
    ASSERT_TRUE(waitForEvents([&] { return window->model().rowCount() == 2; }));
    EXPECT_EQ(window->fileDialog().fileName, path);
}

TEST_F(MainWindowTest, QueryFillsEveryRowForTheChosenPeriod) {
    importFile(file("k.txt", "alpha\r\n\xE4\xB8\xAD\xE5\x9B\xBD\r\nb c\r\n"), 3);
    type("cookieEdit", "BDUSS=corvanta-demo");
    auto* combo = control<QComboBox>("periodCombo");
    const int days[] = {7, 30, 365};
    for (int period = 0; period < 3; ++period) {
        combo->setCurrentIndex(period);
        query();
        for (int row = 0; row < 3; ++row) {
            const auto expected =
                FakeIndexService::expectedAverages(cell(row, 1).toStdString(), days[period]);
            EXPECT_EQ(cell(row, 2).toStdString(), std::to_string(expected.pc));
            EXPECT_EQ(cell(row, 3).toStdString(), std::to_string(expected.wise));
            EXPECT_EQ(cell(row, 4).toStdString(), std::to_string(expected.all));
        }
        EXPECT_EQ(window->windowTitle(), "Corvanta - 查询完成：成功 3，失败 0");
    }
    EXPECT_TRUE(control<QPushButton>("queryButton")->isEnabled());
}

// The list lives in the store: answered rows are there while the run goes; a window closed,
// or gone mid-run, comes back with its list and every answer, and asks only what is left; a
// new list leaves the old one in the store, and 最近的列表 opens it again.
TEST_F(MainWindowTest, TheListIsKeptInTheStoreAndComesBackWithEveryAnswer) {
    const std::shared_ptr<Store> store = openStore();
    ASSERT_TRUE(store);
    const auto reopen = [&] {
        reopenOn(store);
        type("cookieEdit", "BDUSS=corvanta-demo");
    };
    const auto expectFigures = [&](int row) {
        const auto expected = FakeIndexService::expectedAverages(cell(row, 1).toStdString(), 7);
        EXPECT_EQ(cell(row, 4).toStdString(), std::to_string(expected.all)) << row;
    };
    reopen();
    importFile(file("k.txt", "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\n"), 6);
    query();
    window->close();
    reopen();
    ASSERT_EQ(window->model().rowCount(), 6);
    for (int row = 0; row < 6; ++row)
        expectFigures(row);
    service.clearRequests();
    query();
    EXPECT_TRUE(service.requests().empty()) << "every answer came from the store";
    EXPECT_TRUE(openMessageBoxes().isEmpty()) << "the rows were taken: no 'nothing to ask'";
    EXPECT_TRUE(window->statusText().endsWith("；6行取自结果库，未花费请求"))
        << window->statusText().toStdString();

    // A new list; the old one is opened again from 最近的列表.
    window->findChild<QAction*>("newListAction")->trigger();
    EXPECT_EQ(window->model().rowCount(), 0);
    importFile(file("n.txt", "eta\ntheta\n"), 2);
    auto* recent = window->findChild<QMenu*>("recentListsMenu");
    ASSERT_NE(recent, nullptr);
    emit recent->aboutToShow();
    ASSERT_FALSE(recent->actions().isEmpty());
    EXPECT_TRUE(recent->actions().front()->text().contains("（6 行）"))
        << recent->actions().front()->text().toStdString();
    recent->actions().front()->trigger();
    ASSERT_EQ(window->model().rowCount(), 6);
    EXPECT_EQ(cell(0, 1), "alpha");
    expectFigures(0);

    // Gone mid-run: the rows answered so far are in the store within moments.
    window->findChild<QAction*>("newListAction")->trigger();
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "slow" + std::to_string(i) + "\n";
    importFile(file("slow.txt", words), 40);
    service.setLatencyMs(400);
    type("threadCountEdit", "1");
    click("queryButton");
    const auto answeredInStore = [&] {
        Error e;
        const auto lists = store->lists(e);
        if (lists.empty())
            return 0;
        int answered = 0;
        if (const auto rows = store->list(lists.front().id, e))
            for (const StoredListRow& row : *rows)
                answered += row.record.find("\"status\":\"ok\"") != std::string::npos;
        return answered;
    };
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return answeredInStore() >= 10;
    })) << answeredInStore();
    const int kept = answeredInStore();
    reopen();
    service.setLatencyMs(0);
    ASSERT_EQ(window->model().rowCount(), 40);
    int shown = 0;
    for (int row = 0; row < 40; ++row)
        shown += cell(row, 4) ==
                 QString::fromStdString(std::to_string(
                     FakeIndexService::expectedAverages(cell(row, 1).toStdString(), 7).all));
    EXPECT_GE(shown, kept);
    service.clearRequests();
    query();
    for (int row = 0; row < 40; ++row)
        expectFigures(row);
    // Five keywords a request: only the rows without an answer were asked.
    EXPECT_LE(service.requests().size(), static_cast<std::size_t>((40 - shown + 4) / 5 + 1));
    EXPECT_EQ(store->integrityCheck(), "ok");

    // 重新获取已有结果: every row is asked again, five a request.
    AdvancedSettings fresh = window->advancedSettings();
    fresh.fresh = true;
    ASSERT_TRUE(window->setAdvancedSettings(fresh));
    service.clearRequests();
    query();
    EXPECT_EQ(service.requests().size(), 8u);
}

// A finished run's length stays what it was: the status line does not go on counting.
TEST_F(MainWindowTest, AFinishedRunsLengthStopsWithTheRun) {
    importFile(file("k.txt", "alpha\nbeta\n"), 2);
    type("cookieEdit", "BDUSS=corvanta-demo");
    query();
    const QString ended = window->statusText();
    ASSERT_TRUE(ended.startsWith("完成 2/2，用时")) << ended.toStdString();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2100) {
        QTest::qWait(100);
        window->refresh();
    }
    EXPECT_EQ(window->statusText(), ended);
}

TEST_F(MainWindowTest, TheTypedWorkerCountBoundsTheRequestsAtOnce) {
    std::string keywords;
    for (int i = 0; i < 30; ++i)
        keywords += "w" + std::to_string(i) + "\r\n";
    importFile(file("k.txt", keywords), 30);
    type("cookieEdit", "BDUSS=corvanta-demo");
    type("threadCountEdit", "\xEF\xBC\x94"); // a full-width 4
    service.setLatencyMs(150);
    click("queryButton");
    // While the run goes the caption shows how far it is.
    EXPECT_TRUE(waitForEvents([&] {
        window->refresh();
        return window->windowTitle().startsWith("Corvanta - 查询中");
    }));
    ASSERT_TRUE(waitForEvents([&] { return window->engine().progress().finished(); }));
    EXPECT_LE(service.mostConcurrentAnswers(), 4);
    EXPECT_GE(service.mostConcurrentAnswers(), 2);
}

TEST_F(MainWindowTest, FailuresShowTheirMarkWithTheReasonAsTooltip) {
    importFile(file("k.txt", "a\r\n"), 1);
    bool first = true;
    struct Case {
        fake::Fault fault;
        QString cookie;
        QString mark;
        QString reasonPart;
    };
    for (const Case& c :
         {Case{fake::Fault::None, "BDUSS=wrong", "cookie无效", "not login"},
          Case{fake::Fault::RateLimited, "BDUSS=corvanta-demo", "请求受限", "10001"},
          Case{fake::Fault::ServerError, "BDUSS=corvanta-demo", "失败", "500"}}) {
        service.setFault(c.fault);
        type("cookieEdit", c.cookie);
        first ? query() : requery();
        first = false;
        closeMessageBoxes();
        for (int column = 2; column <= 4; ++column)
            EXPECT_EQ(cell(0, column), c.mark);
        const QString tip =
            window->model().data(window->model().index(0, 2), Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.contains(c.reasonPart)) << tip.toStdString();
        EXPECT_EQ(window->windowTitle(), "Corvanta - 查询完成：成功 0，失败 1（" + c.mark + " 1）");
    }
    // The service wants the browser's own request: the tooltip says what to paste where, and
    // a message box says it at once.
    service.setFault(fake::Fault::None);
    service.setRequiredHeader("Cipher-Text", "abc");
    type("cookieEdit", "BDUSS=corvanta-demo");
    requery();
    EXPECT_EQ(cell(0, 2), "失败");
    const QString tip =
        window->model().data(window->model().index(0, 2), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("cookie框")) << tip.toStdString();
    const QString message = nextMessage();
    EXPECT_TRUE(message.contains("10018") && message.contains("复制为 cURL"))
        << message.toStdString();

    service.setRequiredHeader("", "");
    requery();
    EXPECT_TRUE(
        window->model().data(window->model().index(0, 2), Qt::ToolTipRole).toString().isEmpty());
}

// The keywords of the requests the service saw, one entry per keyword asked: the plain
// form's word, or each name of the list form's [[{"name":"r1","wordType":1}],...].
std::multiset<QString> askedKeywords(const FakeIndexService& service) {
    std::multiset<QString> asked;
    for (const auto& request : service.requests()) {
        const auto start = request.requestLine.find("word=") + 5;
        const auto end = request.requestLine.find('&', start);
        const QString word = QUrl::fromPercentEncoding(
            QByteArray::fromStdString(request.requestLine.substr(start, end - start)));
        if (!word.startsWith("[[")) {
            asked.insert(word);
            continue;
        }
        for (const QString& part : word.split("\"name\":\"").mid(1))
            asked.insert(part.left(part.indexOf('"')));
    }
    return asked;
}

TEST_F(MainWindowTest, TheListsContextMenuAsksAgainOnlyForFailedRows) {
    std::string keywords;
    for (int i = 0; i < 30; ++i)
        keywords += "r" + std::to_string(i) + "\r\n";
    importFile(file("k.txt", keywords), 30);
    type("cookieEdit", "BDUSS=corvanta-demo");
    fake::AccountRules rules;
    rules.transientShare = 0.3;
    service.setAccountRules(rules);
    query();
    std::set<QString> failed;
    for (int row = 0; row < 30; ++row)
        if (cell(row, 2) == "失败")
            failed.insert(cell(row, 1));
    ASSERT_FALSE(failed.empty());

    auto* list = control<QTableView>("keywordList");
    EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);
    auto* requery = window->findChild<QAction*>("requeryAction");
    ASSERT_NE(requery, nullptr);
    EXPECT_EQ(requery->text(), "重新查询失败的行");
    service.clearRequests();
    requery->trigger();
    ASSERT_TRUE(waitForEvents([&] { return window->engine().progress().finished(); }));
    window->refresh();
    // Only the failed rows were asked again (each request's word list fails only its first
    // time, and the failed rows make up the same groups again).
    const std::multiset<QString> asked = askedKeywords(service);
    EXPECT_EQ(std::set<QString>(asked.begin(), asked.end()), failed);
    for (int row = 0; row < 30; ++row)
        EXPECT_NE(cell(row, 2), "失败") << row;
}

// The cookie box as it is when each request goes out: a cookie changed during a run goes
// with the later requests; once the service refuses it nothing more is sent, the rows left are
// not queried, and a message box says what to do.
TEST_F(MainWindowTest, AChangedCookieGoesWithLaterRequestsAndItsRefusalEndsTheRun) {
    std::string keywords;
    for (int i = 0; i < 30; ++i)
        keywords += "c" + std::to_string(i) + "\r\n";
    importFile(file("k.txt", keywords), 30);
    type("threadCountEdit", "1");
    type("cookieEdit", "BDUSS=corvanta-demo");
    service.setLatencyMs(100);
    click("queryButton");
    ASSERT_TRUE(waitForEvents([&] { return service.requests().size() >= 1; }));
    type("cookieEdit", "BDUSS=expired");
    const QString message = nextMessage();
    EXPECT_TRUE(message.contains("cookie无效") && message.contains("重新登录"))
        << message.toStdString();
    ASSERT_TRUE(waitForEvents([&] { return window->engine().progress().finished(); }));
    window->refresh();
    EXPECT_NE(cell(0, 2), "cookie无效");
    int refused = 0, notQueried = 0;
    for (int row = 0; row < 30; ++row) {
        refused += cell(row, 2) == "cookie无效";
        notQueried += cell(row, 2) == "未查询";
    }
    EXPECT_EQ(refused, 5) << "one request of five keywords was refused";
    EXPECT_GT(notQueried, 0);
    EXPECT_EQ(cell(29, 2), "未查询");
    // One request went out with the refused cookie, none after it.
    int sentRefused = 0;
    for (const auto& request : service.requests())
        for (const auto& line : request.headerLines)
            sentRefused += line.find("BDUSS=expired") != std::string::npos;
    EXPECT_EQ(sentRefused, 1);
}

// One cookie that the service blocks after five requests, and blocks for good: at most the
// requests already in flight follow the block, the rest is not queried, and a message box
// says so at once.
TEST_F(MainWindowTest, ABlockedAccountSendsNothingMore) {
    std::string keywords;
    for (int i = 0; i < 200; ++i)
        keywords += "b" + std::to_string(i) + "\r\n";
    importFile(file("k.txt", keywords), 200);
    type("threadCountEdit", "4");
    type("cookieEdit", "BDUSS=corvanta-demo");
    fake::AccountRules rules;
    rules.blockAfter = 5;
    rules.blocksLast = true;
    service.setAccountRules(rules);
    click("queryButton");
    const QString message = nextMessage();
    EXPECT_TRUE(message.contains("请求受限") && message.contains("减少线程数"))
        << message.toStdString();
    ASSERT_TRUE(waitForEvents([&] { return window->engine().progress().finished(); }));
    window->refresh();
    const int sent = static_cast<int>(service.requests().size());
    EXPECT_LE(sent - 6, 4) << "requests after the first block";
    int values = 0, blocked = 0, notQueried = 0;
    for (int row = 0; row < 200; ++row) {
        const QString value = cell(row, 2);
        blocked += value == "请求受限";
        notQueried += value == "未查询";
        values += value != "请求受限" && value != "未查询";
    }
    EXPECT_EQ(values, 25);
    EXPECT_EQ(blocked, 5 * service.blockedAnswers());
    EXPECT_EQ(notQueried, 200 - values - blocked);
    EXPECT_TRUE(window->windowTitle().contains("未查询")) << window->windowTitle().toStdString();
}

// A request copied from the browser goes into the cookie box: the window shows what it took,
// never the values, and sends the cookie and the headers with every request and the test.
TEST_F(MainWindowTest, APastedRequestGivesTheCookieAndTheHeaders) {
    service.setRequiredHeader("Cipher-Text", "c1pher");
    importFile(file("k.txt", "a\r\nb\r\n"), 2);
    const QString pasted = "curl 'https://index.baidu.com/api/SearchApi/index?area=0' \\\n"
                           "  -H 'Accept: application/json' \\\n"
                           "  -H 'Cipher-Text: c1pher' \\\n"
                           "  -H 'Connection: keep-alive' \\\n"
                           "  -b 'BAIDUID=x:FG=1; BDUSS=corvanta-demo' \\\n"
                           "  --compressed";
    control<QLineEdit>("cookieEdit")->setText(pasted);
    auto* summary = control<QLabel>("cookieSummaryLabel");
    EXPECT_EQ(summary->text(), "BDUSS=… + 2 个请求头");
    EXPECT_FALSE(summary->text().contains("c1pher"));
    query();
    EXPECT_EQ(window->windowTitle(), "Corvanta - 查询完成：成功 2，失败 0");
    for (const auto& request : service.requests()) {
        int connection = 0;
        for (const auto& line : request.headerLines)
            connection += QString::fromStdString(line).startsWith("Connection: keep-alive");
        EXPECT_LE(connection, 1);
    }
    click("testButton");
    EXPECT_EQ(nextMessage(), "验证成功，可以使用该cookie进行查询");

    // An empty box is asked for before anything is sent.
    service.clearRequests();
    control<QLineEdit>("cookieEdit")->clear();
    EXPECT_TRUE(summary->text().isEmpty());
    click("testButton");
    EXPECT_TRUE(nextMessage().startsWith("请先在cookie框里粘贴cookie"));
    EXPECT_TRUE(service.requests().empty());
    // A copied request without its cookie is named as such.
    control<QLineEdit>("cookieEdit")->setText("curl 'https://index.baidu.com/' -H 'Accept: */*'");
    EXPECT_TRUE(summary->text().contains("没有cookie")) << summary->text().toStdString();
}

TEST_F(MainWindowTest, CookieTestHasThreeOutcomes) {
    type("cookieEdit", "BDUSS=corvanta-demo");
    click("testButton");
    EXPECT_EQ(nextMessage(), "验证成功，可以使用该cookie进行查询");

    type("cookieEdit", "BDUSS=wrong");
    click("testButton");
    EXPECT_EQ(nextMessage(), "当前cookie无效，请更换！");

    // The answer is read as JSON, its status by value however it is laid out.
    const std::string body = "{ \"status\" : 10000, \"message\" : \"not login\" }";
    service.queueRawAnswer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body);
    click("testButton");
    EXPECT_EQ(nextMessage(), "当前cookie无效，请更换！");

    service.setFault(fake::Fault::ServerError);
    click("testButton");
    const QString failed = nextMessage();
    EXPECT_TRUE(failed.startsWith("无法验证cookie：")) << failed.toStdString();
    EXPECT_TRUE(failed.contains("500")) << failed.toStdString();
}

// A message is modal to its window alone, never to the whole program; once answered the
// window takes input again.
TEST_F(MainWindowTest, AMessageBoxHoldsOnlyItsWindowUntilAnswered) {
    service.setFault(fake::Fault::ServerError);
    click("testButton");
    ASSERT_TRUE(waitForEvents([] { return !openMessageBoxes().isEmpty(); }));
    EXPECT_EQ(openMessageBoxes().front()->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(nextMessage().isEmpty());
    importFile(file("k.txt", "a\r\n"), 1);
}

TEST_F(MainWindowTest, ExportWritesTheChosenFileAndSaysWhyItCouldNot) {
    importFile(file("k.txt", "a\r\nb\r\n"), 2);
    type("cookieEdit", "BDUSS=corvanta-demo");
    query();

    const QString path = QString::fromStdString((folder / "out").string());
    setNextFileDialogAnswer(path); // no extension: the selected type's (.txt) is added
    click("exportButton");
    const auto a = FakeIndexService::expectedAverages("a", 7);
    const auto b = FakeIndexService::expectedAverages("b", 7);
    EXPECT_EQ(read(path + ".txt"), "a|" + std::to_string(a.pc) + "|" + std::to_string(a.wise) +
                                       "|" + std::to_string(a.all) + "|\r\nb|" +
                                       std::to_string(b.pc) + "|" + std::to_string(b.wise) + "|" +
                                       std::to_string(b.all) + "|\r\n");
    const FileDialogSettings& settings = window->fileDialog();
    EXPECT_EQ(settings.kind, FileDialogKind::Save);
    EXPECT_TRUE(settings.filter.startsWith("文本文档(*.txt)|*.txt|"));
    EXPECT_TRUE(control<QPushButton>("exportButton")->isEnabled());
    // The export says where it wrote.
    EXPECT_EQ(nextMessage(), "已导出2行到 " + path + ".txt");

    // A failure says its real cause in Chinese.
    const QString missing = QString::fromStdString((folder / "missing").string());
    const std::pair<QString, QString> failures[] = {
        {missing + "/out.xlsx", "导出失败：文件夹“" + missing + "”不存在。"},
        {"/proc/out.txt", "导出失败：文件夹“/proc”中不能新建文件。"},
        {QString::fromStdString(folder.string()) + "/out.doc",
         "导出失败：“out.doc”不是能导出的文件类型，请用.txt、.csv、.xls或.xlsx结尾的文件名。"},
    };
    for (const auto& [target, message] : failures) {
        setNextFileDialogAnswer(target);
        click("exportButton");
        EXPECT_EQ(nextMessage(), message);
    }
    EXPECT_FALSE(fs::exists(folder / "missing"));
    fs::create_directories(folder / "taken.csv");
    setNextFileDialogAnswer(QString::fromStdString((folder / "taken.csv").string()));
    click("exportButton");
    EXPECT_EQ(nextMessage(),
              QString::fromStdString("导出失败：“" + (folder / "taken.csv").string() +
                                     "”是文件夹，不是文件。"));
}

// A workbook records the conditions its figures were fetched under, when every row shares
// them: the period of the run (not the one chosen since), nothing once the settings changed.
TEST_F(MainWindowTest, AnExportedWorkbookRecordsTheConditionsOfItsFigures) {
    importFile(file("k.txt", "a\r\nb\r\n"), 2);
    type("cookieEdit", "BDUSS=corvanta-demo");
    const auto exported = [&](const std::string& name) {
        const QString path = QString::fromStdString((folder / name).string());
        setNextFileDialogAnswer(path);
        click("exportButton");
        EXPECT_EQ(nextMessage(),
                  "已导出" + QString::number(window->table()->rowCount()) + "行到 " + path);
        Error error;
        const auto list = loadList(path.toStdString(), error);
        EXPECT_TRUE(list) << error;
        return list ? list->conditions : std::nullopt;
    };
    query();
    control<QComboBox>("periodCombo")->setCurrentIndex(1); // 30 days, not asked yet
    EXPECT_EQ(exported("seven.xlsx"), QueryConditions{});
    query(); // every row again, for 30 days
    QueryConditions thirty;
    thirty.days = 30;
    EXPECT_EQ(exported("thirty.xls"), thirty);

    AdvancedSettings settings = window->advancedSettings();
    settings.area = 911;
    ASSERT_TRUE(window->setAdvancedSettings(settings));
    EXPECT_EQ(exported("mixed.xlsx"), std::nullopt); // the figures are the whole country's
    query();
    thirty.area = 911;
    EXPECT_EQ(exported("area.xlsx"), thirty);
}

TEST_F(MainWindowTest, TheExportDialogOffersTheDateAndOurFileTypes) {
    ModalDialogDriver driver(
        "export dialog",
        [](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(dialog->nameFilters(),
                      QStringList({"文本文档 (*.txt)", "逗号分隔符 (*.csv)",
                                   "Excel 97-2003 工作簿 (*.xls)", "Excel 工作簿 (*.xlsx)",
                                   "JSON Lines (*.jsonl)", "所有文件 (*.*)"}));
            EXPECT_EQ(dialog->selectedNameFilter(), "文本文档 (*.txt)");
            const QString offered = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            EXPECT_TRUE(QRegularExpression("^[0-9]{14}Corvanta指数查询").match(offered).hasMatch())
                << offered.toStdString();
            dialog->reject();
        },
        isFileDialog);
    click("exportButton");
    EXPECT_TRUE(openMessageBoxes().isEmpty());
}

// Keyword lists kept in spreadsheets import through the dialog: its first type takes them
// all; a workbook gives its keyword column, the program's own list its figures.
TEST_F(MainWindowTest, TheImportDialogTakesKeywordListsFromSpreadsheets) {
    ResultsTable source;
    source.appendKeywords({"甲", "12306"});
    const std::string workbook = (folder / "list.xlsx").string();
    ASSERT_TRUE(exportTable(source, workbook, "序号|关键词").ok);
    ModalDialogDriver driver(
        "import dialog",
        [&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
            EXPECT_EQ(dialog->nameFilters(),
                      QStringList({"关键词列表 (*.txt *.csv *.xlsx *.xls)", "文本文档 (*.txt)",
                                   "逗号分隔符 (*.csv)", "Excel 工作簿 (*.xlsx)",
                                   "Excel 97-2003 工作簿 (*.xls)", "所有文件 (*.*)"}));
            EXPECT_EQ(dialog->selectedNameFilter(), "关键词列表 (*.txt *.csv *.xlsx *.xls)");
            EXPECT_LE(dialog->frameGeometry().height(),
                      dialog->screen()->availableGeometry().height());
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setFocus();
            QTest::keyClicks(name, QString::fromStdString(workbook));
            QTest::keyClick(name, Qt::Key_Return);
        },
        isFileDialog);
    click("importButton");
    ASSERT_TRUE(waitForEvents([&] { return window->model().rowCount() == 2; }))
        << window->model().rowCount();
    EXPECT_EQ(cell(0, KeywordColumn), "甲");
    EXPECT_EQ(cell(1, KeywordColumn), "12306");

    QueryOutcome ok;
    ok.status = QueryStatus::Ok;
    ok.pc = "1419";
    ok.mobile = "6884";
    ok.overall = "8303";
    source.setOutcome(0, ok);
    const std::string own = (folder / "own.txt").string();
    ASSERT_TRUE(exportTable(source, own, "关键词|PC指数|移动指数|总指数").ok);
    importFile(QString::fromStdString(own), 4);
    EXPECT_EQ(cell(2, KeywordColumn), "甲");
    EXPECT_EQ(cell(2, OverallColumn), "8303");
    EXPECT_EQ(cell(3, OverallColumn), "");
}

// A message belongs to the window: it stays in front of it (its transient parent), is modal
// to it alone and opens centred on it.
TEST_F(MainWindowTest, MessageBoxesBelongToTheWindow) {
    window->move(40, 30);
    setNextFileDialogAnswer(file("bad.txt", "a\x03\r\n"));
    click("importButton");
    ASSERT_TRUE(waitForEvents([] { return !openMessageBoxes().isEmpty(); }));
    QMessageBox* box = openMessageBoxes().front();
    EXPECT_EQ(box->parentWidget(), window.get());
    ASSERT_NE(box->windowHandle(), nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), window->windowHandle());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    const QPoint offset = box->frameGeometry().center() - window->frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 40) << offset.x() << "," << offset.y();
    EXPECT_TRUE(nextMessage().startsWith("导入失败："));
}

// At a large scaling the advanced settings are taller than the screen: the dialog keeps to
// the screen's free area, its settings scroll and 确定 and 取消 stay in sight.
// 高级设置's proxy carries the runs and the cookie test: the service's own address is
// unreachable but through it. A proxy that cannot be used is refused without its password.
TEST_F(MainWindowTest, TheProxyOfTheAdvancedSettingsCarriesTheRunsAndTheCookieTest) {
    FakeIndexService proxy;
    ASSERT_TRUE(proxy.start()) << proxy.lastError();
    proxy.setProxyCredentials("corvanta", "s3cret-pw");
    const std::string port = proxy.baseUrl().substr(proxy.baseUrl().rfind(':') + 1);
    window->close();
    window = std::make_unique<MainWindow>("http://127.0.0.1:1"); // nothing listens there
    window->show();
    AdvancedSettings advanced = unpacedSettings();
    advanced.proxy = QString::fromStdString("http://corvanta:s3cret-pw@127.0.0.1:" + port);
    ASSERT_TRUE(window->setAdvancedSettings(advanced));

    importFile(file("k.txt", "alpha\nbeta\ngamma\n"), 3);
    type("cookieEdit", "BDUSS=corvanta-demo");
    query();
    for (int row = 0; row < 3; ++row) {
        const auto expected = FakeIndexService::expectedAverages(cell(row, 1).toStdString(), 7);
        EXPECT_EQ(cell(row, 2).toStdString(), std::to_string(expected.pc)) << row;
    }
    EXPECT_FALSE(proxy.requests().empty());
    proxy.clearRequests();
    click("testButton");
    EXPECT_EQ(nextMessage(), "验证成功，可以使用该cookie进行查询");
    EXPECT_EQ(proxy.requests().size(), 1u);

    advanced.proxy = QString::fromStdString("ftp://corvanta:s3cret-pw@127.0.0.1:" + port);
    const QString problem = advancedSettingsProblem(advanced);
    EXPECT_TRUE(problem.startsWith("代理地址")) << problem.toStdString();
    EXPECT_FALSE(problem.contains("s3cret-pw")) << problem.toStdString();
}

TEST_F(MainWindowTest, TheAdvancedSettingsFitTheScreenAtLargeScaling) {
    const QFont usual = QApplication::font();
    QFont large = usual;
    if (usual.pointSizeF() > 0)
        large.setPointSizeF(usual.pointSizeF() * 4);
    else
        large.setPixelSize(usual.pixelSize() * 4);
    QApplication::setFont(large);
    {
        SettingsDialog dialog(AdvancedSettings{});
        dialog.show();
        const QRect area = dialog.screen()->availableGeometry();
        auto* page = dialog.findChild<QWidget*>("settingsPage");
        ASSERT_NE(page, nullptr);
        EXPECT_GT(page->sizeHint().height(), area.height()) << "the page must not fit as it is";
        EXPECT_LE(dialog.frameGeometry().height(), area.height());
        EXPECT_LE(dialog.frameGeometry().width(), area.width());
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        const QRect shown = QRect(buttons->mapTo(&dialog, QPoint(0, 0)), buttons->size());
        EXPECT_TRUE(dialog.rect().contains(shown));
        // Every setting can still be reached: the page scrolls.
        EXPECT_GT(dialog.findChild<QScrollArea*>("settingsScroll")->verticalScrollBar()->maximum(),
                  0);
    }
    QApplication::setFont(usual);
}

// The keyboard reaches the window's work: Enter in the cookie box starts a query, the
// window's keys import, query and export, Enter presses a focused button.
TEST_F(MainWindowTest, TheKeyboardImportsQueriesAndExports) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(control<QLineEdit>("cookieEdit")->placeholderText(),
              "粘贴cookie，或在浏览器开发者工具中复制的请求（cURL）");

    setNextFileDialogAnswer(file("k.txt", "a\r\nb\r\n"));
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(waitForEvents([&] { return window->model().rowCount() == 2; }));

    auto* cookie = control<QLineEdit>("cookieEdit");
    cookie->setFocus();
    QTest::keyClicks(cookie, "BDUSS=corvanta-demo");
    QTest::keyClick(cookie, Qt::Key_Return);
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return window->engine().progress().finished() && cell(1, OverallColumn) != "";
    }));
    const auto b = FakeIndexService::expectedAverages("b", 7);
    EXPECT_EQ(cell(1, OverallColumn).toStdString(), std::to_string(b.all));

    // F5 and Ctrl+Enter query too: a new row is asked.
    setNextFileDialogAnswer(file("more.txt", "c\r\n"));
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(waitForEvents([&] { return window->model().rowCount() == 3; }));
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return window->engine().progress().finished() && cell(2, OverallColumn) != "";
    }));

    const QString saved = QString::fromStdString((folder / "saved.txt").string());
    setNextFileDialogAnswer(saved);
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(nextMessage().startsWith("已导出3行"));
    EXPECT_TRUE(fs::exists(saved.toStdString()));

    // Enter on the focused 导出 button presses it.
    const QString pressed = QString::fromStdString((folder / "pressed.txt").string());
    setNextFileDialogAnswer(pressed);
    control<QPushButton>("exportButton")->setFocus();
    QTest::keyClick(control<QPushButton>("exportButton"), Qt::Key_Return);
    EXPECT_TRUE(nextMessage().startsWith("已导出3行"));
    EXPECT_EQ(read(pressed), read(saved));
}

// Maximised, the figure columns take the extra width between them.
TEST_F(MainWindowTest, AWiderWindowWidensTheFigureColumns) {
    auto* list = control<QTableView>("keywordList");
    const int usual = list->columnWidth(PcColumn);
    window->resize(window->width() + 300, window->height());
    for (int column = PcColumn; column <= OverallColumn; ++column)
        EXPECT_EQ(list->columnWidth(column), usual + 100) << column;
    EXPECT_EQ(list->columnWidth(KeywordColumn), 150);
}

// The help and the version are printed on a machine without a display, where the window
// itself cannot open.
TEST(WindowCommandLine, HelpAndVersionNeedNoDisplay) {
    // A file dialog of an earlier test may have made a folder since removed the current one.
    fs::current_path(fs::temp_directory_path());
    for (const char* option : {"--help", "--version"}) {
        const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY "
                                                "QT_QPA_PLATFORM=xcb \"") +
                                    CORVANTA_APP_PATH + "\" " + option + " 2>&1";
        std::FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr) << command;
        std::string printed;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            printed.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << option << "\n" << printed;
        EXPECT_NE(printed.find(std::string(option) == "--help" ? "--endpoint" : "Corvanta"),
                  std::string::npos)
            << printed;
    }
}

TEST_F(MainWindowTest, TheBannerOpensTheHomePageWhenTheButtonGoesDown) {
    QString opened;
    MainWindow::setBrowserOpener([&](const QString& address) { opened = address; });
    QTest::mousePress(control<QLabel>("bannerLabel"), Qt::LeftButton);
    EXPECT_EQ(opened, MainWindow::kHomePage);
    MainWindow::setBrowserOpener([](const QString&) {});
}

TEST_F(MainWindowTest, ClosingDuringALongRunEndsAtOnce) {
    std::string keywords;
    for (int i = 0; i < 500; ++i)
        keywords += "s" + std::to_string(i) + "\r\n";
    importFile(file("k.txt", keywords), 500);
    fake::FaultConfig stall;
    stall.fault = fake::Fault::StallBeforeHeaders;
    service.setFault(stall);
    click("queryButton");
    ASSERT_TRUE(waitForEvents([&] { return service.requests().size() >= 15; }));
    bool closed = false;
    QObject::connect(window.get(), &MainWindow::closed, [&] { closed = true; });
    // The window asks first: "no" keeps it open and the run going.
    MainWindow::setNextCloseAnswer(false);
    window->close();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->engine().running());
    QElapsedTimer timer;
    timer.start();
    MainWindow::setNextCloseAnswer(true);
    window->close();
    EXPECT_TRUE(closed);
    // A hang guard, not a timing: stalled requests would otherwise wait 30 s each.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(window->engine().progress().posted, 500);
}

std::string numberedKeywords(const std::string& prefix, int count) {
    std::string keywords;
    for (int i = 0; i < count; ++i)
        keywords += prefix + std::to_string(i) + "\r\n";
    return keywords;
}

TEST_F(MainWindowTest, StopEndsTheRunKeepsItsResultsAndTheNextPressAsksTheRest) {
    importFile(file("k.txt", numberedKeywords("s", 200)), 200);
    type("cookieEdit", "BDUSS=corvanta-demo");
    type("threadCountEdit", "4");
    service.setLatencyMs(40);
    auto* button = control<QPushButton>("queryButton");
    click("queryButton");
    EXPECT_EQ(button->text(), "停止");
    ASSERT_TRUE(waitForEvents([&] { return service.requests().size() >= 12; }));
    click("queryButton");
    // The answers already on their way are awaited, then the button is 查询 again.
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return button->text() == "查询";
    }));
    EXPECT_FALSE(window->engine().running());
    const std::size_t sent = service.requests().size();
    QTest::qWait(200);
    EXPECT_EQ(service.requests().size(), sent); // nothing more is sent

    std::set<QString> stopped;
    for (int row = 0; row < 200; ++row) {
        if (cell(row, 2) == "未查询") {
            stopped.insert(cell(row, 1));
        } else {
            const auto expected = FakeIndexService::expectedAverages(cell(row, 1).toStdString(), 7);
            EXPECT_EQ(cell(row, 2).toStdString(), std::to_string(expected.pc)) << row;
        }
    }
    EXPECT_GT(stopped.size(), 0u);
    // Every request sent has its answers kept (a request carries several keywords).
    EXPECT_EQ(stopped.size(), 200u - askedKeywords(service).size());
    // The status line says the run was stopped and how many rows it left; the caption
    // counts them apart from failures; the account summary stays beside the status, whose
    // text ends before the summary (the whole of it in its tooltip).
    const int answered = 200 - static_cast<int>(stopped.size());
    auto* status = control<QLabel>("statusLabel");
    EXPECT_TRUE(status->toolTip().startsWith(
        QString("已停止：完成 %1，未查询 %2，用时").arg(answered).arg(stopped.size())))
        << status->toolTip().toStdString();
    EXPECT_EQ(window->windowTitle(), QString("Corvanta - 查询完成：成功 %1，失败 0（未查询 %2）")
                                         .arg(answered)
                                         .arg(stopped.size()));
    auto* summary = control<QLabel>("cookieSummaryLabel");
    EXPECT_TRUE(summary->isVisible());
    EXPECT_EQ(summary->text(), "BDUSS=…");
    EXPECT_LE(status->geometry().right(), summary->geometry().left());
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->width());

    // 查询 again asks the stopped rows only.
    service.setLatencyMs(0);
    service.clearRequests();
    query();
    const std::multiset<QString> asked = askedKeywords(service);
    EXPECT_EQ(std::set<QString>(asked.begin(), asked.end()), stopped);
    EXPECT_EQ(asked.size(), stopped.size());
    EXPECT_EQ(window->windowTitle(), "Corvanta - 查询完成：成功 200，失败 0");
}

// 停止 while the service is slow: nothing more is sent, the button says 正在停止 and takes no
// press while the answers already on their way come in, and those answers are kept.
TEST_F(MainWindowTest, StopWaitsForTheAnswersOnTheirWayWithoutHoldingTheWindow) {
    importFile(file("k.txt", numberedKeywords("w", 30)), 30);
    type("cookieEdit", "BDUSS=corvanta-demo");
    type("threadCountEdit", "3");
    service.setLatencyMs(1500);
    auto* button = control<QPushButton>("queryButton");
    click("queryButton");
    ASSERT_TRUE(waitForEvents([&] { return service.requests().size() >= 1; }));
    click("queryButton");
    // The window is not held while the stop waits: the click returned at once.
    window->refresh();
    EXPECT_EQ(button->text(), "正在停止");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(control<QLabel>("statusLabel")->toolTip().startsWith("正在停止"))
        << control<QLabel>("statusLabel")->toolTip().toStdString();
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return button->text() == "查询";
    }));
    EXPECT_TRUE(button->isEnabled());
    const std::size_t sent = service.requests().size();
    EXPECT_GE(sent, 1u);
    EXPECT_LE(sent, 3u); // one request a thread, nothing after the press
    int kept = 0;
    for (int row = 0; row < 30; ++row)
        if (cell(row, 2) != "未查询")
            ++kept;
    EXPECT_GE(kept, static_cast<int>(sent));
    EXPECT_EQ(kept, static_cast<int>(askedKeywords(service).size()));
    QTest::qWait(200);
    EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(MainWindowTest, ARequeryDuringARunNeverSendsARowTwice) {
    importFile(file("k.txt", numberedKeywords("d", 120)), 120);
    type("cookieEdit", "BDUSS=corvanta-demo");
    type("threadCountEdit", "3");
    service.setLatencyMs(20);
    click("queryButton");
    ASSERT_TRUE(waitForEvents([&] { return service.requests().size() >= 5; }));
    window->findChild<QAction*>("requeryAction")->trigger(); // takes no posted row
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return !window->engine().running();
    }));
    window->refresh();
    const std::multiset<QString> asked = askedKeywords(service);
    EXPECT_EQ(asked.size(), 120u);
    EXPECT_EQ(std::set<QString>(asked.begin(), asked.end()).size(), 120u);
    EXPECT_EQ(window->windowTitle(), "Corvanta - 查询完成：成功 120，失败 0");
}

TEST_F(MainWindowTest, TheThreadCountIsReadAtEveryRunAndABadOneIsSaid) {
    importFile(file("k.txt", numberedKeywords("t", 6)), 6);
    type("cookieEdit", "BDUSS=corvanta-demo");
    for (const char* bad : {"abc", "0", "-3", "500"}) {
        SCOPED_TRACE(bad);
        type("threadCountEdit", bad);
        click("queryButton");
        const QString message = nextMessage();
        EXPECT_TRUE(message.contains(QString("“") + bad + "”")) << message.toStdString();
        EXPECT_TRUE(message.contains("1到100")) << message.toStdString();
        EXPECT_EQ(control<QPushButton>("queryButton")->text(), "查询");
    }
    EXPECT_TRUE(service.requests().empty());
    const std::pair<const char*, int> counts[] = {{"2", 2}, {"5", 5}};
    int period = 0;
    for (const auto& [text, workers] : counts) {
        type("threadCountEdit", text);
        control<QComboBox>("periodCombo")->setCurrentIndex(period++); // every row again
        query();
        EXPECT_EQ(window->engine().maxWorkers(), workers);
    }
}

// A table's rows with the given overall figures (or marks), in this order.
void fillOverall(ResultsTable& table, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int row = static_cast<int>(i);
        QueryOutcome outcome;
        if (cells[i].empty())
            continue;
        if (cells[i] == "失败" || cells[i] == "未收录") {
            outcome = failedOutcome(
                cells[i] == "失败" ? QueryStatus::Failed : QueryStatus::NotIndexed, "test");
        } else {
            outcome.status = QueryStatus::Ok;
            outcome.pc = outcome.mobile = outcome.overall = cells[i];
        }
        table.setOutcome(row, outcome);
    }
}

TEST_F(MainWindowTest, AClickOnATitleSortsFiguresAsNumbersWithMarksAfter) {
    importFile(file("k.txt", "e\r\nb\r\nd\r\na\r\nc\r\nf\r\n"), 6);
    fillOverall(*window->table(), {"100", "失败", "9", "1000", "", "未收录"});
    window->refresh();
    auto* list = control<QTableView>("keywordList");
    QHeaderView* header = list->horizontalHeader();
    const auto clickTitle = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, 5));
        window->refresh();
    };
    const auto column = [&](int c) {
        QStringList cells;
        for (int row = 0; row < window->model().rowCount(); ++row)
            cells << cell(row, c);
        return cells;
    };
    struct Step {
        int column;
        QStringList keywords;
    };
    const Step steps[] = {
        {OverallColumn, {"d", "e", "a", "b", "f", "c"}}, // 9 100 1000, then 失败 未收录, empty
        {OverallColumn, {"a", "e", "d", "f", "b", "c"}}, // 1000 100 9, marks still after
        {KeywordColumn, {"a", "b", "c", "d", "e", "f"}},
        {NumberColumn, {"e", "b", "d", "a", "c", "f"}},
    };
    for (const Step& step : steps) {
        clickTitle(step.column);
        EXPECT_EQ(column(KeywordColumn), step.keywords) << step.column;
    }

    // A sorted list stays sorted as outcomes arrive; the selection follows its rows.
    clickTitle(OverallColumn);
    list->selectRow(0); // "d", 9
    QueryOutcome outcome;
    outcome.status = QueryStatus::Ok;
    outcome.pc = outcome.mobile = outcome.overall = "50";
    window->table()->setOutcome(4, outcome); // "c" gets 50
    window->refresh();
    EXPECT_EQ(column(KeywordColumn), QStringList({"d", "c", "e", "a", "b", "f"}));
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), 0);
}

// A sorted list placed again after each round of changes (figures up and down, marks, rows
// appended, rows changed to the same figure) shows the same order as sorting it afresh.
TEST_F(MainWindowTest, ASortedListStaysInTheOrderOfAFreshSortAsRowsChange) {
    std::string keywords;
    for (int i = 0; i < 300; ++i)
        keywords += "k" + std::to_string(i) + "\r\n";
    importFile(file("k.txt", keywords), 300);
    ResultsTable& table = *window->table();
    std::mt19937 random(7);
    const auto randomCell = [&]() -> std::string {
        const int pick = static_cast<int>(random() % 10);
        if (pick == 0)
            return "失败";
        if (pick == 1)
            return "未收录";
        return std::to_string(random() % 40); // few values: many ties
    };
    // The order a fresh sort gives: figures by value, marks after them by text, empty
    // cells last; equal cells in the table's order.
    const auto freshOrder = [&](bool ascending) {
        struct Key {
            int kind;
            long number;
            std::string text;
        };
        std::vector<Key> keys;
        for (int row = 0; row < table.rowCount(); ++row) {
            const std::string text = table.cellText(row, OverallColumn);
            if (text.empty())
                keys.push_back({2, 0, ""});
            else if (std::isdigit(static_cast<unsigned char>(text[0])))
                keys.push_back({0, std::stol(text), ""});
            else
                keys.push_back({1, 0, text});
        }
        std::vector<int> rows(keys.size());
        std::iota(rows.begin(), rows.end(), 0);
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            const Key& x = keys[static_cast<std::size_t>(a)];
            const Key& y = keys[static_cast<std::size_t>(b)];
            if (x.kind != y.kind)
                return x.kind < y.kind;
            if (x.kind == 0)
                return ascending ? x.number < y.number : y.number < x.number;
            return ascending ? x.text < y.text : y.text < x.text;
        });
        return rows;
    };
    const auto shownOrder = [&] {
        std::vector<int> rows;
        for (int row = 0; row < window->model().rowCount(); ++row)
            rows.push_back(window->model().tableRow(row));
        return rows;
    };
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        window->model().sort(OverallColumn, order);
        for (int round = 0; round < 40; ++round) {
            const int changes = round % 5 == 0 ? 150 : 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < changes; ++i) {
                const int row =
                    static_cast<int>(random() % static_cast<unsigned>(table.rowCount()));
                QueryOutcome outcome;
                const std::string cell =
                    i % 7 == 0 ? table.cellText(row, OverallColumn) : randomCell();
                if (cell == "失败" || cell == "未收录") {
                    outcome = failedOutcome(
                        cell == "失败" ? QueryStatus::Failed : QueryStatus::NotIndexed, "test");
                } else if (!cell.empty()) {
                    outcome.status = QueryStatus::Ok;
                    outcome.pc = outcome.mobile = outcome.overall = cell;
                } else {
                    continue;
                }
                table.setOutcome(row, outcome);
            }
            if (round % 8 == 3)
                table.appendKeywords({"new" + std::to_string(round), "new-b"});
            window->refresh();
            ASSERT_EQ(shownOrder(), freshOrder(order == Qt::AscendingOrder))
                << "round " << round << (order == Qt::AscendingOrder ? " ascending" : "");
        }
    }
}

TEST_F(MainWindowTest, CopyGivesTheSelectedRowsAsTabSeparatedTextWithTitles) {
    importFile(file("k.txt", "a\r\nb\r\nc\r\n"), 3);
    fillOverall(*window->table(), {"3", "失败", "1"});
    window->refresh();
    auto* list = control<QTableView>("keywordList");
    QApplication::setActiveWindow(window.get());
    list->setFocus();
    const QString titles = "序号\t关键词\tPC指数\t移动指数\t总指数\n";
    struct Case {
        std::vector<int> rows; // empty: Ctrl+A
        QString text;
    };
    const Case cases[] = {
        {{2, 0}, titles + "1\ta\t3\t3\t3\n3\tc\t1\t1\t1\n"},
        {{}, titles + "1\ta\t3\t3\t3\n2\tb\t失败\t失败\t失败\n3\tc\t1\t1\t1\n"},
    };
    for (const Case& c : cases) {
        list->clearSelection();
        if (c.rows.empty()) {
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        } else {
            for (int row : c.rows)
                list->selectionModel()->select(list->model()->index(row, 0),
                                               QItemSelectionModel::Select |
                                                   QItemSelectionModel::Rows);
        }
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), c.text);
    }
}

TEST_F(MainWindowTest, DeleteClearAndDedupeRemoveRowsOnlyBetweenRuns) {
    importFile(file("k.txt", "a\r\nb\r\na\r\nc\r\nb\r\nd\r\n"), 6);
    window->findChild<QAction*>("dedupeAction")->trigger();
    EXPECT_TRUE(nextMessage().contains("2"));
    const auto rows = [&] {
        QStringList cells;
        for (int row = 0; row < window->model().rowCount(); ++row)
            cells << cell(row, 0) + ":" + cell(row, 1);
        return cells;
    };
    EXPECT_EQ(rows(), QStringList({"1:a", "2:b", "4:c", "6:d"}));

    auto* list = control<QTableView>("keywordList");
    QApplication::setActiveWindow(window.get());
    list->setFocus();
    list->selectRow(1);
    list->selectionModel()->select(list->model()->index(3, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(rows(), QStringList({"1:a", "4:c"}));

    // During a run nothing is removed, and the user is told why.
    importFile(file("more.txt", numberedKeywords("m", 100)), 102);
    type("cookieEdit", "BDUSS=corvanta-demo");
    service.setLatencyMs(50);
    click("queryButton");
    window->findChild<QAction*>("clearAction")->trigger();
    EXPECT_TRUE(nextMessage().contains("停止"));
    EXPECT_EQ(window->model().rowCount(), 102);
    click("queryButton"); // stop
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return control<QPushButton>("queryButton")->text() == "查询";
    }));
    window->findChild<QAction*>("clearAction")->trigger();
    EXPECT_EQ(window->model().rowCount(), 0);
    EXPECT_EQ(window->table()->rowCount(), 0);
    EXPECT_EQ(window->windowTitle(), "Corvanta");
}

// Every row of the list as shown, a line each: its cells, and the tooltip of its mark.
std::string listedRows(MainWindow& window) {
    ResultsModel& model = window.model();
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.data(model.index(row, column), Qt::DisplayRole).toString();
        cells << model.data(model.index(row, KeywordColumn), Qt::ToolTipRole).toString();
        rows << cells.join('|');
    }
    return rows.join('\n').toStdString();
}

// 撤销 (Ctrl+Z) puts the rows of a delete, a clear or a dedupe back where they were, with
// their numbers, figures, marks and reasons, and the engine's record of the period they
// were asked for: the next 查询 asks nothing, and an export still knows its conditions.
TEST_F(MainWindowTest, UndoPutsRemovedRowsBackAsTheyWereAndAQueryDoesNotAskThem) {
    service.setUnknownKeywords({"nope"});
    importFile(file("k.txt", "a\nb\na\nnope\nc\nb\nd\n"), 7);
    type("cookieEdit", "BDUSS=corvanta-demo");
    query();
    auto* list = control<QTableView>("keywordList");
    auto* undo = control<QAction>("undoAction");
    EXPECT_FALSE(undo->isEnabled()) << "nothing to undo yet";
    QApplication::setActiveWindow(window.get());
    list->setFocus();
    const std::string before = listedRows(*window);
    const QString marked = QString::fromStdString(before).split('\n')[3];
    ASSERT_TRUE(marked.startsWith("4|nope|未收录")) << before;
    ASSERT_FALSE(marked.endsWith("|")) << "the mark has its reason";
    ASSERT_EQ(cell(4, 4).toStdString(),
              std::to_string(FakeIndexService::expectedAverages("c", 7).all));
    const QString caption = window->windowTitle();
    ASSERT_TRUE(caption.startsWith("Corvanta - 查询完成")) << caption.toStdString();

    struct Case {
        const char* name;
        std::function<void()> remove;
        int rowsLeft;
        QStringList left; // number:keyword of the rows left; empty: not checked
    };
    const auto select = [&](std::vector<int> rows) {
        list->clearSelection();
        for (const int row : rows)
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    const Case cases[] = {
        {"delete",
         [&] {
             select({1, 3, 4});
             QTest::keyClick(list, Qt::Key_Delete);
         },
         4,
         {"1:a", "3:a", "6:b", "7:d"}},
        {"clear", [&] { control<QAction>("clearAction")->trigger(); }, 0, {}},
        {"dedupe",
         [&] {
             control<QAction>("dedupeAction")->trigger();
             EXPECT_TRUE(nextMessage().contains("2"));
         },
         5,
         {"1:a", "2:b", "4:nope", "5:c", "7:d"}},
        {"delete in a sorted list",
         [&] {
             window->model().sort(OverallColumn, Qt::DescendingOrder);
             select({0, 6});
             QTest::keyClick(list, Qt::Key_Delete);
             window->model().unsort();
         },
         5,
         {}}, // the highest figure's row and the mark's (a mark sorts after every figure)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keys act on the list when it has the focus (a message box took it).
        QApplication::setActiveWindow(window.get());
        list->setFocus();
        c.remove();
        QStringList left;
        for (int row = 0; row < window->model().rowCount(); ++row)
            left << cell(row, 0) + ":" + cell(row, 1);
        EXPECT_EQ(left.size(), c.rowsLeft);
        if (!c.left.isEmpty()) {
            EXPECT_EQ(left, c.left);
        }
        EXPECT_TRUE(undo->isEnabled());
        QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(listedRows(*window), before);
        EXPECT_FALSE(undo->isEnabled());
        EXPECT_EQ(window->windowTitle().toStdString(), caption.toStdString());
        // The 查询条件 sheet of an export: every row asked for 7天.
        EXPECT_EQ(window->engine().periodOfOutcomes(), std::optional<int>(0));
        service.clearRequests();
        click("queryButton");
        EXPECT_TRUE(nextMessage().contains("没有要查询的行"));
        ASSERT_TRUE(waitForEvents([&] {
            window->refresh();
            return !window->engine().running();
        }));
        EXPECT_TRUE(service.requests().empty()) << service.requests().size();
        EXPECT_EQ(listedRows(*window), before);
    }
}

// Each 撤销 goes one removal further back, up to the last kUndoActions; rows imported since
// stay after the rows put back, and are never given a number twice; nothing goes back
// while a run goes.
TEST_F(MainWindowTest, UndoGoesBackOneRemovalAtATimeAndNeverDuringARun) {
    importFile(file("k.txt", numberedKeywords("k", 25)), 25);
    auto* list = control<QTableView>("keywordList");
    auto* undo = control<QAction>("undoAction");
    const auto focusList = [&] {
        QApplication::setActiveWindow(window.get());
        list->setFocus();
    };
    const auto pressUndo = [&] {
        focusList();
        QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    };
    const auto deleteRow = [&](int row) {
        focusList();
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
        QTest::keyClick(list, Qt::Key_Delete);
    };
    const auto rows = [&] {
        QStringList listed;
        for (int row = 0; row < window->model().rowCount(); ++row)
            listed << cell(row, 0) + ":" + cell(row, 1);
        return listed.join(' ').toStdString();
    };

    std::vector<std::string> states = {rows()};
    for (int i = 0; i <= MainWindow::kUndoActions; ++i) {
        deleteRow(i % 3);
        states.push_back(rows());
    }
    EXPECT_EQ(window->undoCount(), MainWindow::kUndoActions) << "the oldest removal is let go";
    for (int i = MainWindow::kUndoActions; i >= 1; --i) {
        pressUndo();
        EXPECT_EQ(rows(), states[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_FALSE(undo->isEnabled());
    pressUndo();
    EXPECT_EQ(rows(), states[1]);
    EXPECT_TRUE(openMessageBoxes().isEmpty());

    // A row deleted from the middle, then more imported (numbered on after the last row):
    // not put back while the run goes, then put back before the imported rows.
    const std::string beforeDelete = rows();
    deleteRow(2);
    importFile(file("more.txt", numberedKeywords("m", 100)), 123);
    type("cookieEdit", "BDUSS=corvanta-demo");
    service.setLatencyMs(200);
    click("queryButton");
    pressUndo();
    EXPECT_TRUE(nextMessage().contains("停止"));
    EXPECT_EQ(window->model().rowCount(), 123);
    click("queryButton"); // stop
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return control<QPushButton>("queryButton")->text() == "查询";
    }));
    service.setLatencyMs(0);
    pressUndo();
    std::string expected = beforeDelete;
    for (int i = 0; i < 100; ++i)
        expected += " " + std::to_string(26 + i) + ":m" + std::to_string(i);
    EXPECT_EQ(rows(), expected);

    // Cleared, then imported: the new rows number from 1 as the cleared ones did, so the
    // clear is not undone (two rows would have one number), and the user is told why.
    focusList();
    control<QAction>("clearAction")->trigger();
    importFile(file("n.txt", "x\ny\n"), 2);
    EXPECT_TRUE(undo->isEnabled());
    pressUndo();
    EXPECT_TRUE(nextMessage().contains("序号"));
    EXPECT_EQ(rows(), "1:x 2:y");
    EXPECT_FALSE(undo->isEnabled());
}

// The list in the store follows an undo: the rows put back are there within moments, and
// the window opened next on the store lists them with their figures. Another list forgets
// what the last one could undo.
TEST_F(MainWindowTest, UndoneRowsAreKeptInTheStoreAndAnotherListForgetsTheUndo) {
    const std::shared_ptr<Store> store = openStore();
    ASSERT_TRUE(store);
    const auto reopen = [&] { reopenOn(store); };
    const auto stored = [&] {
        Error e;
        std::string text;
        const auto lists = store->lists(e);
        if (!lists.empty())
            if (const auto rows = store->list(lists.front().id, e))
                for (const StoredListRow& row : *rows)
                    text += row.keyword + " " + row.record + "\n";
        return text;
    };
    reopen();
    importFile(file("k.txt", "alpha\nbeta\ngamma\ndelta\nepsilon\n"), 5);
    type("cookieEdit", "BDUSS=corvanta-demo");
    query();
    const std::string listed = listedRows(*window);
    std::string kept;
    ASSERT_TRUE(waitForEvents([&] {
        kept = stored();
        return std::count(kept.begin(), kept.end(), '\n') == 5 &&
               kept.find("\"status\":\"ok\"") != std::string::npos;
    })) << kept;
    kept = stored();

    auto* list = control<QTableView>("keywordList");
    QApplication::setActiveWindow(window.get());
    list->setFocus();
    list->selectRow(0);
    list->selectionModel()->select(list->model()->index(3, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(waitForEvents([&] { return stored().find("alpha") == std::string::npos; }));
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(waitForEvents([&] { return stored() == kept; }, 5000)) << stored();

    reopen();
    EXPECT_EQ(listedRows(*window), listed);

    // 新建列表: nothing of the last list can be put into this one.
    list = control<QTableView>("keywordList");
    QApplication::setActiveWindow(window.get());
    list->setFocus();
    list->selectRow(1);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(control<QAction>("undoAction")->isEnabled());
    control<QAction>("newListAction")->trigger();
    EXPECT_FALSE(control<QAction>("undoAction")->isEnabled());
    QApplication::setActiveWindow(window.get());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window->model().rowCount(), 0);
}

TEST_F(MainWindowTest, FilesDroppedOnTheWindowAreImported) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file("one.txt", "x\r\ny\r\n")),
                  QUrl::fromLocalFile(file("two.txt", "z\r\n"))});
    const QPoint where(100, 100);
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(waitForEvents([&] { return window->model().rowCount() == 3; }));
    EXPECT_EQ(cell(0, 1) + cell(1, 1) + cell(2, 1), "xyz");

    QMimeData text;
    text.setText("not a file");
    QDragEnterEvent refused(where, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    refused.setAccepted(false);
    QApplication::sendEvent(window.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(MainWindowTest, SettingsAreRememberedAndTheCookieOnlyWhenAskedFor) {
    type("threadCountEdit", "7");
    control<QComboBox>("periodCombo")->setCurrentIndex(2);
    type("cookieEdit", "BDUSS=secret");
    AdvancedSettings advanced = unpacedSettings();
    advanced.listForm = true;
    advanced.perRequest = 3;
    advanced.retries = 2;
    advanced.checkWords = true;
    advanced.accounts = {"BDUSS=one", "BDUSS=two"};
    advanced.proxy = "socks5h://127.0.0.1:1080";
    ASSERT_TRUE(window->setAdvancedSettings(advanced));
    const auto reopen = [&] {
        window->close();
        window = std::make_unique<MainWindow>(QString::fromStdString(service.baseUrl()));
        window->show();
    };
    reopen();
    EXPECT_EQ(control<QLineEdit>("threadCountEdit")->text(), "7");
    EXPECT_EQ(control<QComboBox>("periodCombo")->currentIndex(), 2);
    EXPECT_EQ(control<QLineEdit>("cookieEdit")->text(), ""); // not asked to keep it
    EXPECT_EQ(window->advancedSettings().perRequest, 3);
    EXPECT_EQ(window->advancedSettings().retries, 2);
    EXPECT_TRUE(window->advancedSettings().checkWords);
    EXPECT_EQ(window->advancedSettings().proxy, "socks5h://127.0.0.1:1080");
    EXPECT_TRUE(window->advancedSettings().accounts.isEmpty()); // cookies too
    const QString path = openWindowSettings()->fileName();
    EXPECT_FALSE(read(path).find("secret") != std::string::npos);

    advanced.rememberCookie = true;
    ASSERT_TRUE(window->setAdvancedSettings(advanced));
    type("cookieEdit", "BDUSS=secret");
    reopen();
    // From the credential store, a moment after the window opens; never from the file.
    ASSERT_TRUE(waitForEvents([&] { return !window->readingSecrets(); }));
    EXPECT_EQ(control<QLineEdit>("cookieEdit")->text(), "BDUSS=secret");
    EXPECT_EQ(window->advancedSettings().accounts, QStringList({"BDUSS=one", "BDUSS=two"}));
    EXPECT_FALSE(read(path).find("secret") != std::string::npos);
    EXPECT_FALSE(read(path).find("BDUSS=one") != std::string::npos);
    // Readable by the user alone.
    EXPECT_EQ(fs::status(path.toStdString()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The remembered cookie comes from the credential store a moment after the window opens: a
// query pressed before it arrives waits for it, then goes out with it, never without it.
TEST_F(MainWindowTest, AQueryPressedBeforeTheRememberedCookieArrivesGoesOutWithIt) {
    window.reset();
    {
        const std::unique_ptr<QSettings> settings = openWindowSettings();
        settings->setValue("advanced/rememberCookie", true);
        settings->sync();
    }
    MemorySecrets::shared().kept["cookie"] = "BDUSS=corvanta-demo";
    MemorySecrets::shared().holdReads = true;
    window = std::make_unique<MainWindow>(QString::fromStdString(service.baseUrl()));
    window->show();
    importFile(file("k.txt", "a\nb\nc\n"), 3);
    ASSERT_TRUE(window->readingSecrets());
    EXPECT_EQ(control<QLineEdit>("cookieEdit")->text(), "");
    click("queryButton");
    window->refresh();
    EXPECT_TRUE(window->statusText().contains("读取记住的cookie"))
        << window->statusText().toStdString();
    EXPECT_FALSE(service.waitForRequests(1, std::chrono::milliseconds(300)));
    EXPECT_TRUE(openMessageBoxes().isEmpty()) << "no 还没有账号 refusal";
    MemorySecrets::shared().releaseReads();
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return window->engine().progress().finished() && window->engine().progress().done == 3;
    }));
    EXPECT_EQ(control<QLineEdit>("cookieEdit")->text(), "BDUSS=corvanta-demo");
    ASSERT_FALSE(service.requests().empty());
    for (const auto& request : service.requests()) {
        bool withCookie = false;
        for (const auto& line : request.headerLines)
            withCookie = withCookie || line.find("BDUSS=corvanta-demo") != std::string::npos;
        EXPECT_TRUE(withCookie) << request.requestLine;
    }
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(
            cell(row, 4).toStdString(),
            std::to_string(FakeIndexService::expectedAverages(cell(row, 1).toStdString(), 7).all))
            << row;
}

// A first start keeps the safe pace, and the status line says it while the run goes.
TEST_F(MainWindowTest, TheDefaultPaceHoldsAndTheStatusLineSaysIt) {
    AdvancedSettings paced = unpacedSettings();
    paced.requestsPerSecond = AdvancedSettings{}.requestsPerSecond;
    EXPECT_EQ(paced.requestsPerSecond, 0.1);
    paced.listForm = false;
    paced.perRequest = 1;
    ASSERT_TRUE(window->setAdvancedSettings(paced));
    importFile(file("three.txt", "a\nb\nc\n"), 3);
    type("cookieEdit", "BDUSS=corvanta-demo");
    click("queryButton");
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return window->statusText().contains("每个账号每10秒1个请求");
    })) << window->statusText().toStdString();
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(20)));
    // The next request is due 10 s after the first: the run says it waits for the pace.
    EXPECT_TRUE(waitForEvents([&] {
        window->refresh();
        return window->statusText().contains("按节奏等待");
    })) << window->statusText().toStdString();
    EXPECT_FALSE(service.waitForRequests(2, std::chrono::seconds(1)));
    click("queryButton"); // 停止
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return !window->engine().running();
    }));
}

// A settings file of the version before the safe pace holds 0 (no limit) without the user
// having chosen it: it becomes the safe pace once, said once; 不限 chosen later stays.
TEST_F(MainWindowTest, AnOldUnchosenNoLimitBecomesTheSafePaceOnce) {
    const auto reopen = [&] {
        window->close();
        window = std::make_unique<MainWindow>(QString::fromStdString(service.baseUrl()));
        window->show();
    };
    {
        const std::unique_ptr<QSettings> settings = openWindowSettings();
        settings->clear();
        settings->setValue("advanced/requestsPerSecond", 0);
        settings->setValue("advanced/cooldownSeconds", -1);
        settings->setValue("advanced/retries", 4); // the user's own: kept
    }
    reopen();
    EXPECT_TRUE(nextMessage().contains("每个账号每10秒1个请求"));
    EXPECT_EQ(window->advancedSettings().requestsPerSecond, 0.1);
    EXPECT_EQ(window->advancedSettings().cooldownSeconds, 86400);
    EXPECT_EQ(window->advancedSettings().retries, 4);

    reopen();
    QTest::qWait(50);
    EXPECT_TRUE(openMessageBoxes().isEmpty()); // said once
    EXPECT_EQ(window->advancedSettings().requestsPerSecond, 0.1);

    AdvancedSettings unlimited = window->advancedSettings();
    unlimited.requestsPerSecond = 0;
    ASSERT_TRUE(window->setAdvancedSettings(unlimited));
    reopen();
    EXPECT_EQ(window->advancedSettings().requestsPerSecond, 0); // the user's choice stays
    EXPECT_TRUE(openMessageBoxes().isEmpty());

    // The command line's pace holds for the session, and the file keeps the user's own.
    window->close();
    window = std::make_unique<MainWindow>(QString::fromStdString(service.baseUrl()), nullptr, 0.5);
    EXPECT_EQ(window->advancedSettings().requestsPerSecond, 0.5);
    reopen();
    EXPECT_EQ(window->advancedSettings().requestsPerSecond, 0);
}

// With a store, a blocked account rests across restarts: the window sends nothing more with
// it and says until when; 仍然使用 sends anyway.
TEST_F(MainWindowTest, ABlockedAccountRestsAcrossRestartsUntilTheUserUsesItAnyway) {
    const std::shared_ptr<Store> store = openStore();
    ASSERT_TRUE(store);
    const auto restart = [&] {
        window->close();
        window = std::make_unique<MainWindow>(QString::fromStdString(service.baseUrl()), store);
        window->show();
        // After a restart the list comes back from the store.
        if (window->model().rowCount() == 0)
            importFile(file("words.txt", "a\nb\nc\n"), 3);
        ASSERT_EQ(window->model().rowCount(), 3);
        type("cookieEdit", "BDUSS=corvanta-demo");
    };
    restart();
    service.setFault(fake::Fault::RateLimited);
    query();
    EXPECT_TRUE(nextMessage().contains("请求受限"));
    EXPECT_EQ(service.requests().size(), 1u);

    service.setFault(fake::Fault::None);
    service.clearRequests();
    restart();
    query();
    EXPECT_TRUE(service.requests().empty()) << "a resting account was sent to";
    ASSERT_TRUE(waitForEvents([] { return !openMessageBoxes().isEmpty(); }));
    QMessageBox* box = openMessageBoxes().front();
    EXPECT_TRUE(box->text().contains("休息到")) << box->text().toStdString();
    auto* useAnyway = box->findChild<QPushButton*>("messageAction");
    ASSERT_NE(useAnyway, nullptr);
    EXPECT_EQ(useAnyway->text(), "仍然使用");
    useAnyway->click();
    EXPECT_TRUE(nextMessage().contains("已恢复使用"));
    query();
    EXPECT_EQ(service.requests().size(), 1u); // the three rows in one list request
    EXPECT_EQ(window->engine().progress().succeeded(), 3);
}

// The index requests the service saw, and the checkWordsExists ones, by keyword.
std::pair<std::multiset<QString>, std::multiset<QString>>
indexAndCheckedKeywords(const FakeIndexService& service) {
    std::multiset<QString> indexed, checked;
    for (const auto& request : service.requests()) {
        if (request.requestLine.find("checkWordsExists") == std::string::npos)
            continue;
        const auto start = request.requestLine.find("word=") + 5;
        const auto end = request.requestLine.find_first_of("& ", start);
        for (const QString& word :
             QUrl::fromPercentEncoding(
                 QByteArray::fromStdString(request.requestLine.substr(start, end - start)))
                 .split(','))
            checked.insert(word);
    }
    for (const QString& word : askedKeywords(service))
        if (!word.contains(','))
            indexed.insert(word);
    return {indexed, checked};
}

// With the not-indexed check a run first asks checkWordsExists (the window stays live
// meanwhile), marks the keywords the service does not index "未收录" and never sends their
// index requests, then asks the rest; a requery checks only its rows.
TEST_F(MainWindowTest, TheNotIndexedCheckMarksRowsAndAsksOnlyTheRest) {
    importFile(file("k.txt", "a\r\nnope\r\nb\r\ngone\r\n"), 4);
    type("cookieEdit", "BDUSS=corvanta-demo");
    service.setUnknownKeywords({"nope", "gone"});
    AdvancedSettings advanced = unpacedSettings();
    advanced.checkWords = true;
    ASSERT_TRUE(window->setAdvancedSettings(advanced));
    click("queryButton");
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return window->captionText().contains("查询完成");
    }));
    EXPECT_EQ(cell(1, 2), "未收录");
    EXPECT_EQ(cell(3, 2), "未收录");
    const auto a = FakeIndexService::expectedAverages("a", 7);
    EXPECT_EQ(cell(0, 4), QString::number(a.all));
    EXPECT_FALSE(cell(2, 4).isEmpty());
    auto [indexed, checked] = indexAndCheckedKeywords(service);
    EXPECT_EQ(checked, (std::multiset<QString>{"a", "b", "gone", "nope"}));
    EXPECT_EQ(indexed, (std::multiset<QString>{"a", "b"}));

    // The marks hold: the next press has nothing to ask and sends nothing.
    service.clearRequests();
    click("queryButton");
    EXPECT_TRUE(nextMessage().startsWith("每一行都已有结果"));
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(cell(1, 2), "未收录");

    // A refused check is said, and its keywords are queried anyway.
    importFile(file("more.txt", "c\r\n"), 5);
    service.clearRequests();
    type("cookieEdit", "BDUSS=wrong");
    click("queryButton");
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return window->captionText().contains("查询完成");
    }));
    QStringList messages;
    while (!openMessageBoxes().isEmpty())
        messages << nextMessage();
    EXPECT_TRUE(messages.filter("检查未收录的关键词时有1次请求失败").size() == 1)
        << messages.join("\n").toStdString();
    EXPECT_EQ(cell(4, 2), "cookie无效");
}

// 停止 during the check ends it: no run follows and no index request is sent.
TEST_F(MainWindowTest, StopDuringTheNotIndexedCheckSendsNoQuery) {
    importFile(file("k.txt", "a\r\nb\r\n"), 2);
    type("cookieEdit", "BDUSS=corvanta-demo");
    AdvancedSettings advanced = unpacedSettings();
    advanced.checkWords = true;
    ASSERT_TRUE(window->setAdvancedSettings(advanced));
    service.setLatencyMs(400);
    click("queryButton");
    EXPECT_EQ(window->captionText(), "Corvanta - 正在检查未收录的关键词");
    EXPECT_EQ(control<QPushButton>("queryButton")->text(), "停止");
    EXPECT_FALSE(window->setAdvancedSettings(AdvancedSettings{})); // not while it checks
    click("queryButton");
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return control<QPushButton>("queryButton")->text() == "查询";
    }));
    QTest::qWait(100);
    EXPECT_FALSE(window->engine().running());
    EXPECT_TRUE(indexAndCheckedKeywords(service).first.empty());
    EXPECT_EQ(cell(0, 2), "");
}

// 导出每日数据: the selected rows' (or every row's) daily series over the settings' dates,
// fetched off the window thread, one row per keyword and day with the service's figures; the
// message says where it wrote and which keywords failed, with their marks.
TEST_F(MainWindowTest, TheDailyExportWritesEveryDayOfTheChosenRowsAndNamesTheFailures) {
    importFile(file("k.txt", "a\r\nnope\r\nb\r\n"), 3);
    type("cookieEdit", "BDUSS=corvanta-demo");
    service.setUnknownKeywords({"nope"});
    AdvancedSettings advanced = unpacedSettings();
    advanced.startDate = "2024-01-01";
    advanced.endDate = "2024-01-03";
    ASSERT_TRUE(window->setAdvancedSettings(advanced));
    auto* action = window->findChild<QAction*>("seriesAction");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "导出每日数据");

    const auto exportTo = [&](const QString& path) {
        setNextFileDialogAnswer(path);
        action->trigger();
        // The fetch goes on while the window thread carries on.
        EXPECT_TRUE(window->captionText().startsWith("Corvanta - 正在获取每日数据"));
        return nextMessage();
    };
    const auto readBack = [](const QString& path) {
        ReadList list;
        Error error;
        EXPECT_TRUE(readExportedList(path.toStdString(), list, error, 5)) << error;
        return list;
    };
    const char* days[] = {"2024-01-01", "2024-01-02", "2024-01-03"};
    const auto figure = [](const std::string& keyword, const char* day, fake::Series series) {
        const auto value = FakeIndexService::dailyFigure(keyword, day, series);
        return value ? std::to_string(*value) : std::string();
    };

    // No selection: every row; the keyword the service does not index is named.
    const QString csv = QString::fromStdString((folder / "daily.csv").string());
    EXPECT_TRUE(exportTo(csv).startsWith("已把2个关键词的每日数据导出到 " + csv +
                                         "；1个关键词没有取到每日数据：nope（未收录"));
    ReadList all = readBack(csv);
    ASSERT_EQ(all.rows.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const std::vector<std::string>& row = all.rows[i];
        const std::string keyword = i < 3 ? "a" : "b";
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0], keyword);
        EXPECT_EQ(row[1], days[i % 3]);
        EXPECT_EQ(row[2], figure(keyword, days[i % 3], fake::Series::All));
        EXPECT_EQ(row[3], figure(keyword, days[i % 3], fake::Series::Pc));
        EXPECT_EQ(row[4], figure(keyword, days[i % 3], fake::Series::Wise));
    }

    // The selected row only, to a workbook.
    control<QTableView>("keywordList")->selectRow(2);
    service.clearRequests();
    const QString xlsx = QString::fromStdString((folder / "daily.xlsx").string());
    EXPECT_EQ(exportTo(xlsx), "已把1个关键词的每日数据导出到 " + xlsx + "。");
    ReadList one = readBack(xlsx);
    EXPECT_EQ(one.titles,
              (std::vector<std::string>{"关键词", "日期", "总指数", "PC指数", "移动指数"}));
    ASSERT_EQ(one.rows.size(), 3u);
    for (const auto& row : one.rows)
        EXPECT_EQ(row[0], "b");
    EXPECT_EQ(askedKeywords(service).count("a"), 0u);

    // Another file type is refused with its reason, and nothing is written.
    const QString txt = QString::fromStdString((folder / "daily.txt").string());
    EXPECT_TRUE(exportTo(txt).contains("请用.csv、.xlsx或.jsonl结尾"));
    EXPECT_FALSE(fs::exists(txt.toStdString()));
}

// The window and the batch mode run the same list with the same settings the same way: the
// same requests (the not-indexed check first, then the groups), and the window's .jsonl
// export is the batch mode's output byte for byte.
TEST_F(MainWindowTest, TheWindowAndTheBatchModeSendTheSameRequestsAndWriteTheSameJsonLines) {
    const QString keywords = file("k.txt", "a\nnope\nb\nc\nd\ne\nf\ng\n");
    importFile(keywords, 8);
    type("cookieEdit", "BDUSS=corvanta-demo");
    service.setUnknownKeywords({"nope"});
    AdvancedSettings advanced = unpacedSettings();
    advanced.checkWords = true;
    advanced.perRequest = 3;
    advanced.area = 911;
    ASSERT_TRUE(window->setAdvancedSettings(advanced));
    service.clearRequests();
    click("queryButton");
    ASSERT_TRUE(waitForEvents([&] {
        window->refresh();
        return window->captionText().contains("查询完成");
    }));
    const auto targets = [&] {
        std::multiset<std::string> sent;
        for (const fake::RecordedRequest& request : service.requests())
            sent.insert(request.method + " " + request.target);
        return sent;
    };
    const std::multiset<std::string> byWindow = targets();
    const QString windowOut = QString::fromStdString((folder / "window.jsonl").string());
    setNextFileDialogAnswer(windowOut);
    click("exportButton");
    EXPECT_TRUE(nextMessage().startsWith("已导出"));

    service.clearRequests();
    const std::string batchOut = (folder / "batch.jsonl").string();
    const test::CliResult batch = test::CliProcess(folder).run(
        {"query", keywords.toStdString(), "-o", batchOut, "--cookie", "BDUSS=corvanta-demo",
         "--endpoint", service.baseUrl(), "--check-words", "--per-request", "3", "--area", "911",
         "--progress-every", "0"});
    EXPECT_EQ(batch.exitCode, 0) << batch.err; // the keyword not indexed needs nothing more
    EXPECT_EQ(targets(), byWindow);
    EXPECT_EQ(byWindow.size(), 4u); // one check of eight keywords, three groups of the rest
    EXPECT_EQ(read(windowOut), test::readText(batchOut));
    EXPECT_NE(read(windowOut).find("\"nope\""), std::string::npos);
}

// 停止 ends a daily export: the request in flight is cancelled and nothing more is sent.
// What was fetched before goes to the usual save; the keywords left are named as not asked.
TEST_F(MainWindowTest, StopEndsTheDailyExportAndSendsNothingMore) {
    importFile(file("k.txt", "a\r\nb\r\nc\r\n"), 3);
    type("cookieEdit", "BDUSS=corvanta-demo");
    AdvancedSettings advanced = unpacedSettings();
    advanced.startDate = "2024-01-01";
    advanced.endDate = "2024-01-03";
    advanced.listForm = false; // one keyword a request, so that a stop can fall between them
    advanced.perRequest = 1;
    ASSERT_TRUE(window->setAdvancedSettings(advanced));
    auto* action = window->findChild<QAction*>("seriesAction");
    ASSERT_NE(action, nullptr);
    const auto stopWhen = [&](const std::function<bool()>& asked) {
        service.clearRequests();
        action->trigger();
        EXPECT_EQ(control<QPushButton>("queryButton")->text(), "停止");
        EXPECT_TRUE(waitForEvents(asked));
        click("queryButton");
        const std::size_t sent = service.requests().size();
        EXPECT_TRUE(waitForEvents([&] {
            window->refresh();
            return control<QPushButton>("queryButton")->text() == "查询";
        }));
        QTest::qWait(800); // a request sent after the stop would have arrived by now
        EXPECT_EQ(service.requests().size(), sent);
        EXPECT_FALSE(window->captionText().contains("正在获取每日数据"));
    };
    service.setLatencyMs(400);

    // Stopped during the first keyword's request: nothing to save, and nothing is written.
    const QString unwanted = QString::fromStdString((folder / "unwanted.csv").string());
    setNextFileDialogAnswer(unwanted);
    stopWhen([&] { return !service.requests().empty(); });
    const QString none = nextMessage();
    EXPECT_TRUE(none.startsWith("没有取到任何关键词的每日数据，没有导出。")) << none.toStdString();
    EXPECT_TRUE(none.contains("a（未查询")) << none.toStdString();
    EXPECT_EQ(askedKeywords(service), (std::multiset<QString>{"a"}));
    EXPECT_FALSE(fs::exists(unwanted.toStdString()));

    // Stopped once the second keyword is asked: the first one's days are written.
    const QString csv = QString::fromStdString((folder / "stopped.csv").string());
    setNextFileDialogAnswer(csv);
    stopWhen([&] { return askedKeywords(service).count("b") > 0; });
    const QString some = nextMessage();
    EXPECT_TRUE(some.startsWith("已把1个关键词的每日数据导出到 " + csv +
                                "；2个关键词没有取到每日数据：b（未查询"))
        << some.toStdString();
    EXPECT_EQ(askedKeywords(service).count("c"), 0u);
    ReadList list;
    Error error;
    ASSERT_TRUE(readExportedList(csv.toStdString(), list, error, 5)) << error;
    ASSERT_EQ(list.rows.size(), 3u);
    for (const auto& row : list.rows)
        EXPECT_EQ(row[0], "a");
}

TEST_F(MainWindowTest, TheTrendsSettingAddsSixColumnsKeepsTheRowsAndAsksThemAgain) {
    importFile(file("k.txt", "a\r\nb\r\n"), 2);
    type("cookieEdit", "BDUSS=corvanta-demo");
    query();
    const QString before = cell(1, 4);
    AdvancedSettings trends = unpacedSettings();
    trends.trends = true;
    ASSERT_TRUE(window->setAdvancedSettings(trends));
    ASSERT_EQ(window->model().columnCount(), 11);
    EXPECT_EQ(window->model().headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(),
              "总指数同比");
    EXPECT_EQ(cell(1, 1), "b");
    EXPECT_EQ(cell(1, 4), before); // kept until asked again
    service.clearRequests();
    query();                                  // the settings changed: every row is asked again
    EXPECT_EQ(service.requests().size(), 1u); // both keywords in one list-form request
    EXPECT_FALSE(cell(0, 5).isEmpty());
    const QString out = QString::fromStdString((folder / "t.csv").string());
    setNextFileDialogAnswer(out);
    click("exportButton");
    EXPECT_TRUE(nextMessage().startsWith("已导出"));
    // The keyword, three averages and six trends on each line.
    const std::string written = read(out);
    const std::string firstLine = written.substr(0, written.find('\n'));
    EXPECT_EQ(std::count(firstLine.begin(), firstLine.end(), '|'), 10) << firstLine;
}

TEST_F(MainWindowTest, TheSettingsDialogOpensWithCtrlCommaAndItsChoicesReachTheEngine) {
    ModalDialogDriver driver("高级设置 dialog", [](QWidget* widget) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "高级设置");
        dialog->findChild<QSpinBox*>("retries")->setValue(3);
        dialog->findChild<QComboBox*>("requestForm")->setCurrentIndex(1);
        dialog->findChild<QSpinBox*>("perRequest")->setValue(4);
        dialog->findChild<QSpinBox*>("deadline")->setValue(45);
        auto* check = dialog->findChild<QCheckBox*>("checkWords");
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->text(), "先检查未收录的关键词");
        check->setChecked(true);
        dialog->findChild<QLineEdit*>("startDate")->setText("2024-01-01");
        dialog->findChild<QLineEdit*>("endDate")->setText("2024-01-31");
        dialog->findChild<QPlainTextEdit*>("accounts")->setPlainText("BDUSS=a\n\n BDUSS=b \n");
        dialog->accept();
    });
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    const AdvancedSettings& chosen = window->advancedSettings();
    EXPECT_EQ(chosen.retries, 3);
    EXPECT_TRUE(chosen.checkWords);
    // Blank lines stay: they set apart requests copied for different accounts.
    EXPECT_EQ(chosen.accounts, QStringList({"BDUSS=a", "", " BDUSS=b"}));

    RunSettings run;
    ASSERT_FALSE(readRunSettings(chosen, run));
    const QueryEngineOptions options = run.engineOptions();
    const RequestShape& shape = run.shape;
    EXPECT_EQ(options.retries, 3);
    EXPECT_EQ(options.deadlineSeconds, 45);
    ASSERT_EQ(options.accounts.size(), 2u);
    EXPECT_EQ(options.accounts[0].cookie, "BDUSS=a");
    EXPECT_EQ(options.accounts[1].cookie, "BDUSS=b");
    EXPECT_EQ(shape.form.wordForm, WordForm::List);
    EXPECT_EQ(shape.perRequest, 4);
    EXPECT_EQ(shape.form.startDate, "2024-01-01");
    EXPECT_EQ(shape.form.endDate, "2024-01-31");

    // Settings that cannot be used are said so, in Chinese.
    const auto problem = [](auto change) {
        AdvancedSettings s;
        change(s);
        return advancedSettingsProblem(s);
    };
    EXPECT_TRUE(problem([](AdvancedSettings&) {}).isEmpty());
    EXPECT_FALSE(problem([](AdvancedSettings& s) {
                     s.listForm = false; // the plain form carries one keyword
                     s.perRequest = 2;
                 }).isEmpty());
    EXPECT_FALSE(problem([](AdvancedSettings& s) {
                     s.startDate = "2024-02-30";
                     s.endDate = "2024-03-01";
                 }).isEmpty());
    EXPECT_FALSE(problem([](AdvancedSettings& s) {
                     s.startDate = "2024-03-01";
                     s.endDate = "2024-02-01";
                 }).isEmpty());
    EXPECT_FALSE(problem([](AdvancedSettings& s) { s.startDate = "2024-03-01"; }).isEmpty());
}

TEST_F(MainWindowTest, QtsDialogsAndButtonsSpeakChinese) {
    QStringList buttons;
    ModalDialogDriver driver(
        "import dialog",
        [&](QWidget* dialog) {
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                buttons << b->text();
            qobject_cast<QDialog*>(dialog)->reject();
        },
        isFileDialog);
    click("importButton");
    EXPECT_TRUE(buttons.contains("打开(&O)") || buttons.contains("打开"))
        << buttons.join(",").toStdString();
    EXPECT_TRUE(buttons.contains("取消")) << buttons.join(",").toStdString();

    // Five clicks on 测试 show one answer, not five.
    service.setLatencyMs(100);
    for (int i = 0; i < 5; ++i)
        click("testButton");
    ASSERT_TRUE(waitForEvents([] { return !openMessageBoxes().isEmpty(); }));
    QTest::qWait(300);
    window->refresh();
    EXPECT_EQ(openMessageBoxes().size(), 1);
    EXPECT_EQ(openMessageBoxes().front()->button(QMessageBox::Ok)->text(), "确定");
}

TEST_F(MainWindowTest, ALargerWindowGivesTheListTheRoomAndKeepsTheControlsInOrder) {
    const char* bottom[] = {"importButton",    "periodLabel", "periodCombo", "threadCountLabel",
                            "threadCountEdit", "queryButton", "exportButton"};
    struct Size {
        QSize size;
        QRect list;
    };
    const Size sizes[] = {
        {{577, 518}, {0, 40, 576, 368}},
        {{1200, 900}, {0, 40, 1199, 750}},
        {{577, 300}, {0, 40, 576, 150}},
    };
    for (const Size& s : sizes) {
        window->resize(s.size);
        QTest::qWait(1);
        EXPECT_EQ(control<QTableView>("keywordList")->geometry(), s.list) << s.size.height();
        int x = -1;
        for (const char* name : bottom) {
            QWidget* widget = control<QWidget>(name);
            EXPECT_GT(widget->x(), x) << name; // the same order along the bottom
            x = widget->x();
            EXPECT_GE(widget->y(), s.list.bottom()) << name;
        }
        for (const char* name : {"cookieEdit", "testButton", "noticeLabel"}) {
            const QRect r = control<QWidget>(name)->geometry();
            EXPECT_TRUE(window->rect().contains(r)) << name << " at " << s.size.width();
        }
    }
    EXPECT_LE(window->minimumHeight(), 300);
    window->showMaximized();
    QTest::qWait(50);
    EXPECT_GT(control<QTableView>("keywordList")->height(), 368);
}

} // namespace
} // namespace corvanta

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window's settings go to a folder of the test's own, its secrets to memory.
    const QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    corvanta::MemoryCookieKeeper::install();
    corvanta::installChineseTranslations(app);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    QApplication::setFont(font);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
