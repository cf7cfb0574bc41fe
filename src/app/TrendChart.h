#pragma once

// A line chart of daily series drawn with QPainter: one line per keyword, days along the
// bottom, figures up the side, a legend, and the day under the mouse with every value. It
// only draws what it is given; fetching is the trend window's business. On screen the chart
// is drawn into a picture on a thread of its own, so that a paint of many jagged lines never
// holds up the window: the widget shows the last picture drawn and the hover line on top.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvanta {

// One day of a line; nothing: the service had no figure that day (a gap in the line).
struct TrendPoint {
    std::chrono::sys_days day;
    std::optional<double> value;
};

// One keyword's line: its days in order.
struct TrendLine {
    QString name;
    std::vector<TrendPoint> points;
};

// Tick values for an axis over [low, high]: steps of 1, 2 or 5 times a power of ten, at most
// `most` + 1 of them, the first at or below low and the last at or above high.
std::vector<double> niceTicks(double low, double high, int most);

// The colour of the line at `index`: ten that are told apart easily, then again.
QColor trendColour(int index);

// What one chart draws: its lines over [from, to]. Never changed once made, so that the
// chart's drawing thread reads it while the window goes on.
struct TrendData {
    std::vector<TrendLine> lines;
    std::chrono::sys_days from{}, to{};
};

class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(QWidget* parent = nullptr);
    // Abandons a picture being drawn and waits for the drawing thread.
    ~TrendChart() override;

    // Draws these lines over [from, to] (days outside it are left out).
    void setLines(std::vector<TrendLine> lines, std::chrono::sys_days from,
                  std::chrono::sys_days to);
    const std::vector<TrendLine>& lines() const { return data_->lines; }

    // Paints the chart into `area` of any device (the widget, a picture, a bench's image).
    void paintChart(QPainter& painter, const QRect& area) const;
    // The chart as a picture of at least `least` (the widget's size when larger).
    QImage picture(QSize least = QSize(800, 450)) const;
    // The same picture as an SVG document (UTF-8), drawn by paintChart as well.
    QByteArray svgPicture(QSize least = QSize(800, 450)) const;

    // Where the plot (the lines' rectangle, inside the axes) lies when the chart fills `area`.
    QRect plotRect(const QRect& area) const;

    // The day under the mouse and each line's value that day, one per line; empty when the
    // mouse is not over the plot.
    QString hoverText() const;

    // Draws `text` once, out of sight, on the window thread and on the chart's thread in the
    // chart's font. Finding fonts for characters a thread has not drawn before (a search of
    // the system's fonts for Chinese ones) takes tens of milliseconds, under a lock both
    // threads take: done while the window opens, it does not hold up the window thread while
    // the series arrive or at the first hover.
    void prepareText(const QString& text);

    // Whether the picture on screen is of the present lines, size and font (it is drawn on
    // the chart's thread once the widget is shown; until then the widget says 正在绘制…).
    bool drawn() const;
    // Whether the chart's thread is drawing a picture now.
    bool drawing() const { return drawing_.load(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // What a picture on screen is drawn for: the lines (by their version), the widget's size
    // and pixel ratio, and its font (as QFont::toString describes it: no QFont, whose data
    // holds each thread's font engines, goes to the chart's thread).
    struct Frame {
        quint64 version = 0;
        QSize size;
        qreal pixelRatio = 1;
        QString font;
        bool operator==(const Frame&) const = default;
    };
    struct Request {
        Frame frame;
        std::shared_ptr<const TrendData> data;
        quint64 serial = 0; // counts the requests; never 0
    };

    Frame currentFrame() const;
    // Shows the picture the chart's thread has just drawn.
    Q_INVOKABLE void pictureDrawn();
    // Hands the chart's thread the picture to draw next (in place of one not yet begun, and
    // abandoning one under way); starts the thread the first time.
    void requestPicture(const Frame& frame);
    void drawPictures();

    std::shared_ptr<const TrendData> data_;
    quint64 version_ = 0;
    quint64 serial_ = 0;
    std::optional<std::chrono::sys_days> hover_;
    std::optional<Frame> requested_; // the last frame handed over (window thread only)

    // Shared with the chart's thread, under mutex_: the next picture to draw, the last one
    // drawn and the order to stop. `latest_`, the serial of the last request (0 once the
    // chart goes), lets a drawing under way see that it is out of date.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> pending_;
    QString preparedText_, preparedFont_; // drawn by the thread before anything else
    QImage shown_;
    Frame shownFrame_;
    bool stopping_ = false;
    std::atomic<quint64> latest_{0};
    std::atomic<bool> drawing_{false};
    std::thread thread_;
};

} // namespace corvanta
