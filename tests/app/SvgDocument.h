#pragma once
// An SVG document read with QXmlStreamReader into its elements, for tests that check what a
// picture holds: each element's name, attributes, text and the clip of the group it is in.

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <vector>

namespace corvanta::test {

struct SvgElement {
    QString name;
    QXmlStreamAttributes attributes;
    QString text;   // character data directly inside it
    QString clipId; // the clip-path of the nearest group around it ("url(#...)"), if any

    QString attribute(const char* key) const { return attributes.value(key).toString(); }
    double number(const char* key) const { return attributes.value(key).toDouble(); }
};

struct SvgDocument {
    QString error;                    // empty when the document is well-formed XML
    std::vector<SvgElement> elements; // in document order, the root included

    static SvgDocument read(const QByteArray& data) {
        SvgDocument document;
        QXmlStreamReader reader(data);
        std::vector<std::size_t> open; // indexes of the elements not closed yet
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                SvgElement element{reader.name().toString(), reader.attributes(), {}, {}};
                for (auto it = open.rbegin(); it != open.rend(); ++it) {
                    const SvgElement& outer = document.elements[*it];
                    if (outer.name == "g" && outer.attributes.hasAttribute("clip-path")) {
                        element.clipId = outer.attribute("clip-path");
                        break;
                    }
                }
                open.push_back(document.elements.size());
                document.elements.push_back(std::move(element));
            } else if (reader.isEndElement() && !open.empty()) {
                open.pop_back();
            } else if (reader.isCharacters() && !open.empty()) {
                document.elements[open.back()].text += reader.text();
            }
        }
        if (reader.hasError())
            document.error =
                QString("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
        return document;
    }

    std::vector<const SvgElement*> named(const QString& name) const {
        std::vector<const SvgElement*> found;
        for (const SvgElement& element : elements)
            if (element.name == name)
                found.push_back(&element);
        return found;
    }
};

} // namespace corvanta::test
