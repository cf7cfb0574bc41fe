/*
 * Turns QPainter calls into SVG markup. The engine records pen, brush, transform, opacity,
 * antialiasing and clip in updateState. Each draw call then becomes one self-closing element
 * string appended to body_, placed either by shifting its coordinates or through a matrix
 * attribute. A change of clip closes one clip-path group and opens the next, and text items that
 * follow each other on one baseline merge into a single text element. Images are embedded as
 * base64 PNG. Calls must go begin, drawing, then end; only after end does document() hold the
 * UTF-8 file, served through SvgPaintDevice.
 */
#include "app/SvgPicture.h"

#include <QBuffer>
#include <QImage>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>
#include <QTextItem>
#include <cmath>
#include <optional>

namespace corvanta {

namespace {

// Used both to turn font points into pixels (points × 96 / 72) and to report millimetres and DPI
// in metric().
constexpr int kSvgDpi = 96;

// A coordinate or a length: at most two decimals (a hundredth of a pixel), no trailing zeros.
QString svgNumber(double value) {
    // A non-finite value becomes "0", so the attribute still holds a number.
    if (!std::isfinite(value))
        return "0";
    // 12.5 becomes "12.50" and then "12.5"; 3.0 becomes "3.00" and then "3"; -0.004 becomes
    // "-0.00", then "-0", then "0".
    QString text = QString::number(value, 'f', 2);
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    return text == "-0" ? QString("0") : text;
}

// A transform's factor: six significant digits, a rotation's sines and cosines included.
QString svgFactor(double value) {
    // A 30° rotation's cosine, for example, comes out as 0.866025.
    return std::isfinite(value) ? QString::number(value, 'g', 6) : QString("0");
}

QString svgPoints(const QPointF* points, int count, QPointF shift) {
    QString text;
    // About 14 characters per "x,y " pair are reserved up front, so the string rarely grows while
    // it is built.
    text.reserve(count * 14);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += svgNumber(points[i].x() + shift.x()) + ',' + svgNumber(points[i].y() + shift.y());
    }
    return text;
}

// Moves become M and lines become L. A curve uses three elements, the two control points and the
// end point, so all three are written as one C and the loop skips past the two extra ones. A curve
// element with fewer than two elements after it is left out.
QString svgPathData(const QPainterPath& path, QPointF shift) {
    QString data;
    const auto point = [&](const QPainterPath::Element& e) {
        return svgNumber(e.x + shift.x()) + ' ' + svgNumber(e.y + shift.y());
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        if (!data.isEmpty())
            data += ' ';
        if (e.isMoveTo()) {
            data += 'M' + point(e);
        } else if (e.isLineTo()) {
            data += 'L' + point(e);
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            data += 'C' + point(e) + ' ' + point(path.elementAt(i + 1)) + ' ' +
                    point(path.elementAt(i + 2));
            i += 2;
        }
    }
    return data;
}

QString svgAttribute(const char* name, const QString& value) {
    // The attribute comes with its leading space and an escaped value, so the strings it returns
    // can be concatenated directly onto an element name.
    return QString(" %1=\"%2\"").arg(QLatin1String(name), svgEscaped(value));
}

enum class SvgPaintKind { Fill, Stroke };

// The colour and, when it is not opaque, its opacity times the painter's.
QString svgPaint(SvgPaintKind kind, const QColor& colour, double opacity) {
    const bool fill = kind == SvgPaintKind::Fill;
    // HexRgb drops the alpha channel; the alpha goes into a separate opacity attribute instead.
    QString text = svgAttribute(fill ? "fill" : "stroke", colour.name(QColor::HexRgb));
    // A colour of alpha 0.5 under painter opacity 0.5 writes fill-opacity 0.25. An opaque colour
    // at opacity 1 writes no opacity attribute at all.
    const double alpha = colour.alphaF() * opacity;
    if (alpha < 1)
        text += svgAttribute(fill ? "fill-opacity" : "stroke-opacity", svgNumber(alpha));
    return text;
}

QColor brushColour(const QBrush& brush) {
    // A gradient brush is drawn flat in the colour of its first stop. A gradient with no stops
    // falls back to brush.color().
    if (const QGradient* gradient = brush.gradient(); gradient && !gradient->stops().isEmpty())
        return gradient->stops().constFirst().second;
    return brush.color();
}

// Where an element's own coordinates land in the picture: shifted by the painter's transform
// when that only moves them, else through the element's transform attribute.
struct SvgPlacement {
    QPointF shift;
    QString attribute; // ` transform="matrix(...)"`, or nothing
    // True only when the attribute carries a matrix. paint() uses it to keep cosmetic pens
    // unscaled.
    bool scaled = false;
};

// Text runs that follow each other on one baseline in one font and colour: Qt hands a line
// over in a run per font it falls back to (Latin, Chinese), the picture keeps it whole.
struct SvgTextRun {
    QString text;
    QPointF at;    // the baseline's start
    double width;  // as Qt laid it out
    QString style; // font and colour attributes
    QString placement;
};

} // namespace

