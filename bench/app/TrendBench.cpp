// The 趋势图 window while its series arrive: 10 keywords x 3 years (1,096 days, four windows of
// at most 300 days, two requests' worth of five keywords each) from the fake index service on
// loopback, with 30 ms of service latency, on Qt's offscreen platform, while the mouse moves
// over the plot (the day under it drawn at every tick). Every arrival redraws the chart (on
// the chart's own thread; the window thread shows the picture). Goal on the project's 2-core
// machines: the window thread's longest stall (a 10 ms timer's longest gap between two ticks,
// as app_bench measures it) under 50 ms. The machine itself can lose that much: beside the
// window a thread that only sleeps (bench::SleepWitness) notes when it wakes late, and the
// stalls it saw too are the machine's; the longest stall it did not see is the window's figure
// against the goal, with the window thread's own CPU time in its busiest stretch between two
// ticks (the same goal), which other work on the machine does not lengthen. For each stall over
// 40 ms: the window thread's CPU time in it, its wait for a processor, and whether the machine
// lost the time too. Also prints how long the whole fetch took, how long after its end the picture
// of the last series was on screen, the longest paint of the chart widget, and the SVG picture of
// the full chart (its time and size). Each figure line prints the figure, the goal and their
// ratio.

#include "FakeIndexService.h"
#include "WindowBench.h"
#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "app/ResultsModel.h"
#include "app/TrendChart.h"
#include "app/TrendWindow.h"
#include "core/Store.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace corvanta;

// The window thread's own CPU time: a wall-clock gap on a loaded machine may be the
// scheduler's; the CPU time inside it is the window's own work.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The longest paint of the chart, when the last one ended on `clock`, and when the first paint
// that began with the picture of the present lines ready (`shown`) ended, once `watching`.
class PaintTimer : public QObject {
public:
    PaintTimer(const QElapsedTimer& clock, std::function<bool()> shown)
        : clock_(clock), shown_(std::move(shown)) {}
    double longestMs = 0;
    qint64 lastEnd = -1;
    bool watching = false;
    qint64 shownAt = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        const bool current = watching && shownAt < 0 && shown_();
        QElapsedTimer timer;
        timer.start();
        watched->event(event); // QObject::event is public; the widget handles it as always
        longestMs = std::max(longestMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
        lastEnd = clock_.elapsed();
        if (current)
            shownAt = lastEnd;
        return true;
    }

private:
    const QElapsedTimer& clock_;
    std::function<bool()> shown_;
};

