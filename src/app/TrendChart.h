#pragma once

// A line chart of daily series drawn with QPainter: one line per keyword, days along the
// bottom, figures up the side, a legend, and the day under the mouse with every value. It
// only draws what it is given; fetching is the trend window's business.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <chrono>
#include <optional>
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

class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(QWidget* parent = nullptr);

    // Draws these lines over [from, to] (days outside it are left out).
    void setLines(std::vector<TrendLine> lines, std::chrono::sys_days from,
                  std::chrono::sys_days to);
    const std::vector<TrendLine>& lines() const { return lines_; }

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    double topValue() const;

    std::vector<TrendLine> lines_;
    std::chrono::sys_days from_{}, to_{};
    std::optional<std::chrono::sys_days> hover_;
};

} // namespace corvanta
