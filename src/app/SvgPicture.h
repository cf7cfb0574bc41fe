#pragma once

// A paint device that keeps what a QPainter draws on it as an SVG document, so that one
// drawing code gives both a raster picture and a vector one without the Qt Svg module.
// Lines, polylines, polygons, rectangles, ellipses and paths become SVG shapes in their pen's
// and brush's colours, text becomes <text> elements (UTF-8, escaped), images are embedded as
// PNG; the painter's transform and clip are kept. What QPainter cannot hand over as such
// (gradients, patterns, blend modes) it renders into an image, which is embedded.

#include <QByteArray>
#include <QPaintDevice>
#include <QSize>
#include <memory>

namespace corvanta {

class SvgPaintEngine;

class SvgPaintDevice : public QPaintDevice {
public:
    // A picture of `size` pixels (its width, height and viewBox), at 96 dots per inch.
    explicit SvgPaintDevice(QSize size);
    ~SvgPaintDevice() override;
    SvgPaintDevice(const SvgPaintDevice&) = delete;
    SvgPaintDevice& operator=(const SvgPaintDevice&) = delete;

    QPaintEngine* paintEngine() const override;
    // The document in UTF-8, whole once the painter has ended (a new painter starts it again).
    QByteArray document() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize size_;
    std::unique_ptr<SvgPaintEngine> engine_;
};

// `text` as XML character data or an attribute value: &, <, >, " and ' escaped, and the
// characters XML 1.0 cannot hold (control characters but tab, line feed and carriage return,
// a lone half of a surrogate pair, U+FFFE and U+FFFF) left out.
QString svgEscaped(const QString& text);

} // namespace corvanta
