// The study manifest reader: elements and attributes in document order, and the documents it
// refuses (not UTF-8, not XML, any document type declaration).
#include "HttpStub.h"

#include "server/StudyManifest.h"
#include "server/XmlNode.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

// Gathers the element names in the order read() returned them, so a whole sequence can be compared
// in one assertion.
QStringList names(const std::vector<StudyManifest::Element> &elements)
{
    QStringList out;
    for (const auto &e : elements)
        out << e.name;
    return out;
}

// Returns the first attribute with this exact key, or an empty QString, so a missing attribute and
// an empty one read the same here.
QString attribute(const StudyManifest::Element &e, const QString &name)
{
    for (const auto &[key, value] : e.attributes)
        if (key == name)
            return value;
    return QString();
}

TEST(StudyManifest, ElementsComeDepthFirstWithTheirAttributesInDocumentOrder)
{
    const auto elements = StudyManifest::read(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Study InstanceUid=\"1.2\" ModalitiesInStudy=\"CT\">"
        "<Series InstanceUid=\"s2\" SeriesNumber=\"2\" Modality=\"CT\"/>"
        "<Group><Series SeriesNumber=\"1\" InstanceUid=\"s1\"><Note/></Series></Group>"
        "<Series><Series InstanceUid=\"inner\"/></Series>"
        "</Study>");
    ASSERT_TRUE(elements);
    // Pre-order: each element comes before its children, and its children before its next sibling,
    // e.g. Group, then its Series, then Note.
    EXPECT_EQ(names(*elements), QStringList({"Study", "Series", "Group", "Series", "Note", "Series", "Series"}));
    const auto &first = (*elements)[1];
    ASSERT_EQ(first.attributes.size(), 3u);
    EXPECT_EQ(first.attributes[0].first, "InstanceUid");
    EXPECT_EQ(first.attributes[2].first, "Modality");
    EXPECT_EQ((*elements)[3].attributes[0].first, "SeriesNumber") << "order as written, not sorted";
    EXPECT_TRUE(StudyManifest::isSeries((*elements)[1]));
    // Index 5 is the outer Series with no attributes, index 6 the inner Series it contains.
    EXPECT_FALSE(StudyManifest::isSeries((*elements)[5])) << "a Series without attributes is none";
    EXPECT_TRUE(StudyManifest::isSeries((*elements)[6])) << "but its children are read";
    EXPECT_EQ(attribute((*elements)[0], "ModalitiesInStudy"), "CT");
}

TEST(StudyManifest, NamesAreMatchedExactly)
{
    // Only the exact name "Series" counts; "series" and "SERIES" are read as elements but are not
    // series.
    const auto elements = StudyManifest::read("<m><series InstanceUid=\"a\"/><SERIES InstanceUid=\"b\"/></m>");
    ASSERT_TRUE(elements);
    for (const auto &e : *elements)
        EXPECT_FALSE(StudyManifest::isSeries(e)) << e.name.toStdString();
}

TEST(StudyManifest, SeriesAttributesGoToTheirFields)
{
    auto record = std::make_shared<Series>();
    Series &series = *record;
    const std::pair<const char *, const char *> attributes[] = {
        {"InstanceUid", "1.2.3"}, {"SeriesNumber", "7a"}, {"Description", "AXIAL"}, {"BodyPartExamined", "CHEST"},
        {"Modality", "CT"}, {"NumberSeriesRelatedInstances", "40"}, {"Unknown", "x"}};
    // "Unknown" is applied as well; the named fields checked below are still expected to hold
    // their own values.
    for (const auto &[name, value] : attributes)
        StudyManifest::applySeriesAttribute(series, name, value);
    EXPECT_EQ(series.seriesId(), "1.2.3");
    // "7a" becomes 7 through the leading-integer rule tested next.
    EXPECT_EQ(series.seriesNumber(), 7);
    EXPECT_EQ(series.seriesDesc(), "AXIAL");
    EXPECT_EQ(series.bodyParts(), "CHEST");
    EXPECT_EQ(series.modality(), "CT");
    EXPECT_EQ(series.numSeriesRelatedInstance(), "40");
}

TEST(StudyManifest, LeadingInteger)
{
    const struct {
        const char *text;
        int value;
    } cases[] = {
        {"7a", 7},            // digits then anything
        {"12", 12},
        {"", 0},              // nothing
        {"abc", 0},           // no digits at the start
        {"  3 ", 3},          // leading blanks skipped
        {"-2x", -2},          // a sign
        {"+5", 5},
        {"a7", 0},
        {"99999999999", 2147483647},  // clamped, not wrapped
    };
    for (const auto &c : cases)
        EXPECT_EQ(StudyManifest::leadingInteger(c.text), c.value) << c.text;
}

TEST(StudyManifest, RefusesWhatIsNotAUtf8XmlDocument)
{
    // Empty input, plain text, mismatched tags and an attribute with invalid UTF-8 bytes must each
    // fail with a non-empty error.
    const QByteArray refused[] = {
        "",
        "not xml at all",
        "<Study><Series InstanceUid=\"1\"></Study>",
        QByteArray("<Study Description=\"") + char(0xC3) + char(0x28) + "\"/>",  // broken UTF-8
    };
    for (const QByteArray &bytes : refused) {
        QString error;
        EXPECT_FALSE(StudyManifest::read(bytes, &error)) << bytes.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(StudyManifest, BillionLaughsIsRefusedWithoutExpansion)
{
    QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE Study [<!ENTITY lol0 \"lol\">";
    // Each lol1 to lol9 is ten references to the one before, so lol9 would expand to 10^9 copies
    // of "lol". The read must refuse at the document type declaration, as the error text and the
    // two-second limit check.
    for (int i = 1; i <= 9; ++i)
        xml += QStringLiteral("<!ENTITY lol%1 \"%2\">")
                   .arg(i)
                   .arg(QStringLiteral("&lol%1;").arg(i - 1).repeated(10))
                   .toUtf8();
    xml += "]><Study><Series InstanceUid=\"&lol9;\" Description=\"&lol9;\">&lol9;</Series></Study>";
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_FALSE(StudyManifest::read(xml, &error));
    EXPECT_TRUE(error.contains("document type")) << error.toStdString();
    EXPECT_LT(timer.elapsed(), 2000);
    // XmlNode::parse must refuse the same input too.
    EXPECT_FALSE(XmlNode::parse(xml)) << "the same door for every answer";
}

TEST(StudyManifest, ExternalEntityIsRefusedAndNeverFetched)
{
    // An external entity or DTD that pointed at the stub would appear in its request log if
    // anything fetched it.
    test::HttpStub stub;
    stub.setHandler(test::HttpStub::answer(200, "<Series InstanceUid=\"leak\"/>", "text/xml"));
    const QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE Study [<!ENTITY ext SYSTEM \""
        + stub.base().toUtf8() + "/entity\">]><Study><Series InstanceUid=\"1\">&ext;</Series></Study>";
    EXPECT_FALSE(StudyManifest::read(xml));
    const QByteArray dtd = "<?xml version=\"1.0\"?><!DOCTYPE Study SYSTEM \"" + stub.base().toUtf8()
        + "/study.dtd\"><Study><Series InstanceUid=\"1\"/></Study>";
    EXPECT_FALSE(StudyManifest::read(dtd));
    // Zero requests show that neither the entity nor the external DTD was fetched.
    EXPECT_EQ(stub.requestCount(), 0u);
}

}
