#include "app/TrendChart.h"

#include "app/SvgPicture.h"
#include "util/Platform.h"

#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

namespace corvanta {

namespace {

using std::chrono::sys_days;

constexpr int kTickLength = 4;
constexpr int kLegendSwatch = 12;
constexpr int kLegendGap = 16;    // between two keywords of the legend
constexpr int kDateLabelGap = 16; // least room between two dates along the bottom

QString chartDayText(sys_days day) {
    const std::chrono::year_month_day date{day};
    return QString("%1-%2-%3")
        .arg(static_cast<int>(date.year()))
        .arg(static_cast<unsigned>(date.month()), 2, 10, QChar('0'))
        .arg(static_cast<unsigned>(date.day()), 2, 10, QChar('0'));
}

QString chartTickText(double value) {
    return QString::number(value, 'g', 12);
}

QString chartValueText(double value) {
    return QString::number(value, 'f', 0);
}

// Where the parts of the chart go in an area: the legend's rows on top, the plot below.
struct ChartLayout {
    QRect plot;
    std::vector<QRect> legendItems; // one per line: its swatch and name
    std::vector<double> ticks;      // up the side
    int dateStep = 1;               // days from one date label to the next
};

ChartLayout layoutChart(const QFontMetrics& metrics, const QRect& area,
                        const std::vector<TrendLine>& lines, double top, int dayCount) {
    ChartLayout layout;
    const int margin = 10;
    const int lineHeight = metrics.height();

    // The legend: each keyword after the last, wrapped at the area's width.
    int x = area.left() + margin, y = area.top() + margin;
    for (const TrendLine& line : lines) {
        const int width = kLegendSwatch + 4 + metrics.horizontalAdvance(line.name);
        if (x > area.left() + margin && x + width > area.right() - margin) {
            x = area.left() + margin;
            y += lineHeight + 4;
        }
        layout.legendItems.emplace_back(x, y, width, lineHeight);
        x += width + kLegendGap;
    }
    const int legendBottom = lines.empty() ? area.top() + margin : y + lineHeight + margin;

    layout.ticks = niceTicks(0, top, 5);
    int tickWidth = 0;
    for (const double tick : layout.ticks)
        tickWidth = std::max(tickWidth, metrics.horizontalAdvance(chartTickText(tick)));
    // A date is centred on its day: half of one stands out on either side of the plot.
    const int dateWidth = metrics.horizontalAdvance("0000-00-00");
    const int left =
        area.left() + std::max(margin + tickWidth + kTickLength + 4, dateWidth / 2 + 4);
    const int right = area.right() - std::max(margin, dateWidth / 2 + 4);
    const int bottom = area.bottom() - margin - lineHeight - kTickLength - 2;
    const int plotTop = legendBottom + lineHeight / 2; // room for the top tick's text
    layout.plot = QRect(QPoint(left, plotTop),
                        QPoint(std::max(left + 1, right), std::max(plotTop + 1, bottom)));

    // The shortest of these steps whose labels do not run into each other.
    const double perDay =
        dayCount > 1 ? static_cast<double>(layout.plot.width()) / (dayCount - 1) : 0;
    static constexpr std::array steps = {1, 2, 3, 7, 14, 30, 61, 91, 182, 365, 730, 1826, 3652};
    layout.dateStep = steps.back();
    for (const int step : steps) {
        if (perDay * step >= dateWidth + kDateLabelGap) {
            layout.dateStep = step;
            break;
        }
    }
    return layout;
}

double trendTopValue(const TrendData& data) {
    double top = 0;
    for (const TrendLine& line : data.lines)
        for (const TrendPoint& point : line.points)
            if (point.value)
                top = std::max(top, *point.value);
    return top;
}

// Paints `data` into `area` of any device; stops before the next line when
// `abandoned` says so (the painter is left as it was) and then returns false.
bool paintTrend(QPainter& painter, const QRect& area, const TrendData& data,
                const std::function<bool()>& abandoned) {
    painter.save();
    painter.fillRect(area, Qt::white);
    const QFontMetrics metrics = painter.fontMetrics();
    const int days = static_cast<int>((data.to - data.from).count()) + 1;
    const ChartLayout layout = layoutChart(metrics, area, data.lines, trendTopValue(data), days);
    const QRect& plot = layout.plot;
    const double top = layout.ticks.back();
    const double perDay = days > 1 ? static_cast<double>(plot.width()) / (days - 1) : 0;
    const auto xOf = [&](sys_days day) {
        return plot.left() + static_cast<double>((day - data.from).count()) * perDay;
    };
    const auto yOf = [&](double value) { return plot.bottom() - value / top * plot.height(); };

    // Figures up the side, with light lines across the plot.
    const QColor grid(0xe6, 0xe6, 0xe6), axis(0x60, 0x60, 0x60);
    for (const double tick : layout.ticks) {
        const int y = static_cast<int>(std::lround(yOf(tick)));
        painter.setPen(grid);
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(axis);
        painter.drawLine(plot.left() - kTickLength, y, plot.left(), y);
        const QRect label(area.left(), y - metrics.height() / 2,
                          plot.left() - kTickLength - 4 - area.left(), metrics.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, chartTickText(tick));
    }
    // Dates along the bottom, each centred on its day.
    const int dateWidth = metrics.horizontalAdvance("0000-00-00");
    for (sys_days day = data.from; day <= data.to; day += std::chrono::days(layout.dateStep)) {
        const int x = static_cast<int>(std::lround(xOf(day)));
        painter.drawLine(x, plot.bottom(), x, plot.bottom() + kTickLength);
        painter.drawText(
            QRect(x - dateWidth, plot.bottom() + kTickLength + 2, 2 * dateWidth, metrics.height()),
            Qt::AlignHCenter | Qt::AlignTop, chartDayText(day));
    }
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());

