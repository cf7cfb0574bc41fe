// The 趋势图 window against the fake index service, and the chart's drawing on its own.
#include "app/TrendChart.h"

#include "EventLoopWait.h"
#include "FakeIndexService.h"
#include "ModalDialogDriver.h"
#include "SvgDocument.h"
#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "app/ResultsModel.h"
#include "app/TrendWindow.h"
#include "app/WindowSettings.h"
#include "core/Store.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace corvanta::chart_test {
namespace {

using fake::FakeIndexService;
using std::chrono::sys_days;
namespace fs = std::filesystem;

constexpr sys_days kFirstDay =
    std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::January, std::chrono::day{1}};

using test::waitForEvents;

QList<QMessageBox*> visibleMessageBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

// Waits for a message box, returns its text and closes it.
QString takeMessage() {
    waitForEvents([] { return !visibleMessageBoxes().isEmpty(); });
    const auto boxes = visibleMessageBoxes();
    if (boxes.isEmpty())
        return "(no message)";
    const QString text = boxes.front()->text();
    boxes.front()->close();
    QTest::qWait(1);
    return text;
}

std::size_t indexRequests(const FakeIndexService& service) {
    std::size_t count = 0;
    for (const auto& request : service.requests())
        count += request.target.find("ptbk") == std::string::npos ? 1 : 0;
    return count;
}

// How many pixels of the picture have exactly this colour.
int pixelsOf(const QImage& image, QColor colour) {
    const QImage plain = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < plain.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(plain.constScanLine(y));
        for (int x = 0; x < plain.width(); ++x)
            count += (line[x] & 0xffffff) == (colour.rgb() & 0xffffff) ? 1 : 0;
    }
    return count;
}

// The day of the chart's first 20 as the service writes it.
std::string januaryDate(int d) {
    return "2024-01-" + std::string(d < 9 ? "0" : "") + std::to_string(d + 1);
}

// The stretches of days with a figure in a keyword's series from the service over the chart's
// 20 days: each one's length, in order.
std::vector<int> serviceStretches(const std::string& keyword) {
    std::vector<int> stretches{0};
    for (int d = 0; d < 20; ++d) {
        if (FakeIndexService::dailyFigure(keyword, januaryDate(d), fake::Series::All))
            ++stretches.back();
        else if (stretches.back() > 0)
            stretches.push_back(0);
    }
    if (stretches.back() == 0)
        stretches.pop_back();
    return stretches;
}

// What an SVG of the chart draws of the line at `index`: the points of each polyline in its
// colour and 1 for each dot (a lone day), in order.
std::vector<int> drawnStretches(const test::SvgDocument& svg, int index) {
    const QString colour = trendColour(index).name();
    std::vector<int> stretches;
    for (const test::SvgElement& element : svg.elements) {
        if (element.name == "polyline" && element.attribute("stroke") == colour)
            stretches.push_back(static_cast<int>(
                element.attribute("points").split(' ', Qt::SkipEmptyParts).size()));
        else if (element.name == "ellipse" && element.attribute("fill") == colour)
            stretches.push_back(1);
    }
    return stretches;
}

