// The SVG paint device on its own: what a QPainter draws on it comes out as SVG elements in
// the painter's colours, places and clip, and its text escaped and whole.
#include "app/SvgPicture.h"

#include "SvgDocument.h"

#include <QPainter>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace corvanta::svg_test {
namespace {

using test::SvgDocument;
using test::SvgElement;

// The smallest and largest x and y of the numbers in a path's data or a list of points.
QRectF boundsOf(const QString& coordinates) {
    static const QRegularExpression number(R"(-?\d+(\.\d+)?)");
    std::vector<double> values;
    for (auto it = number.globalMatch(coordinates); it.hasNext();)
        values.push_back(it.next().captured().toDouble());
    if (values.size() < 2)
        return {};
    double left = values[0], right = values[0], top = values[1], bottom = values[1];
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        left = std::min(left, values[i]);
        right = std::max(right, values[i]);
        top = std::min(top, values[i + 1]);
        bottom = std::max(bottom, values[i + 1]);
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

TEST(SvgPictureTest, ShapesTextClipAndTransformsOfAPainterBecomeSvgElements) {
    const QString label = "关键词 a&b<c>\"d'e";
    SvgPaintDevice device(QSize(640, 320));
    {
        QPainter painter(&device);
        painter.fillRect(QRect(0, 0, 640, 320), Qt::white);
        // An aliased line covers the pixels below and right of its points, as on a picture.
        painter.setPen(QColor(0x60, 0x60, 0x60));
        painter.drawLine(10, 20, 110, 20);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.save();
        painter.setClipRect(QRect(50, 50, 100, 100));
        QPen pen(QColor(0x4e, 0x79, 0xa7), 1.6);
        pen.setCosmetic(true);
        painter.setPen(pen);
        painter.drawPolyline(QPolygonF{{40, 60}, {100, 80.25}, {160, 70}});
        painter.restore();
        painter.setPen(Qt::black);
        painter.drawText(QRect(10, 200, 600, 30), Qt::AlignLeft | Qt::AlignVCenter, label);
        painter.translate(100, 0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 0, 0, 128));
        painter.drawEllipse(QPointF(10, 250), 2.0, 3.0);
        painter.scale(2, 2);
        painter.drawRect(QRectF(1, 1, 3, 3));
    }
    const QByteArray data = device.document();
    const SvgDocument svg = SvgDocument::read(data);
    ASSERT_TRUE(svg.error.isEmpty()) << svg.error.toStdString() << "\n" << data.toStdString();
    ASSERT_FALSE(svg.elements.empty());
    const SvgElement& root = svg.elements.front();
    EXPECT_EQ(root.name, "svg");
    EXPECT_EQ(root.attribute("viewBox"), "0 0 640 320");
    EXPECT_EQ(root.attribute("width"), "640");

    const auto rects = svg.named("rect");
    ASSERT_EQ(rects.size(), 2u) << data.toStdString();
    EXPECT_EQ(rects[0]->attribute("fill"), "#ffffff");
    EXPECT_EQ(rects[0]->attribute("width"), "640");
    EXPECT_FALSE(rects[0]->attributes.hasAttribute("stroke"));
    EXPECT_EQ(rects[1]->attribute("transform"), "matrix(2 0 0 2 100 0)");
    EXPECT_EQ(rects[1]->attribute("x"), "1");

    const auto lines = svg.named("line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->attribute("stroke"), "#606060");
    EXPECT_EQ(lines[0]->number("x1"), 10.5);
    EXPECT_EQ(lines[0]->number("y1"), 20.5);
    EXPECT_EQ(lines[0]->number("x2"), 110.5);

    // The polyline at its own points, in its pen, inside a group clipped to the clip rect.
    const auto polylines = svg.named("polyline");
    ASSERT_EQ(polylines.size(), 1u);
    const SvgElement& polyline = *polylines[0];
    EXPECT_EQ(polyline.attribute("points"), "40,60 100,80.25 160,70");
    EXPECT_EQ(polyline.attribute("stroke"), "#4e79a7");
    EXPECT_EQ(polyline.attribute("stroke-width"), "1.6");
    EXPECT_EQ(polyline.attribute("fill"), "none");
    ASSERT_FALSE(polyline.clipId.isEmpty());
    const auto clips = svg.named("clipPath");
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ("url(#" + clips[0]->attribute("id") + ")", polyline.clipId);
    const auto paths = svg.named("path");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(boundsOf(paths[0]->attribute("d")), QRectF(50, 50, 100, 100));

    // The text once, whole (its Chinese and Latin runs joined), after the clip was lifted.
    const auto texts = svg.named("text");
    ASSERT_EQ(texts.size(), 1u) << data.toStdString();
    EXPECT_EQ(texts[0]->text, label);
    EXPECT_TRUE(texts[0]->clipId.isEmpty());
    EXPECT_EQ(texts[0]->attribute("fill"), "#000000");
    EXPECT_GT(texts[0]->number("font-size"), 0);
    EXPECT_GE(texts[0]->number("y"), 200);
    EXPECT_LE(texts[0]->number("y"), 230);
    EXPECT_TRUE(data.contains("a&amp;b&lt;c&gt;&quot;d&apos;e"));
    EXPECT_TRUE(data.contains(QString("关键词").toUtf8()));

    const auto ellipses = svg.named("ellipse");
    ASSERT_EQ(ellipses.size(), 1u);
    EXPECT_EQ(ellipses[0]->number("cx"), 110);
    EXPECT_EQ(ellipses[0]->number("cy"), 250);
    EXPECT_EQ(ellipses[0]->number("rx"), 2);
    EXPECT_EQ(ellipses[0]->number("ry"), 3);
    EXPECT_EQ(ellipses[0]->attribute("fill"), "#ff0000");
    EXPECT_NEAR(ellipses[0]->number("fill-opacity"), 0.5, 0.01);
}

TEST(SvgPictureTest, EscapingLeavesOutWhatXmlCannotHold) {
    const struct {
        QString text, escaped;
    } cases[] = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"中文 tab\tline\ncr\r", "中文 tab\tline\ncr\r"},
        {QString("x") + QChar(0x01) + "y" + QChar(0x1f) + QChar(0xfffe), "xy"},
        {QString(QChar(0xd800)) + "z" + QChar(0xdc00), "z"}, // lone halves
        {QString::fromUtf8("\xF0\x9F\x98\x80!"), QString::fromUtf8("\xF0\x9F\x98\x80!")}, // a pair
    };
    for (const auto& each : cases)
        EXPECT_EQ(svgEscaped(each.text), each.escaped) << each.text.toStdString();

    // The same holds inside a picture: it stays well-formed whatever the text.
    SvgPaintDevice device(QSize(200, 100));
    {
        QPainter painter(&device);
        painter.drawText(QPointF(10, 50), QString("bad") + QChar(0x02) + QChar(0xd801) + "<>");
    }
    const SvgDocument svg = SvgDocument::read(device.document());
    EXPECT_TRUE(svg.error.isEmpty()) << svg.error.toStdString();
}

} // namespace
} // namespace corvanta::svg_test