    // The lines: each stretch of days with figures is one polyline; a day without a figure
    // (or a day the series does not have) breaks it. A lone day is a dot.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setClipRect(plot.adjusted(-2, -2, 2, 2));
    QPolygonF stretch;
    for (std::size_t i = 0; i < data.lines.size(); ++i) {
        const QColor colour = trendColour(static_cast<int>(i));
        // A cosmetic pen is stroked by the raster engine directly rather than as a path; two
        // pixels wide, every stretch of the line has pixels wholly in its colour.
        QPen pen(colour, 2.0);
        pen.setCosmetic(true);
        pen.setJoinStyle(Qt::RoundJoin);
        // On a picture of pixels the line goes as separate segments with square caps (which
        // close the joints): the raster engine draws those one by one, where a polyline of
        // three years of days whose figures jump from day to day was stroked and filled as one
        // path in seconds, the window standing still at every paint. A vector picture keeps
        // the polyline.
        const bool raster = painter.paintEngine() != nullptr &&
                            painter.paintEngine()->type() == QPaintEngine::Raster;
        QPen segmentPen = pen;
        segmentPen.setCapStyle(Qt::SquareCap);
        QVector<QLineF> segments;
        const auto drawStretch = [&] {
            if (stretch.size() == 1) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                painter.drawEllipse(stretch.front(), 2.0, 2.0);
            } else if (stretch.size() > 1 && raster) {
                segments.clear();
                for (qsizetype k = 1; k < stretch.size(); ++k)
                    segments.append(QLineF(stretch[k - 1], stretch[k]));
                painter.setPen(segmentPen);
                painter.setBrush(Qt::NoBrush);
                painter.drawLines(segments);
            } else if (stretch.size() > 1) {
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawPolyline(stretch);
            }
            stretch.clear();
        };
        if (abandoned && abandoned()) {
            painter.restore();
            return false;
        }
        std::optional<sys_days> previous;
        for (const TrendPoint& point : data.lines[i].points) {
            if (!point.value || (previous && point.day != *previous + std::chrono::days(1)))
                drawStretch();
            if (point.value)
                stretch << QPointF(xOf(point.day), yOf(*point.value));
            previous = point.day;
        }
        drawStretch();
    }
    painter.setClipping(false);

    // The legend: a swatch in the line's colour and the keyword.
    for (std::size_t i = 0; i < layout.legendItems.size(); ++i) {
        const QRect& item = layout.legendItems[i];
        const QRect swatch(item.left(), item.center().y() - kLegendSwatch / 2, kLegendSwatch,
                           kLegendSwatch);
        painter.fillRect(swatch, trendColour(static_cast<int>(i)));
        painter.setPen(Qt::black);
        painter.drawText(item.adjusted(kLegendSwatch + 4, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, data.lines[i].name);
    }
    painter.restore();
    return true;
}

// Draws `text` on an image thrown away, wrapped so that every character is drawn.
void drawOutOfSight(const QFont& font, const QString& text) {
    QImage scratch(480, 240, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::white);
    QPainter painter(&scratch);
    painter.setFont(font);
    painter.drawText(scratch.rect(), Qt::TextWordWrap, text);
}

} // namespace