// How many <text> elements of the SVG read exactly `text`.
int textsReading(const test::SvgDocument& svg, const QString& text) {
    int count = 0;
    for (const test::SvgElement* element : svg.named("text"))
        count += element->text == text ? 1 : 0;
    return count;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TrendWindowTest : public testing::Test {
protected:
    void SetUp() override {
        {
            // A first start, at no pace, with the chart's days set.
            const std::unique_ptr<QSettings> settings = openWindowSettings();
            settings->clear();
            AdvancedSettings advanced;
            advanced.requestsPerSecond = 0;
            advanced.startDate = "2024-01-01";
            advanced.endDate = "2024-01-20";
            writeAdvancedSettings(*settings, advanced);
            settings->setValue("advanced/paceVersion", 2);
        }
        std::random_device seed;
        folder = fs::temp_directory_path() / ("corvanta-chart-" + std::to_string(seed()));
        fs::create_directories(folder);
        Error error;
        auto opened = Store::open((folder / "store.sqlite").string(), error);
        ASSERT_TRUE(opened) << error.detail;
        store = std::move(opened->store);
        ASSERT_TRUE(service.start());
        window = std::make_unique<MainWindow>(QString::fromStdString(service.baseUrl()), store);
        window->show();
        window->findChild<QLineEdit*>("cookieEdit")->setText("BDUSS=corvanta-demo");
    }
    void TearDown() override {
        setNextFileDialogAnswer(std::nullopt);
        MainWindow::setNextCloseAnswer(true);
        for (QMessageBox* box : visibleMessageBoxes())
            box->close();
        window.reset();
        store.reset();
        fs::remove_all(folder);
    }

    // Lists the keywords k0, k1... and selects the first `selected` rows.
    void listAndSelect(int count, int selected) {
        list(count);
        select(selected);
    }
    void list(int count) {
        std::vector<std::string> keywords;
        for (int i = 0; i < count; ++i)
            keywords.push_back("k" + std::to_string(i));
        list(keywords);
    }
    void list(const std::vector<std::string>& keywords) {
        std::string text;
        for (const std::string& keyword : keywords)
            text += keyword + "\r\n";
        const fs::path path = folder / "k.txt";
        std::ofstream(path, std::ios::binary) << text;
        setNextFileDialogAnswer(QString::fromStdString(path.string()));
        window->findChild<QPushButton*>("importButton")->click();
        ASSERT_TRUE(waitForEvents(
            [&] { return window->model().rowCount() == static_cast<int>(keywords.size()); }));
    }
    void select(int selected) {
        auto* list = window->findChild<QTableView*>("keywordList");
        list->clearSelection();
        for (int row = 0; row < selected; ++row)
            list->selectionModel()->select(window->model().index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->setFocus();
    }
    // Ctrl+T on the list, as the user presses it.
    void pressCtrlT() {
        auto* list = window->findChild<QTableView*>("keywordList");
        QApplication::setActiveWindow(window.get());
        list->setFocus();
        QTest::keyClick(list, Qt::Key_T, Qt::ControlModifier);
    }
    TrendWindow* chartWindow() const { return window->findChild<TrendWindow*>("trendWindow"); }
    // Waits for the chart window's fetch to end.
    bool fetched() {
        return waitForEvents([&] {
            return chartWindow() && !chartWindow()->fetching() &&
                   chartWindow()->statusText().contains("个关键词的每日数据");
        });
    }
    // Every line of the chart matches the service's figures for `series`, day by day.
    void expectServiceFigures(fake::Series series) {
        const std::vector<TrendLine>& lines = chartWindow()->chart().lines();
        ASSERT_EQ(lines.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const std::string keyword = "k" + std::to_string(i);
            EXPECT_EQ(lines[i].name.toStdString(), keyword);
            ASSERT_EQ(lines[i].points.size(), 20u);
            for (int d = 0; d < 20; ++d) {
                const TrendPoint& point = lines[i].points[d];
                const sys_days day = kFirstDay + std::chrono::days(d);
                EXPECT_EQ(point.day, day);
                const std::string date =
                    "2024-01-" + std::string(d < 9 ? "0" : "") + std::to_string(d + 1);
                const auto expected = FakeIndexService::dailyFigure(keyword, date, series);
                EXPECT_EQ(point.value.has_value(), expected.has_value()) << keyword << date;
                if (expected && point.value) {
                    EXPECT_EQ(*point.value, static_cast<double>(*expected)) << keyword << date;
                }
            }
        }
    }

    FakeIndexService service;
    fs::path folder;
    std::shared_ptr<Store> store;
    std::unique_ptr<MainWindow> window;
};

// Ctrl+T on three rows: a 趋势图 window with one line per keyword, the service's own daily
// figures for 整体, 移动 and PC, the day and values under the mouse. A second chart of the
// same rows takes every day from the store and sends nothing.
TEST_F(TrendWindowTest, CtrlTDrawsTheSelectedRowsFromTheServiceAndTheStoreKeepsThem) {
    listAndSelect(5, 3);
    auto* action = window->findChild<QAction*>("trendAction");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "趋势图");
    EXPECT_TRUE(window->findChild<QTableView*>("keywordList")->actions().contains(action));
    pressCtrlT();
    ASSERT_NE(chartWindow(), nullptr);
    EXPECT_EQ(chartWindow()->windowTitle(), "趋势图");
    EXPECT_TRUE(chartWindow()->isVisible());
    ASSERT_TRUE(fetched()) << chartWindow()->statusText().toStdString();
    EXPECT_EQ(indexRequests(service), 1u); // 20 days: one window, the three keywords in it
    expectServiceFigures(fake::Series::All);
    auto* combo = chartWindow()->findChild<QComboBox*>("seriesCombo");
    ASSERT_NE(combo, nullptr);
    const std::size_t sent = service.requests().size();
    combo->setCurrentText("PC");
    expectServiceFigures(fake::Series::Pc);
    combo->setCurrentText("移动");
    expectServiceFigures(fake::Series::Wise);
    EXPECT_EQ(service.requests().size(), sent); // the same answers, drawn another way

    // The mouse over the plot's right end: the last day and each keyword's figure.
    TrendChart& chart = chartWindow()->chart();
    const QRect plot = chart.plotRect(chart.rect());
    QTest::mouseMove(&chart, QPoint(plot.right() - 1, plot.center().y()));
    ASSERT_TRUE(waitForEvents([&] { return !chart.hoverText().isEmpty(); }, 5000));
    QStringList expected{"2024-01-20"};
    for (const char* keyword : {"k0", "k1", "k2"}) {
        const auto figure =
            FakeIndexService::dailyFigure(keyword, "2024-01-20", fake::Series::Wise);
        expected << QString("%1：%2").arg(keyword, figure ? QString::number(*figure) : "无数据");
    }
    EXPECT_EQ(chart.hoverText(), expected.join('\n'));

    chartWindow()->close();
    ASSERT_TRUE(waitForEvents([&] { return chartWindow() == nullptr; }));
    service.clearRequests();
    pressCtrlT();
    ASSERT_TRUE(fetched());
    expectServiceFigures(fake::Series::All);
    EXPECT_TRUE(service.requests().empty());
}

// Too many rows or none: the window says why and neither opens a chart nor sends anything.
TEST_F(TrendWindowTest, MoreThanTenRowsOrNoneAreRefusedWithTheReason) {
    const struct {
        int selected;
        const char* says;
    } cases[] = {{11, "趋势图最多画10个关键词，现在选择了11行"},
                 {0, "请先在列表中选择要看趋势的关键词（最多10个）"}};
    list(12);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.selected);
        select(each.selected);
        pressCtrlT();
        EXPECT_TRUE(takeMessage().startsWith(each.says));
        EXPECT_EQ(chartWindow(), nullptr);
    }
    EXPECT_TRUE(service.requests().empty());
    // Ten are drawn.
    select(10);
    pressCtrlT();
    ASSERT_TRUE(fetched());
    EXPECT_EQ(chartWindow()->chart().lines().size(), 10u);
}