// Keeps valid surrogate pairs. It drops lone surrogates, U+FFFE, U+FFFF and control characters
// other than tab, newline and carriage return, which XML 1.0 does not allow. It escapes all five
// markup characters, so the result fits in both text content and quoted attributes.
QString svgEscaped(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            escaped += c;
            escaped += text[++i];
            continue;
        }
        const char16_t u = c.unicode();
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF ||
            (u < 0x20 && u != '\t' && u != '\n' && u != '\r'))
            continue;
        switch (u) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        case '\'':
            escaped += QLatin1String("&apos;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

class SvgPaintEngine final : public QPaintEngine {
public:
    // What this engine draws itself; QPainter renders the rest into images (drawImage).
    SvgPaintEngine()
        : QPaintEngine(PrimitiveTransform | PixmapTransform | PainterPaths | Antialiasing |
                       AlphaBlend | ConstantOpacity) {}

    // Resets every piece of state, so one engine can paint any number of pictures. The size
    // appears in both width/height and the viewBox, which makes one SVG unit one pixel of the
    // device.
    bool begin(QPaintDevice* device) override {
        const QSize size(device->width(), device->height());
        body_.clear();
        text_.reset();
        groupClip_.reset();
        groupOpen_ = false;
        clips_ = 0;
        pen_ = QPen();
        brush_ = QBrush();
        transform_ = QTransform();
        opacity_ = 1;
        antialiased_ = false;
        clipEnabled_ = false;
        clip_.reset();
        head_ = QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" "
                        "width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                        "xml:space=\"preserve\">\n")
                    .arg(size.width())
                    .arg(size.height());
        // Between begin and end, document() is empty.
        document_.clear();
        return true;
    }

    // Pending text is flushed first, because it may belong inside the group that is still open.
    bool end() override {
        flushText();
        if (groupOpen_)
            body_ += "</g>\n";
        groupOpen_ = false;
        document_ = (head_ + body_ + "</svg>\n").toUtf8();
        body_.clear();
        return true;
    }

    // User marks the engine as none of Qt's built-in engine types.
    Type type() const override { return User; }

    const QByteArray& document() const { return document_; }

    void updateState(const QPaintEngineState& changed) override {
        const DirtyFlags flags = changed.state();
        // The transform first: a clip comes with the transform it was set under.
        if (flags & DirtyTransform)
            transform_ = changed.transform();
        if (flags & DirtyPen)
            pen_ = changed.pen();
        if (flags & DirtyBrush)
            brush_ = changed.brush();
        if (flags & DirtyOpacity)
            opacity_ = changed.opacity();
        if (flags & DirtyHints)
            antialiased_ = changed.renderHints().testFlag(QPainter::Antialiasing);
        if (flags & DirtyClipEnabled)
            clipEnabled_ = changed.isClipEnabled();
        // A region clip is turned into a path, so both kinds of clip go through clipWith.
        if (flags & DirtyClipRegion) {
            QPainterPath path;
            path.addRegion(changed.clipRegion());
            clipWith(path, changed.clipOperation());
        }
        if (flags & DirtyClipPath)
            clipWith(changed.clipPath(), changed.clipOperation());
    }

    // Integer rectangles pass one at a time through the floating-point overload, as do the integer
    // lines and points below.
    void drawRects(const QRect* rects, int count) override {
        for (int i = 0; i < count; ++i) {
            const QRectF rect(rects[i]);
            drawRects(&rect, 1);
        }
    }
    void drawRects(const QRectF* rects, int count) override {
        // stroked() decides whether the aliased half-pixel shift applies, because only an outline
        // needs it.
        const SvgPlacement place = placement(stroked());
        for (int i = 0; i < count; ++i) {
            // Normalizing turns a negative width or height positive, which SVG requires.
            const QRectF rect = rects[i].normalized();
            element("rect", svgAttribute("x", svgNumber(rect.x() + place.shift.x())) +
                                svgAttribute("y", svgNumber(rect.y() + place.shift.y())) +
                                svgAttribute("width", svgNumber(rect.width())) +
                                svgAttribute("height", svgNumber(rect.height())) +
                                paint(true, true, place));
        }
    }

    void drawLines(const QLine* lines, int count) override {
        for (int i = 0; i < count; ++i) {
            const QLineF line(lines[i]);
            drawLines(&line, 1);
        }
    }
    void drawLines(const QLineF* lines, int count) override {
        // A line has nothing to fill, so without a pen nothing at all is written.
        if (!stroked())
            return;
        const SvgPlacement place = placement(true);
        for (int i = 0; i < count; ++i) {
            const QPointF a = lines[i].p1() + place.shift, b = lines[i].p2() + place.shift;
            element("line", svgAttribute("x1", svgNumber(a.x())) +
                                svgAttribute("y1", svgNumber(a.y())) +
                                svgAttribute("x2", svgNumber(b.x())) +
                                svgAttribute("y2", svgNumber(b.y())) + paint(false, true, place));
        }
    }

    void drawEllipse(const QRect& rect) override { drawEllipse(QRectF(rect)); }
    void drawEllipse(const QRectF& rect) override {
        const SvgPlacement place = placement(stroked());
        // The radii come from absolute values, so a rectangle of negative size still gives an
        // ellipse.
        const QPointF centre = rect.center() + place.shift;
        element("ellipse", svgAttribute("cx", svgNumber(centre.x())) +
                               svgAttribute("cy", svgNumber(centre.y())) +
                               svgAttribute("rx", svgNumber(std::abs(rect.width()) / 2)) +
                               svgAttribute("ry", svgNumber(std::abs(rect.height()) / 2)) +
                               paint(true, true, place));
    }

    void drawPath(const QPainterPath& path) override {
        if (path.isEmpty())
            return;
        const SvgPlacement place = placement(stroked());
        element("path",
                svgAttribute("d", svgPathData(path, place.shift)) +
                    svgAttribute("fill-rule",
                                 path.fillRule() == Qt::WindingFill ? "nonzero" : "evenodd") +
                    paint(true, true, place));
    }

    void drawPoints(const QPoint* points, int count) override {
        for (int i = 0; i < count; ++i) {
            const QPointF point(points[i]);
            drawPoints(&point, 1);
        }
    }
    void drawPoints(const QPointF* points, int count) override {
        // A point is a dot of the pen's width in the pen's colour, round with a round cap.
        if (!stroked())
            return;
        const SvgPlacement place = placement(true);
        // A zero-width (cosmetic) pen draws one-pixel dots.
        const double width = pen_.widthF() > 0 ? pen_.widthF() : 1;
        const QString fill =
            svgPaint(SvgPaintKind::Fill, pen_.color(), opacity_) + place.attribute +
            (antialiased_ ? QString() : QString(" shape-rendering=\"crispEdges\""));
        for (int i = 0; i < count; ++i) {
            const QPointF at = points[i] + place.shift;
            // A round cap gives a circle of radius width/2. Any other cap gives a square of side
            // width, centred on the point.
            if (pen_.capStyle() == Qt::RoundCap)
                element("circle", svgAttribute("cx", svgNumber(at.x())) +
                                      svgAttribute("cy", svgNumber(at.y())) +
                                      svgAttribute("r", svgNumber(width / 2)) + fill);
            else
                element("rect", svgAttribute("x", svgNumber(at.x() - width / 2)) +
                                    svgAttribute("y", svgNumber(at.y() - width / 2)) +
                                    svgAttribute("width", svgNumber(width)) +
                                    svgAttribute("height", svgNumber(width)) + fill);
        }
    }

    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override {
        QPolygonF polygon;
        polygon.reserve(count);
        for (int i = 0; i < count; ++i)
            polygon << QPointF(points[i]);
        // Integer points are copied into a QPolygonF and passed to the floating-point overload.
        drawPolygon(polygon.constData(), count, mode);
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        // An empty polygon writes nothing.
        if (count <= 0)
            return;
        // A polyline is only stroked: without a pen it writes nothing, and with one its fill is
        // "none".
        if (mode == PolylineMode) {
            if (!stroked())
                return;
            const SvgPlacement place = placement(true);
            element("polyline", svgAttribute("points", svgPoints(points, count, place.shift)) +
                                    paint(false, true, place));
            return;
        }
        // OddEvenMode becomes evenodd. The winding and convex modes become nonzero.
        const SvgPlacement place = placement(stroked());
        element("polygon",
                svgAttribute("points", svgPoints(points, count, place.shift)) +
                    svgAttribute("fill-rule", mode == OddEvenMode ? "evenodd" : "nonzero") +
                    paint(true, true, place));
    }

    void drawPixmap(const QRectF& rect, const QPixmap& pixmap, const QRectF& source) override {
        // Pixmaps go through the image path, so they too end up as embedded PNG.
        drawImage(rect, pixmap.toImage(), source, Qt::AutoColor);
    }
    void drawImage(const QRectF& rect, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags) override {
        // The whole image is used as it is when the source covers it; otherwise the aligned source
        // rectangle is cut out of it.
        const QImage piece =
            source == QRectF(image.rect()) ? image : image.copy(source.toAlignedRect());
        QByteArray png;
        QBuffer buffer(&png);
        // A null image, or one that fails to encode as PNG, draws nothing.
        if (piece.isNull() || !buffer.open(QIODevice::WriteOnly) || !piece.save(&buffer, "PNG"))
            return;
        // Images never take the stroke's half-pixel shift.
        const SvgPlacement place = placement(false);
        QString attributes = svgAttribute("x", svgNumber(rect.x() + place.shift.x())) +
                             svgAttribute("y", svgNumber(rect.y() + place.shift.y())) +
                             svgAttribute("width", svgNumber(rect.width())) +
                             svgAttribute("height", svgNumber(rect.height())) +
                             " preserveAspectRatio=\"none\"" + place.attribute;
        if (opacity_ < 1)
            attributes += svgAttribute("opacity", svgNumber(opacity_));
        element("image", attributes + " xlink:href=\"data:image/png;base64," +
                             QString::fromLatin1(png.toBase64()) + "\"");
    }

    // A run ending at x 50 (started at 10, width 40) takes a next item at x 50.2 on the same
    // baseline in the same style and placement. Its text is appended and the width becomes 50.2 +
    // item width - 10. An item with a different style, a baseline more than 0.01 away or a gap of
    // half a pixel or more starts a new run.
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const QString text = item.text();
        if (text.isEmpty())
            return;
        // The group is settled first: a change of clip flushes the held run inside its old group,
        // so runs only ever merge under one clip.
        prepareGroup();
        const SvgPlacement place = placement(false);
        const QPointF at = p + place.shift;
        const QString style = textStyle(item.font());
        if (text_ && text_->style == style && text_->placement == place.attribute &&
            std::abs(text_->at.y() - at.y()) < 0.01 &&
            std::abs(text_->at.x() + text_->width - at.x()) < 0.5) {
            text_->text += text;
            text_->width = at.x() + item.width() - text_->at.x();
            return;
        }
        flushText();
        // The new run is held back. It is written when the next element, a clip change, a text
        // item that does not fit, or end() flushes it.
        text_ = SvgTextRun{text, at, item.width(), style, place.attribute};
    }