std::vector<double> niceTicks(double low, double high, int most) {
    most = std::max(1, most);
    if (!(high > low))
        high = low + 1;
    const double raw = (high - low) / most;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (;;) {
        for (const double multiple : {1.0, 2.0, 5.0}) {
            const double step = multiple * power;
            if (step < raw * (1 - 1e-9))
                continue;
            const double first = std::floor(low / step + 1e-9);
            const double last = std::ceil(high / step - 1e-9);
            if (last - first > most)
                continue;
            std::vector<double> ticks;
            for (double k = first; k <= last + 0.5; k += 1)
                ticks.push_back(k * step);
            return ticks;
        }
        power *= 10;
    }
}

QColor trendColour(int index) {
    // Tableau's ten: told apart in print, on screen and by most colour-blind readers.
    static constexpr std::array<QRgb, 10> colours = {0x4e79a7, 0xf28e2b, 0xe15759, 0x76b7b2,
                                                     0x59a14f, 0xedc948, 0xb07aa1, 0xff9da7,
                                                     0x9c755f, 0xbab0ac};
    return QColor::fromRgb(colours[static_cast<std::size_t>(index) % colours.size()]);
}

TrendChart::TrendChart(QWidget* parent)
    : QWidget(parent), data_(std::make_shared<const TrendData>()) {
    setObjectName("trendChart");
    setMouseTracking(true);
    setMinimumSize(640, 360);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TrendChart::~TrendChart() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
        latest_ = 0;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TrendChart::setLines(std::vector<TrendLine> lines, sys_days from, sys_days to) {
    auto given = std::make_shared<TrendData>();
    given->lines = std::move(lines);
    given->from = from;
    given->to = std::max(from, to);
    for (TrendLine& line : given->lines)
        std::erase_if(line.points, [&](const TrendPoint& point) {
            return point.day < given->from || point.day > given->to;
        });
    data_ = std::move(given);
    ++version_;
    update();
}

QRect TrendChart::plotRect(const QRect& area) const {
    const int days = static_cast<int>((data_->to - data_->from).count()) + 1;
    return layoutChart(fontMetrics(), area, data_->lines, trendTopValue(*data_), days).plot;
}

void TrendChart::paintChart(QPainter& painter, const QRect& area) const {
    paintTrend(painter, area, *data_, {});
}

TrendChart::Frame TrendChart::currentFrame() const {
    return {version_, size(), devicePixelRatioF(), font().toString()};
}

bool TrendChart::drawn() const {
    const Frame frame = currentFrame();
    std::lock_guard lock(mutex_);
    return !shown_.isNull() && shownFrame_ == frame;
}

void TrendChart::prepareText(const QString& text) {
    {
        std::lock_guard lock(mutex_);
        preparedText_ = text;
        preparedFont_ = font().toString();
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { drawPictures(); });
    wake_.notify_one();
    drawOutOfSight(font(), text);
}

void TrendChart::requestPicture(const Frame& frame) {
    requested_ = frame;
    {
        std::lock_guard lock(mutex_);
        pending_ = Request{frame, data_, ++serial_};
        latest_ = serial_;
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { drawPictures(); });
    wake_.notify_one();
}

void TrendChart::drawPictures() {
    // A picture takes tens of milliseconds of a processor: the window's thread goes first.
    platform::lowerCurrentThreadPriority();
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || pending_ || !preparedText_.isEmpty(); });
            if (stopping_)
                return;
            if (!preparedText_.isEmpty()) {
                const QString text = std::exchange(preparedText_, QString());
                QFont font;
                font.fromString(preparedFont_);
                lock.unlock();
                drawOutOfSight(font, text);
                continue;
            }
            request = std::move(*pending_);
            pending_.reset();
            drawing_ = true;
        }
        // Drawn in device pixels; the painter works in the widget's own units.
        const qreal ratio = request.frame.pixelRatio;
        QImage image(QSize(static_cast<int>(std::ceil(request.frame.size.width() * ratio)),
                           static_cast<int>(std::ceil(request.frame.size.height() * ratio))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        bool done = false;
        {
            QPainter painter(&image);
            // A font of this thread's own, made from the widget's description.
            QFont font;
            font.fromString(request.frame.font);
            painter.setFont(font);
            done = paintTrend(painter, QRect(QPoint(0, 0), request.frame.size), *request.data,
                              [&] { return latest_.load() != request.serial; });
        }
        if (done) {
            std::lock_guard lock(mutex_);
            shown_ = std::move(image);
            shownFrame_ = request.frame;
        }
        drawing_ = false;
        // The chart waits for this thread before it goes: it is there to take the call. The
        // picture is under the mutex; the call, by name, carries nothing but the wake-up.
        if (done)
            QMetaObject::invokeMethod(this, "pictureDrawn", Qt::QueuedConnection);
    }
}