// 停止, closing the chart window or closing the main window mid-fetch: the request in flight
// is cancelled and nothing more is sent; after 停止 what came back stays drawn and the rest
// are named as not asked. While it fetches the settings (and with them the engine the fetch
// runs on) stay as they are.
TEST_F(TrendWindowTest, StopOrClosingEitherWindowEndsTheFetchAndSendsNothingMore) {
    // One keyword a request (the plain form), so that the end can fall between them.
    AdvancedSettings plain;
    plain.requestsPerSecond = 0;
    plain.startDate = "2024-01-01";
    plain.endDate = "2024-01-20";
    plain.listForm = false;
    plain.perRequest = 1;
    ASSERT_TRUE(window->setAdvancedSettings(plain));
    listAndSelect(3, 3);
    service.setLatencyMs(400);
    const auto asked = [&](const char* keyword) {
        // The keyword alone (the plain form) or as a name in the list form.
        for (const auto& request : service.requests()) {
            const QString line = QUrl::fromPercentEncoding(request.requestLine.c_str());
            if (line.contains(QString("word=%1&").arg(keyword)) ||
                line.contains(QString("\"name\":\"%1\"").arg(keyword)))
                return true;
        }
        return false;
    };
    enum class End { Stop, CloseChart, CloseMainWindow };
    for (const End end : {End::Stop, End::CloseChart, End::CloseMainWindow}) {
        SCOPED_TRACE(static_cast<int>(end));
        service.clearRequests();
        pressCtrlT();
        ASSERT_NE(chartWindow(), nullptr);
        ASSERT_TRUE(waitForEvents([&] { return asked("k1"); }));
        AdvancedSettings other;
        other.requestsPerSecond = 0;
        EXPECT_FALSE(window->setAdvancedSettings(other));
        if (end == End::Stop) {
            QTest::mouseClick(chartWindow()->findChild<QPushButton*>("stopButton"), Qt::LeftButton);
            ASSERT_TRUE(waitForEvents([&] { return !chartWindow()->fetching(); }));
        } else if (end == End::CloseChart) {
            chartWindow()->close();
            ASSERT_TRUE(waitForEvents([&] { return chartWindow() == nullptr; }));
        } else {
            window->close();
            ASSERT_TRUE(waitForEvents([&] { return chartWindow() == nullptr; }));
        }
        const std::size_t sent = service.requests().size();
        QTest::qWait(800); // a request sent after the end would have arrived by now
        EXPECT_EQ(service.requests().size(), sent);
        EXPECT_FALSE(asked("k2"));
        if (end == End::Stop) {
            ASSERT_TRUE(fetched());
            ASSERT_EQ(chartWindow()->chart().lines().size(), 1u);
            EXPECT_EQ(chartWindow()->chart().lines()[0].name, "k0");
            EXPECT_TRUE(chartWindow()->statusText().contains("2个没有取到：k1（未查询"))
                << chartWindow()->statusText().toStdString();
            chartWindow()->close();
            ASSERT_TRUE(waitForEvents([&] { return chartWindow() == nullptr; }));
        }
    }
}