private:
    bool stroked() const { return pen_.style() != Qt::NoPen; }

    // NoClip drops the clip. Otherwise the path is mapped through the current transform into
    // picture coordinates, which is why updateState reads the transform first. IntersectClip
    // intersects it with an existing clip; any other operation replaces the clip.
    void clipWith(const QPainterPath& path, Qt::ClipOperation operation) {
        if (operation == Qt::NoClip) {
            clip_.reset();
            return;
        }
        const QPainterPath mapped = transform_.map(path);
        clip_ = operation == Qt::IntersectClip && clip_ ? clip_->intersected(mapped) : mapped;
    }

    SvgPlacement placement(bool stroke) const {
        // The half pixel is applied after the painter's transform, so it is half a picture pixel
        // at any scale. A translation of (5,3) with an aliased stroke becomes a shift of (5.5,3.5)
        // and no attribute. Anything beyond a translation becomes matrix(m11 m12 m21 m22 dx dy),
        // which is SVG's a-to-f order.
        QTransform transform = transform_;
        // Qt's aliased strokes cover the pixels right of and below their points: half a pixel
        // over, the stroke's middle lies on those pixels' middles.
        if (stroke && !antialiased_)
            transform *= QTransform::fromTranslate(0.5, 0.5);
        if (transform.type() <= QTransform::TxTranslate)
            return {QPointF(transform.dx(), transform.dy()), {}, false};
        return {{},
                QString(" transform=\"matrix(%1 %2 %3 %4 %5 %6)\"")
                    .arg(svgFactor(transform.m11()), svgFactor(transform.m12()),
                         svgFactor(transform.m21()), svgFactor(transform.m22()),
                         svgFactor(transform.dx()), svgFactor(transform.dy())),
                true};
    }

    // The pen's and brush's attributes of a shape that is filled and/or stroked.
    QString paint(bool fill, bool stroke, const SvgPlacement& place) const {
        // Without a brush, or for shapes that are never filled, fill is written as "none", because
        // SVG fills with black by default.
        QString text;
        if (fill && brush_.style() != Qt::NoBrush)
            text += svgPaint(SvgPaintKind::Fill, brushColour(brush_), opacity_);
        else
            text += " fill=\"none\"";
        if (stroke && stroked()) {
            // A cosmetic pen keeps its width on screen. Under a matrix placement that needs
            // non-scaling-stroke; a shift-only placement needs nothing extra.
            const bool cosmetic = pen_.isCosmetic() || pen_.widthF() == 0;
            const double width = pen_.widthF() > 0 ? pen_.widthF() : 1;
            text += svgPaint(SvgPaintKind::Stroke, brushColour(pen_.brush()), opacity_) +
                    svgAttribute("stroke-width", svgNumber(width));
            // FlatCap becomes butt and RoundCap becomes round; SquareCap and anything else become
            // square.
            switch (pen_.capStyle()) {
            case Qt::FlatCap:
                text += " stroke-linecap=\"butt\"";
                break;
            case Qt::RoundCap:
                text += " stroke-linecap=\"round\"";
                break;
            default:
                text += " stroke-linecap=\"square\"";
            }
            // Miter joins, and any style other than round or bevel, get the pen's miter limit,
            // since miter is SVG's default join.
            switch (pen_.joinStyle()) {
            case Qt::RoundJoin:
                text += " stroke-linejoin=\"round\"";
                break;
            case Qt::BevelJoin:
                text += " stroke-linejoin=\"bevel\"";
                break;
            default:
                text += svgAttribute("stroke-miterlimit", svgNumber(pen_.miterLimit()));
            }
            if (pen_.style() != Qt::SolidLine) {
                // Qt's dashes are in pen widths.
                QStringList dashes;
                // Qt's DashLine pattern 4,2 with a pen 2 wide becomes "8 4".
                for (const double dash : pen_.dashPattern())
                    dashes << svgNumber(dash * width);
                if (!dashes.isEmpty())
                    text += svgAttribute("stroke-dasharray", dashes.join(' '));
                if (pen_.dashOffset() != 0)
                    text += svgAttribute("stroke-dashoffset", svgNumber(pen_.dashOffset() * width));
            }
            if (cosmetic && place.scaled)
                text += " vector-effect=\"non-scaling-stroke\"";
        }
        if (!antialiased_)
            text += " shape-rendering=\"crispEdges\"";
        return text + place.attribute;
    }

    // Quotes inside family names are stripped so that the quoting added here stays intact.
    // sans-serif goes last as a fallback. A font given in points is converted at 96 DPI, so 9pt
    // becomes 12px.
    QString textStyle(const QFont& font) const {
        QStringList families;
        for (QString family : font.families()) {
            family.remove('\'').remove('"');
            if (!family.isEmpty())
                families << "'" + family + "'";
        }
        families << "sans-serif";
        const double size =
            font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * kSvgDpi / 72.0;
        QString style = svgAttribute("font-family", families.join(", ")) +
                        svgAttribute("font-size", svgNumber(size));
        // Normal weight writes nothing; any other weight goes out as its number. Any non-normal
        // style, oblique included, is written as italic.
        if (font.weight() != QFont::Normal)
            style += svgAttribute("font-weight", QString::number(font.weight()));
        if (font.style() != QFont::StyleNormal)
            style += " font-style=\"italic\"";
        QStringList decorations;
        if (font.underline())
            decorations << "underline";
        if (font.strikeOut())
            decorations << "line-through";
        if (font.overline())
            decorations << "overline";
        if (!decorations.isEmpty())
            style += svgAttribute("text-decoration", decorations.join(' '));
        // The text takes its colour from the pen, as QPainter draws text with the pen.
        return style + svgPaint(SvgPaintKind::Fill, brushColour(pen_.brush()), opacity_);
    }

    void flushText() {
        if (!text_)
            return;
        // The width Qt laid the text out in: the viewer's fonts, whatever they are, keep the
        // labels where the layout put them.
        body_ += "<text" + svgAttribute("x", svgNumber(text_->at.x())) +
                 svgAttribute("y", svgNumber(text_->at.y())) + text_->style +
                 svgAttribute("textLength", svgNumber(text_->width)) +
                 " lengthAdjust=\"spacingAndGlyphs\"" + text_->placement + ">" +
                 svgEscaped(text_->text) + "</text>\n";
        text_.reset();
    }

    // Shapes drawn under a clip go in a group clipped to it, one group per stretch of shapes
    // under the same clip.
    void prepareGroup() {
        // A clip counts only while it is enabled. Nothing changes when the open group already has
        // the wanted clip, or when no group is open and none is wanted. Otherwise pending text is
        // flushed, the old group closes, and a new group opens if a clip is wanted. The clip path
        // is written without a shift because clip_ is already in picture coordinates.
        std::optional<QPainterPath> wanted;
        if (clipEnabled_ && clip_)
            wanted = clip_;
        if (groupOpen_ ? groupClip_ == wanted : !wanted)
            return;
        flushText();
        if (groupOpen_)
            body_ += "</g>\n";
        groupOpen_ = false;
        groupClip_.reset();
        if (!wanted)
            return;
        // The counter gives ids clip1, clip2 and so on in order. begin resets it, so the ids are
        // unique within one document.
        const QString id = QString("clip%1").arg(++clips_);
        body_ += "<clipPath" + svgAttribute("id", id) + "><path" +
                 svgAttribute("d", svgPathData(*wanted, {})) + "/></clipPath>\n<g" +
                 svgAttribute("clip-path", "url(#" + id + ")") + ">\n";
        groupOpen_ = true;
        groupClip_ = wanted;
    }

    // prepareGroup runs before flushText: a change of group writes the held text inside the old
    // group, and otherwise the text still comes out ahead of this element, keeping the order in
    // which things were drawn.
    void element(const char* name, const QString& attributes) {
        prepareGroup();
        flushText();
        body_ += QLatin1Char('<');
        body_ += QLatin1String(name);
        body_ += attributes;
        body_ += QLatin1String("/>\n");
    }

    QString head_, body_;
    QByteArray document_;
    std::optional<SvgTextRun> text_;
    bool groupOpen_ = false;
    std::optional<QPainterPath> groupClip_;
    int clips_ = 0;

    QPen pen_;
    QBrush brush_;
    QTransform transform_;
    double opacity_ = 1;
    bool antialiased_ = false;
    bool clipEnabled_ = false;
    std::optional<QPainterPath> clip_; // in the picture's coordinates
};

