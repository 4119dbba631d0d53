// Names written by samplegen in each Specific Character Set read back as the same Unicode
// text through the header reader (which the header panel, the record server's folder index
// and local openings all use).

#include "DicomFixtures.h"
#include "TestSupport.h"

#include "dicom/iiDcmDictionary.h"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

TEST(DicomCharacterSets, NamesReadBackAsTheSameUnicodeText)
{
    struct Case {
        const char *term;
        const char *text;
    } cases[] = {
        {"ISO_IR 100", "Müller^Zoë"},
        {"ISO_IR 101", "Dvořák^Łukasz"},
        {"ISO_IR 144", "Иванов^Пётр"},
        {"ISO_IR 126", "Διονύσιος^Παπαδόπουλος"},
        {"ISO_IR 127", "قباني^لنزار"},
        {"ISO_IR 138", "שרון^דבורה"},
        {"ISO_IR 192", "Wang^XiaoDong=王^小東"},
        {"\\ISO 2022 IR 87", "Yamada^Tarou=山田^太郎=やまだ^たろう"},
        {"\\ISO 2022 IR 149", "Hong^Gildong=洪^吉洞=홍^길동"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        const QString file = test::home() + QStringLiteral("/name-%1.dcm").arg(++n);
        const QString text = QString::fromUtf8(c.text);
        QString output;
        ASSERT_TRUE(dicomtest::run(LUMORA_SAMPLEGEN, {"--charset-name", file, QString::fromLatin1(c.term), text}, &output))
            << output.toStdString();
        iiDcmDictionary header(file);
        EXPECT_EQ(header.metaDataSetValueByKey("PatientName"), text);
        EXPECT_EQ(header.metaDataSetValueByKey("StudyDescription"), text);
        EXPECT_EQ(header.metaDataSetValueByKey("SpecificCharacterSet"), QString::fromLatin1(c.term));   // the file's, not UTF-8
    }
}

}