// Ctrl+S in the chart window: the save dialog, then a PNG of at least 600 x 300 with each
// line in its colour; 复制 puts the same picture on the clipboard.
TEST_F(TrendWindowTest, CtrlSSavesAPictureWithEveryLineAndCopyPutsItOnTheClipboard) {
    listAndSelect(3, 3);
    pressCtrlT();
    ASSERT_TRUE(fetched());
    TrendWindow* chart = chartWindow();
    QApplication::setActiveWindow(chart);
    const QString path = QString::fromStdString((folder / "chart").string()); // no extension
    {
        ModalDialogDriver driver(
            "picture's save dialog",
            [&](QWidget* widget) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(name, nullptr);
                name->setFocus();
                name->clear();
                QTest::keyClicks(name, path);
                QTest::keyClick(name, Qt::Key_Return);
            },
            [](QWidget* widget) { return qobject_cast<QFileDialog*>(widget) != nullptr; });
        QTest::keyClick(chart, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(
            waitForEvents([&] { return driver.acted() && !QApplication::activeModalWidget(); }));
    }
    const QString saved = path + ".png";
    EXPECT_TRUE(chart->statusText().contains("图片已保存到 " + saved))
        << chart->statusText().toStdString();
    QImage picture;
    ASSERT_TRUE(picture.load(saved, "PNG"));
    EXPECT_GE(picture.width(), 600);
    EXPECT_GE(picture.height(), 300);
    // More than the legend's swatch (12 x 12) of each colour: the line is drawn too.
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(pixelsOf(picture, trendColour(i)), 12 * 12 + 20) << i;

    QApplication::clipboard()->clear();
    QTest::mouseClick(chart->findChild<QPushButton*>("copyButton"), Qt::LeftButton);
    const QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), picture.size());
    EXPECT_GT(pixelsOf(copied, trendColour(2)), 12 * 12 + 20);
}