QImage TrendChart::picture(QSize least) const {
    QImage image(size().expandedTo(least), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font());
    paintChart(painter, image.rect());
    return image;
}

QByteArray TrendChart::svgPicture(QSize least) const {
    SvgPaintDevice device(size().expandedTo(least));
    QPainter painter(&device);
    painter.setFont(font());
    paintChart(painter, QRect(0, 0, device.width(), device.height()));
    painter.end();
    return device.document();
}

QString TrendChart::hoverText() const {
    if (!hover_)
        return {};
    QStringList text{chartDayText(*hover_)};
    for (const TrendLine& line : data_->lines) {
        const auto point = std::find_if(line.points.begin(), line.points.end(),
                                        [&](const TrendPoint& p) { return p.day == *hover_; });
        text << line.name + "：" +
                    (point != line.points.end() && point->value ? chartValueText(*point->value)
                                                                : QString("无数据"));
    }
    return text.join('\n');
}

void TrendChart::pictureDrawn() {
    update();
}

void TrendChart::paintEvent(QPaintEvent*) {
    // The lines are drawn on the chart's thread: here the last picture is shown (stretched
    // while the widget's size changes) and a new one is asked for when it is out of date.
    const Frame frame = currentFrame();
    QImage shown;
    bool current = false;
    {
        std::lock_guard lock(mutex_);
        shown = shown_;
        current = shownFrame_ == frame;
    }
    if (!current && requested_ != frame)
        requestPicture(frame);
    QPainter painter(this);
    if (shown.isNull()) {
        painter.fillRect(rect(), Qt::white);
        painter.setPen(QColor(0x60, 0x60, 0x60));
        painter.drawText(rect(), Qt::AlignCenter, "正在绘制…");
        return;
    }
    // The picture is opaque: copied as it is, not blended.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(rect()), shown);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!hover_)
        return;
    // The day under the mouse: a line down the plot and a box with each keyword's value.
    const QRect plot = plotRect(rect());
    const int days = static_cast<int>((data_->to - data_->from).count()) + 1;
    const double perDay = days > 1 ? static_cast<double>(plot.width()) / (days - 1) : 0;
    const int x =
        plot.left() + static_cast<int>(std::lround((*hover_ - data_->from).count() * perDay));
    painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 1, Qt::DashLine));
    painter.drawLine(x, plot.top(), x, plot.bottom());

    const QStringList text = hoverText().split('\n');
    const QFontMetrics metrics = fontMetrics();
    int width = 0;
    for (const QString& line : text)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int lineHeight = metrics.height();
    QRect box(0, plot.top() + 4, width + kLegendSwatch + 20, lineHeight * text.size() + 10);
    box.moveLeft(x + 12 + box.width() <= plot.right() ? x + 12 : x - 12 - box.width());
    painter.setPen(QColor(0xa0, 0xa0, 0xa0));
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRect(box);
    for (int i = 0; i < text.size(); ++i) {
        const QRect line(box.left() + 6, box.top() + 5 + i * lineHeight, box.width() - 12,
                         lineHeight);
        int textLeft = line.left();
        if (i > 0) {
            painter.fillRect(QRect(line.left(), line.center().y() - 4, 8, 8), trendColour(i - 1));
            textLeft += kLegendSwatch;
        }
        painter.setPen(Qt::black);
        painter.drawText(QRect(textLeft, line.top(), line.right() - textLeft, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, text[i]);
    }
}

void TrendChart::mouseMoveEvent(QMouseEvent* event) {
    const QRect plot = plotRect(rect());
    std::optional<sys_days> day;
    const QPoint at = event->position().toPoint();
    if (!data_->lines.empty() && plot.adjusted(-4, 0, 4, 0).contains(at)) {
        const int days = static_cast<int>((data_->to - data_->from).count()) + 1;
        const double perDay = days > 1 ? static_cast<double>(plot.width()) / (days - 1) : 1;
        const long offset = std::lround((at.x() - plot.left()) / perDay);
        day = data_->from + std::chrono::days(std::clamp<long>(offset, 0, days - 1));
    }
    if (day != hover_) {
        hover_ = day;
        update();
    }
}

void TrendChart::leaveEvent(QEvent*) {
    if (hover_) {
        hover_.reset();
        update();
    }
}

} // namespace corvanta
