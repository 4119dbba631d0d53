/*
 * Reads a study manifest into a flat, pre-order list of its elements, keeping only their names and
 * attributes. The bytes must first decode as UTF-8 and then parse as XML. Callers use the
 * attribute helpers to fill a Series from each "Series" element. leadingInteger reads numeric
 * attributes such as the series number leniently.
 */
#include "server/StudyManifest.h"

#include "server/XmlNode.h"

#include <QStringDecoder>
#include <algorithm>
#include <limits>

namespace lumora {

namespace {

void collect(const XmlNode &node, std::vector<StudyManifest::Element> &out)
{
    // Text, comments and other non-element nodes are skipped.
    if (!node.isElement())
        return;
    out.push_back({node.name, node.attributes});
    for (const XmlNode &child : node.children)
        collect(child, out);
}

}

std::optional<std::vector<StudyManifest::Element>> StudyManifest::read(const QByteArray &bytes, QString *error)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(bytes));
    if (utf8.hasError()) {
        if (error)
            *error = QStringLiteral("The manifest is not UTF-8 text.");
        return std::nullopt;
    }
    const auto root = XmlNode::parse(bytes, error);
    if (!root)
        return std::nullopt;
    std::vector<Element> elements;
    collect(*root, elements);
    return elements;
}

void StudyManifest::applySeriesAttribute(Series &series, const QString &name, const QString &value)
{
    if (name == QLatin1String("InstanceUid"))
        series.setSeriesId(value);
    else if (name == QLatin1String("SeriesNumber"))
        series.setSeriesNumber(leadingInteger(value));
    else if (name == QLatin1String("Description"))
        series.setSeriesDesc(value);
    else if (name == QLatin1String("BodyPartExamined"))
        series.setBodyParts(value);
    else if (name == QLatin1String("Modality"))
        series.setModality(value);
    else if (name == QLatin1String("NumberSeriesRelatedInstances"))
        series.setNumSeriesRelatedInstance(value);
}

int StudyManifest::leadingInteger(const QString &text)
{
    // As a C scanner reads it: leading blanks, an optional sign, then digits.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    // The sign belongs to the slice parsed below, so " -12x" gives -12, while a lone "+" leaves no
    // digits and gives 0.
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        ++i;
    while (i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
        ++i;
    bool ok = false;
    const long long value = text.mid(start, i - start).toLongLong(&ok);
    // A failed conversion gives 0, which covers empty slices and digit runs too long for a long
    // long.
    if (!ok)
        return 0;
    // Values beyond int are clamped, so "99999999999" becomes the int maximum.
    return int(std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}