// 保存图片 as SVG: a typed .svg wins over the PNG type selected; in the dialog the SVG type
// chosen gives a name typed without an extension .svg, and is offered again next time, where a
// typed .png still gives a PNG. The document is well-formed and as large as the PNG, draws each
// keyword's line in its colour stretch by stretch of the service's days, and holds every name
// as text, "&", "<" and Chinese included. A folder that is not there saves nothing.
TEST_F(TrendWindowTest, SavePictureWritesAnSvgWhenTheTypedNameOrTheChosenTypeSaysSo) {
    const std::vector<std::string> keywords = {"中文关键词", "a&b<c", "k2"};
    list(keywords);
    select(3);
    pressCtrlT();
    ASSERT_TRUE(fetched());
    TrendWindow* chart = chartWindow();
    ASSERT_EQ(chart->chart().lines().size(), 3u) << chart->statusText().toStdString();
    auto* save = chart->findChild<QPushButton*>("saveButton");

    const QString typed = QString::fromStdString((folder / "chart.svg").string());
    setNextFileDialogAnswer(typed); // the dialog's first type, PNG, stays selected
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(chart->statusText().contains("图片已保存到 " + typed))
        << chart->statusText().toStdString();
    const QByteArray data = fileBytes(typed);
    const test::SvgDocument svg = test::SvgDocument::read(data);
    ASSERT_TRUE(svg.error.isEmpty()) << svg.error.toStdString();
    ASSERT_FALSE(svg.elements.empty());
    EXPECT_EQ(svg.elements.front().name, "svg");
    const QStringList box = svg.elements.front().attribute("viewBox").split(' ');
    ASSERT_EQ(box.size(), 4);
    EXPECT_GE(box[2].toDouble(), 600);
    EXPECT_GE(box[3].toDouble(), 300);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(keywords[i]);
        EXPECT_EQ(drawnStretches(svg, i), serviceStretches(keywords[i]));
        EXPECT_EQ(textsReading(svg, QString::fromStdString(keywords[i])), 1);
    }
    EXPECT_TRUE(data.contains("a&amp;b&lt;c"));

    // The save dialog itself.
    const struct {
        bool chooseSvg;
        const char* typed;
        const char* saved;
        const char* begins;
    } cases[] = {{true, "chart2", "chart2.svg", "<?xml"},
                 {false, "chart3.png", "chart3.png", "\x89PNG"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.typed);
        const QString name = QString::fromStdString((folder / each.typed).string());
        {
            ModalDialogDriver driver(
                "picture's save dialog",
                [&](QWidget* widget) {
                    auto* dialog = qobject_cast<QFileDialog*>(widget);
                    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
                    ASSERT_NE(types, nullptr);
                    ASSERT_EQ(types->count(), 2);
                    if (each.chooseSvg) {
                        EXPECT_EQ(types->currentIndex(), 0);
                        types->setFocus();
                        QTest::keyClick(types, Qt::Key_Down);
                    }
                    EXPECT_TRUE(types->currentText().startsWith("SVG 矢量图"))
                        << types->currentText().toStdString();
                    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
                    ASSERT_NE(edit, nullptr);
                    edit->setFocus();
                    edit->clear();
                    QTest::keyClicks(edit, name);
                    QTest::keyClick(edit, Qt::Key_Return);
                },
                [](QWidget* widget) { return qobject_cast<QFileDialog*>(widget) != nullptr; });
            QApplication::setActiveWindow(chart);
            QTest::keyClick(chart, Qt::Key_S, Qt::ControlModifier);
            ASSERT_TRUE(waitForEvents(
                [&] { return driver.acted() && !QApplication::activeModalWidget(); }));
        }
        const QString saved = QString::fromStdString((folder / each.saved).string());
        EXPECT_TRUE(chart->statusText().contains("图片已保存到 " + saved))
            << chart->statusText().toStdString();
        EXPECT_TRUE(fileBytes(saved).startsWith(each.begins));
    }

    const QString missing = QString::fromStdString((folder / "gone" / "chart.svg").string());
    setNextFileDialogAnswer(missing);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(chart->statusText().contains("图片没有保存：无法写入 " + missing))
        << chart->statusText().toStdString();
    EXPECT_FALSE(fs::exists(folder / "gone"));
}

// How many pixels of two pictures of one size differ (-1 when their sizes do).
int pixelsApart(const QImage& one, const QImage& other) {
    if (one.size() != other.size())
        return -1;
    const QImage a = one.convertToFormat(QImage::Format_RGB32);
    const QImage b = other.convertToFormat(QImage::Format_RGB32);
    int apart = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            apart += (lineA[x] & 0xffffff) != (lineB[x] & 0xffffff) ? 1 : 0;
    }
    return apart;
}