// How long the window thread has waited for a processor while ready to run (the kernel's
// schedstat; 0 where it is not kept): a gap that is neither this nor the thread's own CPU time
// is time the thread spent blocked.
double threadQueuedMs() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long onCpu = 0, queued = 0;
    in >> onCpu >> queued;
    return static_cast<double>(queued) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QTemporaryDir folder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    MainWindow::setNextCloseAnswer(true);

    fake::FakeIndexService::Options options;
    options.keepRequests = false;
    options.latencyMs = 30;
    fake::FakeIndexService service(options);
    if (!service.start()) {
        std::fprintf(stderr, "the fake index service did not start: %s\n",
                     service.lastError().c_str());
        return 1;
    }
    Error error;
    auto opened = Store::open((folder.path() + "/store.sqlite").toStdString(), error);
    if (!opened) {
        std::fprintf(stderr, "the store did not open: %s\n", error.detail.c_str());
        return 1;
    }
    MainWindow window(QString::fromStdString(service.baseUrl()), std::move(opened->store), 0.0);
    AdvancedSettings advanced = window.advancedSettings();
    advanced.requestsPerSecond = 0;
    advanced.startDate = "2021-01-01";
    advanced.endDate = "2023-12-31";
    window.setAdvancedSettings(advanced);
    window.show();
    window.findChild<QLineEdit*>("cookieEdit")->setText("BDUSS=corvanta-demo");

    const QString keywords = folder.path() + "/keywords.txt";
    {
        std::ofstream out(keywords.toStdString(), std::ios::binary);
        for (int i = 0; i < TrendWindow::kMostKeywords; ++i)
            out << (i % 2 == 0 ? "\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D" : "keyword") << i << "\r\n";
    }
    setNextFileDialogAnswer(keywords);
    window.findChild<QPushButton*>("importButton")->click();
    if (!bench::waitForEvents(
            [&] { return window.model().rowCount() == TrendWindow::kMostKeywords; }, 30000)) {
        std::fprintf(stderr, "the keywords were not listed\n");
        return 1;
    }
    window.findChild<QTableView*>("keywordList")->selectAll();
    std::printf("Trend window benchmark (offscreen), %d keywords x 1,096 days, 30 ms latency\n",
                TrendWindow::kMostKeywords);

    QElapsedTimer sinceTick, clock;
    qint64 longestGap = 0, longestShortGap = 0, lastTick = -1;
    double lastCpu = 0, lastQueued = 0, longestBusy = 0, busyInLongestGap = 0;
    // Of the gaps over 40 ms: the gap, when it ended (on `clock` and on the witness's clock),
    // the window thread's CPU time in it and its wait for a processor.
    std::vector<std::tuple<qint64, qint64, bench::SleepWitness::Clock::time_point, double, double>>
        gaps;
    bench::SleepWitness witness;
    QTimer ticker;
    TrendChart* chartWidget = nullptr;
    int moves = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The mouse goes across the plot and back, a few pixels a tick.
        if (chartWidget) {
            const QRect plot = chartWidget->plotRect(chartWidget->rect());
            const int span = std::max(1, plot.width());
            const int step = (moves++ * 7) % (2 * span);
            const QPointF at(plot.left() + (step < span ? step : 2 * span - step),
                             plot.center().y());
            QMouseEvent move(QEvent::MouseMove, at, chartWidget->mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(chartWidget, &move);
        }
        const qint64 gap = sinceTick.restart();
        const double cpu = threadCpuMs(), busy = cpu - lastCpu;
        const double queued = threadQueuedMs(), waited = queued - lastQueued;
        lastCpu = cpu;
        lastQueued = queued;
        if (gap <= 40)
            longestShortGap = std::max(longestShortGap, gap);
        else
            gaps.emplace_back(gap, clock.elapsed(), bench::SleepWitness::Clock::now(), busy,
                              waited);
        if (gap > longestGap)
            busyInLongestGap = busy;
        longestGap = std::max(longestGap, gap);
        lastTick = clock.elapsed();
        longestBusy = std::max(longestBusy, busy);
    });
    clock.start();
    window.findChild<QAction*>("trendAction")->trigger();
    auto* chart = window.findChild<TrendWindow*>("trendWindow");
    if (!chart) {
        std::fprintf(stderr, "no chart window opened\n");
        return 1;
    }
    PaintTimer paints(clock, [&] { return chart->chart().drawn(); });
    chart->chart().installEventFilter(&paints);
    chartWidget = &chart->chart();
    sinceTick.start();
    lastCpu = threadCpuMs();
    lastQueued = threadQueuedMs();
    ticker.start(10);
    const bool ended = bench::waitForEvents([&] { return !chart->fetching(); }, 120000);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    chartWidget = nullptr; // the mouse rests: its paints would follow every tick
    // The last arrival's picture is drawn and shown after the fetch has ended: the ticks go on
    // until it is on screen and one tick has followed the last paint, 200 ms after the end.
    const qint64 endedAt = clock.elapsed();
    paints.watching = true;
    const bool shown = bench::waitForEvents(
        [&] {
            return paints.shownAt >= 0 && clock.elapsed() > endedAt + 200 &&
                   lastTick > paints.lastEnd;
        },
        60000);
    ticker.stop();
    if (!ended || !shown ||
        chart->chart().lines().size() != static_cast<std::size_t>(TrendWindow::kMostKeywords)) {
        std::fprintf(stderr, "the fetch did not draw every keyword: %s\n",
                     chart->statusText().toStdString().c_str());
        return 1;
    }
    std::printf("  (the fetch took %.2f s; the last series' picture was on screen %lld ms after"
                " its end; %d mouse moves)\n",
                seconds, static_cast<long long>(std::max<qint64>(0, paints.shownAt - endedAt)),
                moves);
    qint64 longestUnexplained = std::max<qint64>(longestShortGap, 1);
    for (const auto& [gap, when, endedOn, busy, waited] : gaps) {
        const bool machine = witness.lateWithin(endedOn - std::chrono::milliseconds(gap), endedOn);
        if (!machine)
            longestUnexplained = std::max(longestUnexplained, gap);
        std::printf("  gap %lld ms at %lld ms: the window thread's CPU time %.1f ms, waiting for a"
                    " processor %.1f ms%s\n",
                    static_cast<long long>(gap), static_cast<long long>(when), busy, waited,
                    machine ? "; the sleeping thread woke late then too" : "");
    }
    std::printf("  (the sleeping thread's latest wake-up: %.1f ms late)\n",
                witness.longestLateMs());
    std::printf("  (longest paint of the chart widget %.1f ms; the window thread's CPU time in the"
                " longest stall"
                " %.1f ms)\n",
                paints.longestMs, busyInLongestGap);
    bench::report("longest stall, 10 keywords x 3 years arriving (ms)",
                  static_cast<double>(std::max<qint64>(longestGap, 1)), 50, "ms");
    bench::report("longest stall the machine did not share (ms)",
                  static_cast<double>(longestUnexplained), 50, "ms");
    bench::report("window thread's longest busy stretch, the same (CPU ms)",
                  std::max(longestBusy, 0.1), 50, "ms");

    // The picture as SVG, as 保存图片 writes it.
    QElapsedTimer svgTimer;
    svgTimer.start();
    const QByteArray svg = chart->chart().svgPicture();
    const double svgMs = static_cast<double>(svgTimer.nsecsElapsed()) / 1e6;
    bench::report("SVG of the 10 x 3-year chart (ms)", svgMs, 1000, "ms");
    std::printf("  (the SVG holds %.0f KB)\n", static_cast<double>(svg.size()) / 1024.0);
    chart->close();
    window.close();
    service.stop();
    return 0;
}