// Each side is at least one pixel, so a 0×300 size becomes 1×300.
SvgPaintDevice::SvgPaintDevice(QSize size)
    : size_(size.expandedTo(QSize(1, 1))), engine_(std::make_unique<SvgPaintEngine>()) {}

SvgPaintDevice::~SvgPaintDevice() = default;

// The device always hands out its one engine, which it owns and which lives as long as the device
// does.
QPaintEngine* SvgPaintDevice::paintEngine() const {
    return engine_.get();
}

QByteArray SvgPaintDevice::document() const {
    return engine_->document();
}

int SvgPaintDevice::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth:
        return size_.width();
    case PdmHeight:
        return size_.height();
    case PdmWidthMM:
        // Millimetres at 96 DPI: 960 pixels give 254 mm.
        return qRound(size_.width() * 25.4 / kSvgDpi);
    case PdmHeightMM:
        return qRound(size_.height() * 25.4 / kSvgDpi);
    case PdmNumColors:
        return 0x7fffffff;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return kSvgDpi;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        // The pixel ratio is 1, so the scaled ratio is the scale factor QPaintDevice defines, as
        // an integer.
        return static_cast<int>(devicePixelRatioFScale());
    default:
        return QPaintDevice::metric(metric);
    }
}

} // namespace corvanta