// The chart is drawn on its own thread: what the window shows, once the series have come
// back, is the very picture 保存图片 draws then (a PNG written on the window thread). After
// the choice of series changes twice in a row, or the window's size changes, the picture
// shown follows the last of them.
TEST_F(TrendWindowTest, TheChartShownIsThePictureSavedOfTheLastSeries) {
    listAndSelect(3, 3);
    pressCtrlT();
    ASSERT_TRUE(fetched());
    TrendWindow* trend = chartWindow();
    TrendChart& chart = trend->chart();
    ASSERT_TRUE(waitForEvents([&] { return chart.drawn(); }, 10000));
    const QImage shown = chart.grab().toImage();

    const QString path = QString::fromStdString((folder / "shown.png").string());
    setNextFileDialogAnswer(path);
    QTest::mouseClick(trend->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    QImage saved;
    ASSERT_TRUE(saved.load(path, "PNG")) << trend->statusText().toStdString();
    ASSERT_EQ(saved.size(), chart.size()); // the window's chart is larger than 800 x 450
    EXPECT_EQ(pixelsApart(shown, saved), 0);
    EXPECT_GT(pixelsOf(shown, trendColour(2)), 12 * 12 + 20); // the lines, not 正在绘制…

    auto* combo = trend->findChild<QComboBox*>("seriesCombo");
    combo->setCurrentText("PC");
    EXPECT_FALSE(chart.drawn());
    QTest::qWait(1); // painted: the PC picture is asked for
    combo->setCurrentText("移动");
    ASSERT_TRUE(waitForEvents([&] { return chart.drawn(); }, 10000));
    expectServiceFigures(fake::Series::Wise);
    EXPECT_EQ(pixelsApart(chart.grab().toImage(), chart.picture(chart.size())), 0);
    EXPECT_NE(pixelsApart(chart.grab().toImage(), shown), 0);

    trend->resize(trend->width() + 160, trend->height() + 90);
    ASSERT_TRUE(waitForEvents([&] { return chart.drawn(); }, 10000));
    EXPECT_EQ(chart.grab().size(), chart.size());
    EXPECT_EQ(pixelsApart(chart.grab().toImage(), chart.picture(chart.size())), 0);
}

// Closing the chart window while its chart is being drawn (ten keywords over three years, a
// drawing of some length): the drawing is abandoned and its thread ends with the window, soon,
// and nothing it leaves behind reaches the closed window. A few times, each closing at
// another point of the drawing.
TEST_F(TrendWindowTest, ClosingTheWindowWhileItsChartIsDrawnEndsTheDrawingWithIt) {
    AdvancedSettings long3 = window->advancedSettings();
    long3.startDate = "2021-01-01";
    long3.endDate = "2023-12-31";
    ASSERT_TRUE(window->setAdvancedSettings(long3));
    listAndSelect(10, 10);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        pressCtrlT();
        ASSERT_TRUE(fetched());
        TrendWindow* trend = chartWindow();
        ASSERT_EQ(trend->chart().lines().size(), 10u);
        auto* combo = trend->findChild<QComboBox*>("seriesCombo");
        // A new choice, painted, starts a drawing; caught under way (a few tries: a quick
        // machine may finish one between two looks).
        bool caught = false;
        for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
            combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
            QElapsedTimer timer;
            timer.start();
            while (!caught && timer.elapsed() < 2000 && !trend->chart().drawn()) {
                QCoreApplication::processEvents();
                caught = trend->chart().drawing();
            }
        }
        ASSERT_TRUE(caught);
        // Further into the drawing each round.
        QElapsedTimer into;
        into.start();
        while (into.elapsed() < round * 5)
            QCoreApplication::processEvents();
        QElapsedTimer closing;
        closing.start();
        trend->close();
        ASSERT_TRUE(waitForEvents([&] { return chartWindow() == nullptr; }, 10000));
        EXPECT_LT(closing.elapsed(), 2000);
    }
    // The main window goes on: another chart opens and is drawn.
    pressCtrlT();
    ASSERT_TRUE(fetched());
    ASSERT_TRUE(waitForEvents([&] { return chartWindow()->chart().drawn(); }, 10000));
}

