// The trend chart at its largest: 10 keywords x 3 years (10,950 days), painted offscreen into
// a picture, at the chart window's first size and at a large one. Goal on the project's
// 2-core machines: one paint well under a second (1,000 ms is the line; the ratio shows the
// margin). Prints the first paint (caches cold) and the median of the next nine.

#include "WindowBench.h"
#include "app/TrendChart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace corvanta;

// Ten series with seasons, spikes and a few days without data, as real ones have.
std::vector<TrendLine> threeYears(std::chrono::sys_days from, int days) {
    std::vector<TrendLine> lines;
    for (int k = 0; k < 10; ++k) {
        TrendLine line{QString("关键词%1").arg(k + 1), {}};
        line.points.reserve(static_cast<std::size_t>(days));
        for (int d = 0; d < days; ++d) {
            std::optional<double> value;
            if ((d * 7 + k * 13) % 97 != 0)
                value = 1000 * (k + 1) + 400 * std::sin(d / 58.0 + k) + ((d * 31 + k) % 17) * 20;
            line.points.push_back({from + std::chrono::days(d), value});
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::chrono::sys_days from = std::chrono::year_month_day{
        std::chrono::year{2022}, std::chrono::January, std::chrono::day{1}};
    const int days = 3 * 365;
    TrendChart chart;
    chart.setLines(threeYears(from, days), from, from + std::chrono::days(days - 1));
    std::printf("Trend chart benchmark (offscreen), 10 keywords x %d days = %d points\n", days,
                10 * days);

    for (const QSize size : {QSize(880, 470), QSize(1600, 900)}) {
        chart.resize(size);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        const auto paintOnce = [&] {
            QElapsedTimer clock;
            clock.start();
            QPainter painter(&image);
            chart.paintChart(painter, image.rect());
            painter.end();
            return static_cast<double>(clock.nsecsElapsed()) / 1e6;
        };
        const QString what =
            QString("one paint of the chart at %1x%2 (ms)").arg(size.width()).arg(size.height());
        const double first = paintOnce();
        std::vector<double> times;
        for (int i = 0; i < 9; ++i)
            times.push_back(paintOnce());
        std::sort(times.begin(), times.end());
        bench::report((what + ", first").toUtf8().constData(), first, 1000, "ms");
        bench::report((what + ", median of 9").toUtf8().constData(), times[times.size() / 2], 1000,
                      "ms");
    }
    return 0;
}
