#pragma once
#include "store/Records.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace lumora {

// The study manifest: an XML list of a study's series (and, in the sample archives, of its
// patient and document). Read through XmlNode, so it is parsed without network access and a
// document declaring a DTD (entities, external or not) is refused before any expansion.
// Only element names and attributes are read, never element text.
class StudyManifest {
public:
    struct Element {
        QString name;
        std::vector<std::pair<QString, QString>> attributes;  // in document order
    };

    // Every element in document order: an element, then its children, then its following
    // siblings. Nothing when the bytes are not UTF-8 or not a well-formed document.
    static std::optional<std::vector<Element>> read(const QByteArray &bytes, QString *error = nullptr);

    static inline const QString StudyElement = QStringLiteral("Study");
    static inline const QString SeriesElement = QStringLiteral("Series");
    static inline const QString PatientTraitElement = QStringLiteral("PatientTrait");
    static inline const QString DocumentElement = QStringLiteral("Document");

    // "Series" elements without attributes stand for no series.
    static bool isSeries(const Element &element)
    {
        return element.name == SeriesElement && !element.attributes.empty();
    }
    // Applies one attribute of a "Series" element to `series`; other names are ignored.
    static void applySeriesAttribute(Series &series, const QString &name, const QString &value);
    // The integer at the start of the text ("7a" -> 7), 0 when there is none.
    static int leadingInteger(const QString &text);
};

}