// The SVG and the PNG come from the one drawing: a line's stretches between days without a
// figure are polylines and a lone day a dot, each point where the PNG has the line's colour;
// the legend's names are text.
TEST(TrendChartTest, TheSvgPictureHoldsTheLinesWhereThePngDrawsThem) {
    TrendChart chart;
    chart.resize(800, 450);
    std::vector<TrendLine> lines;
    for (const char* name : {"关键词", "k&<1"}) {
        TrendLine line{name, {}};
        for (int d = 0; d < 30; ++d) {
            const bool missing = lines.empty() && (d == 10 || d == 11 || d == 19 || d == 21);
            // Zigzags in bands of their own: neither line crosses the other.
            const double value =
                lines.empty() ? 100 + 37 * ((d * 7 + 3) % 11) : 600 + 29 * ((d * 5 + 1) % 11);
            line.points.push_back({kFirstDay + std::chrono::days(d),
                                   missing ? std::nullopt : std::optional<double>(value)});
        }
        lines.push_back(std::move(line));
    }
    chart.setLines(lines, kFirstDay, kFirstDay + std::chrono::days(29));
    const test::SvgDocument svg = test::SvgDocument::read(chart.svgPicture(QSize(800, 450)));
    ASSERT_TRUE(svg.error.isEmpty()) << svg.error.toStdString();
    EXPECT_EQ(drawnStretches(svg, 0), (std::vector<int>{10, 7, 1, 8}));
    EXPECT_EQ(drawnStretches(svg, 1), (std::vector<int>{30}));
    EXPECT_EQ(textsReading(svg, "关键词"), 1);
    EXPECT_EQ(textsReading(svg, "k&<1"), 1);

    const QImage picture = chart.picture(QSize(800, 450));
    EXPECT_EQ(svg.elements.front().attribute("viewBox"),
              QString("0 0 %1 %2").arg(picture.width()).arg(picture.height()));
    for (int i = 0; i < 2; ++i) {
        const QRgb colour = trendColour(i).rgb() & 0xffffff;
        int points = 0;
        for (const test::SvgElement* polyline : svg.named("polyline")) {
            if (polyline->attribute("stroke") != trendColour(i).name())
                continue;
            for (const QString& point : polyline->attribute("points").split(' ')) {
                const int x = static_cast<int>(std::lround(point.section(',', 0, 0).toDouble()));
                const int y = static_cast<int>(std::lround(point.section(',', 1, 1).toDouble()));
                bool near = false;
                for (int dy = -2; dy <= 2 && !near; ++dy)
                    for (int dx = -2; dx <= 2 && !near; ++dx)
                        near = (picture.pixel(x + dx, y + dy) & 0xffffff) == colour;
                EXPECT_TRUE(near) << i << " at " << x << "," << y;
                ++points;
            }
        }
        EXPECT_EQ(points, i == 0 ? 25 : 30);
    }
}

// The drawing alone: a day without a figure is a gap in the line, the days around it are
// drawn; the side's figures go in steps of 1, 2 or 5 and cover every value.
TEST(TrendChartTest, ADayWithoutAFigureIsAGapAndTheTicksCoverTheFigures) {
    TrendChart chart;
    chart.resize(800, 450);
    TrendLine line{"k", {}};
    for (int d = 0; d < 30; ++d)
        line.points.push_back({kFirstDay + std::chrono::days(d),
                               d >= 10 && d < 20 ? std::nullopt : std::optional<double>(70)});
    chart.setLines({line}, kFirstDay, kFirstDay + std::chrono::days(29));
    const QImage picture = chart.picture(QSize(800, 450));
    const QRect plot = chart.plotRect(picture.rect());
    const double perDay = plot.width() / 29.0;
    const QRgb colour = trendColour(0).rgb() & 0xffffff;
    const auto lineAt = [&](double day) {
        // The line's row at 70 of the top tick (80), give or take two pixels.
        const int x = plot.left() + static_cast<int>(day * perDay);
        const int y = plot.bottom() - static_cast<int>(70.0 / 80 * plot.height());
        for (int dy = -2; dy <= 2; ++dy)
            if ((picture.pixel(x, y + dy) & 0xffffff) == colour)
                return true;
        return false;
    };
    EXPECT_TRUE(lineAt(4.5));
    EXPECT_TRUE(lineAt(24.5));
    EXPECT_FALSE(lineAt(14.5));
    EXPECT_FALSE(lineAt(9.5)); // from the last day with a figure to the first without

    const struct {
        double low, high;
        int most;
        std::vector<double> ticks;
    } cases[] = {
        {0, 70, 5, {0, 20, 40, 60, 80}},
        {0, 100, 5, {0, 20, 40, 60, 80, 100}},
        {0, 12345, 5, {0, 5000, 10000, 15000}},
        {0, 0, 5, {0, 0.2, 0.4, 0.6, 0.8, 1}},
        {3, 47, 4, {0, 20, 40, 60}},
    };
    for (const auto& each : cases) {
        const std::vector<double> ticks = niceTicks(each.low, each.high, each.most);
        ASSERT_EQ(ticks.size(), each.ticks.size()) << each.high;
        for (std::size_t i = 0; i < ticks.size(); ++i)
            EXPECT_NEAR(ticks[i], each.ticks[i], 1e-9) << each.high;
    }
}

} // namespace
} // namespace corvanta::chart_test
