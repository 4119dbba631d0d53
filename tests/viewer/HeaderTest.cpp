// The DICOM header panel and the main controller's routes around the stack viewer.
#include "Accessibility.h"
#include "DicomFixtures.h"
#include "ViewerFixture.h"
#include "TestSupport.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "platform/ElidedLabel.h"
#include "store/RecordFiles.h"
#include "viewer/DCMHeaderView.h"
#include "viewer/VantiroScrollView.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>
#include <QTableWidget>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

using namespace lumora;
using namespace lumora::test;

namespace {

// "Errors none" stays in the listing, so a value is not dropped just for starting with "Error".
// The keys come back in QVariantMap's sorted order.
TEST(HeaderListing, CleaningDropsErrorTextsAndEmptyValuesOnly)
{
    const QVariantMap dict = {{"PatientName", "DOE^JANE"}, {"StudyID", ""}, {"RedPaletteColorLookupTableData", "Error: Unknown Tag(OW)"},
                              {"ImageComments", "Errors none"}, {"Modality", "CT"}};
    const QVariantMap clean = DCMHeaderView::cleanDicomDict(dict);
    EXPECT_EQ(clean.keys(), QStringList({"Modality", "PatientName"}));
    EXPECT_EQ(dict.size(), 5);   // the given map is not changed
    // The controller's cleaning must give the same result as the panel's.
    EXPECT_EQ(LumoraViewController::cleanDicomDict(dict), clean);
}

// A name with a "Duplicate" suffix takes its base name's tag and follows it. Names the dictionary
// does not know come after every tag.
TEST(HeaderListing, RowsFollowTagOrder)
{
    const QVariantMap dict = {{"PatientName", "A"}, {"Modality", "CT"}, {"Rows", "512"}, {"SOPClassUID", "1.2"},
                              {"PatientNameDuplicate0007", "B"}, {"NotADicomName", "x"}};
    // (0008,0016) (0008,0060) (0010,0010) x2 (0028,0010), unknown names last.
    EXPECT_EQ(DCMHeaderView::keysInTagOrder(dict),
              QStringList({"SOPClassUID", "Modality", "PatientName", "PatientNameDuplicate0007", "Rows", "NotADicomName"}));
}

TEST(HeaderListing, ALongValueWrapsAndItsRowGrows)
{
    // Sixty copies of "word " make 300 characters, and trimming the final space leaves 299.
    const QString longValue = QStringLiteral("word ").repeated(60).trimmed();   // 299 characters
    const QVariantMap dict = {{"Modality", "CT"}, {"ImageComments", longValue}};
    DCMHeaderView panel;
    panel.setDicomHeaderDict(dict);
    ASSERT_EQ(panel.tableView()->rowCount(), 2);
    const int shortRow = DCMHeaderView::rowHeight("CT");
    const int longRow = DCMHeaderView::rowHeight(longValue);
    const int line = QFontMetrics(panel.cellAt(0)->valueLabel()->font()).lineSpacing();
    // A one-line row is one line of the value font plus 20 to 22 points.
    EXPECT_GE(shortRow, line + 20);
    EXPECT_LE(shortRow, line + 22);
    EXPECT_GE(longRow, 4 * line + 20);   // about 35 characters fit in 280 points
    const int longIndex = int(panel.keys().indexOf("ImageComments"));
    EXPECT_EQ(panel.tableView()->rowHeight(longIndex), longRow);
    // The value label is the row's height less the 20 points around it.
    EXPECT_EQ(panel.cellAt(longIndex)->valueLabel()->height(), longRow - 20);
    EXPECT_TRUE(panel.cellAt(longIndex)->valueLabel()->wordWrap());
    panel.show();
    expectAllAccessible(&panel);
    EXPECT_EQ(panel.cellAt(longIndex)->tagLabel()->text(), "ImageComments");
    // An empty value gives just the 20 points around the text.
    EXPECT_EQ(DCMHeaderView::rowHeight(QString()), 20);
    EXPECT_EQ(panel.tableView()->verticalHeader()->defaultSectionSize(), 21);
}

// The values wrap in the width a larger panel gives them, the rows follow, and the row at the
// top of the listing stays there.
TEST(HeaderListing, AWiderPanelWrapsValuesWiderAndKeepsTheTopRow)
{
    const QString longValue = QStringLiteral("word ").repeated(60).trimmed();
    QVariantMap dict;
    for (int i = 0; i < 60; ++i)
        dict.insert(QStringLiteral("Private%1").arg(i, 2, 10, QLatin1Char('0')), longValue);
    DCMHeaderView panel;
    panel.setDicomHeaderDict(dict);
    panel.resize(768, 1004);
    panel.show();
    // Processing events lets the resize and layout take effect before widths are read.
    QCoreApplication::processEvents();
    const int narrow = panel.valueWidth();
    EXPECT_GE(narrow, DCMHeaderView::ValueWidth) << "at 768 the values have at least the tablet's width";
    panel.tableView()->scrollTo(panel.tableView()->model()->index(30, 0), QAbstractItemView::PositionAtTop);
    ASSERT_EQ(panel.tableView()->rowAt(0), 30);
    const int narrowRow = panel.tableView()->rowHeight(30);

    panel.resize(1920, 1080);
    QCoreApplication::processEvents();
    EXPECT_GT(panel.valueWidth(), narrow);
    EXPECT_LT(panel.tableView()->rowHeight(30), narrowRow) << "fewer lines";
    // The row height is recomputed for the current value width, not the default one.
    EXPECT_EQ(panel.tableView()->rowHeight(30), DCMHeaderView::rowHeight(longValue, panel.valueWidth()));
    EXPECT_EQ(panel.cellAt(30)->valueLabel()->width(), panel.valueWidth());
    EXPECT_EQ(panel.tableView()->rowAt(0), 30);
    EXPECT_LE(panel.findChild<QWidget *>("imageView")->width(), DCMHeaderView::MaxFrameWidth);
    // A long attribute name ends in an ellipsis, the whole name in its tooltip.
    DicomHeaderLocalCell cell(QStringLiteral("ReferencedPerformedProcedureStepSequenceAttributeName"), "1");
    cell.show();
    auto *name = qobject_cast<ElidedLabel *>(cell.tagLabel());
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->isElided());
    EXPECT_EQ(name->text(), "ReferencedPerformedProcedureStepSequenceAttributeName");
    EXPECT_EQ(name->toolTip(), "ReferencedPerformedProcedureStepSequenceAttributeName");
}

TEST(HeaderListing, AnEmptyHeaderListsNothing)
{
    DCMHeaderView panel;
    panel.setDicomHeaderDict({});
    EXPECT_EQ(panel.tableView()->rowCount(), 0);
}

TEST(HeaderSearch, FindsRowsByNameTagNumberOrValueAsOneTypes)
{
    const QVariantMap dict = {{"PatientName", "DOE^JANE"}, {"PatientID", "P-1"}, {"Modality", "CT"},
                              {"StudyDescription", "HEAD PATIENT PROTOCOL"}, {"Rows", "512"}, {"Columns", "512"},
                              {"NotADicomName", "0010,0010"}};
    DCMHeaderView panel;
    panel.setDicomHeaderDict(dict);
    struct Case {
        const char *query;
        QStringList shown;
    } cases[] = {
        {"patient", {"StudyDescription", "PatientName", "PatientID"}},   // names and a value
        {"PATIENTNAME", {"PatientName"}},
        {"0010,0010", {"PatientName", "NotADicomName"}},                  // tag number; a value that reads so
        {"(0010,0010)", {"PatientName"}},
        {"00100010", {"PatientName"}},
        {"0010, 0010", {"PatientName"}},
        {"0010,", {"PatientName", "PatientID", "NotADicomName"}},         // the patient group, and the value
        {"0028,0011", {"Columns"}},
        {"doe^j", {"PatientName"}},                                       // by value
        {"512", {"Rows", "Columns"}},
        {"  ct ", {"Modality"}},                                          // spaces around do not count
        {"", {"StudyDescription", "Modality", "PatientName", "PatientID", "Rows", "Columns", "NotADicomName"}},
        {"nothing like it", {}},
    };
    // Each query is typed key by key into a cleared field, so the filter follows what is typed
    // rather than a direct setter.
    for (const Case &c : cases) {
        panel.searchField()->clear();
        QTest::keyClicks(panel.searchField(), QString::fromUtf8(c.query));
        // The expected list is built in the panel's own order, so the order within the table does
        // not matter.
        QStringList expected;   // in the listing's order
        for (const QString &key : panel.keys())
            if (c.shown.contains(key))
                expected << key;
        EXPECT_EQ(panel.shownKeys(), expected) << c.query;
    }
    EXPECT_EQ(panel.searchField()->accessibleName(), "Search the header");

    // A new header keeps the search.
    panel.setSearchText("rows");
    // The new header is filtered by the search already set: only Rows matches "rows".
    panel.setDicomHeaderDict({{"Rows", "256"}, {"Modality", "MR"}});
    EXPECT_EQ(panel.searchField()->text(), "rows");
    EXPECT_EQ(panel.shownKeys(), QStringList{"Rows"});
    panel.searchField()->clear();
    // With no search, both keys show in tag order: Modality (0008,0060) before Rows (0028,0010).
    EXPECT_EQ(panel.shownKeys(), QStringList({"Modality", "Rows"}));
}

// The main controller with only the viewer panels registered, over one stored series.
class ViewerRoutes : public ViewerFixture {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that the store exists before the controller is given it.
        ViewerFixture::SetUp();
        vc = std::make_unique<LumoraViewController>(store.get());
        registerViewerPanels(*vc);
    }
    // panelAs yields nothing when the stack panel is not open, so the tests check stack() before
    // using it.
    StackView *stack() const { return vc->panelAs<StackView>(LumoraViewController::Stack); }
    std::unique_ptr<LumoraViewController> vc;
};

TEST_F(ViewerRoutes, TheHeaderPanelListsTheShownSliceWithoutEmptyOrUnreadableValues)
{
    auto series = makeSeries(2, 2);
    // Slice 2 carries an empty StudyID and a short OW element the reader cannot show.
    dicomtest::TestFile file;
    const Uint16 palette[4] = {1, 2, 3, 4};
    // Slice 2 is an 8 × 8 monochrome image with all 64 pixels at 7. It has a patient name and an
    // empty StudyID.
    file.str(0x0010, 0x0010, "HEADER^TEST").str(0x0020, 0x0010, "").mono(8, 8, std::vector<uint16_t>(64, 7));
    file.dataset()->putAndInsertUint16Array(DCM_RedPaletteColorLookupTableData, palette, 4);
    // This overwrites the stored file of slice 2 with the one built here.
    file.save(slicePath(series, 2));

    vc->onSeries("series-1");
    ASSERT_TRUE(stack());
    EXPECT_EQ(vc->currentView(), LumoraViewController::Stack);
    // Stepping on shows slice 2, whose header the raw dictionary then holds.
    stack()->onNext();
    const QVariantMap raw = stack()->scrollView()->dicomHeaderDict();
    // The raw header still carries the empty and unreadable values, so the dropping checked below
    // is done by the header panel.
    ASSERT_EQ(raw.value("StudyID").toString(), "");
    ASSERT_TRUE(raw.contains("StudyID"));
    ASSERT_EQ(raw.value("RedPaletteColorLookupTableData").toString(), "Error: Unknown Tag(OW)");

    // Playback is started first so the test can show that opening the header stops it.
    stack()->onPlay();
    stack()->dicomButton()->click();
    EXPECT_EQ(vc->currentView(), LumoraViewController::DicomHeader);
    EXPECT_FALSE(stack()->isPlaying());
    auto *header = vc->panelAs<DCMHeaderView>(LumoraViewController::DicomHeader);
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->keys().contains("StudyID"));
    EXPECT_FALSE(header->keys().contains("RedPaletteColorLookupTableData"));
    EXPECT_TRUE(header->keys().contains("PatientName"));
    EXPECT_EQ(header->tableView()->rowCount(), header->keys().size());
    // A snapshot: stepping on does not change it.
    stack()->onNext();
    EXPECT_TRUE(header->dicomHeaderDict().contains("PatientName"));
    EXPECT_EQ(header->dicomHeaderDict().value("PatientName").toString(), "HEADER^TEST");

    // Closing the header returns to the stack and closes the header panel.
    header->closeButton()->click();
    EXPECT_EQ(vc->currentView(), LumoraViewController::Stack);
    EXPECT_FALSE(vc->isOpen(LumoraViewController::DicomHeader));
}

TEST_F(ViewerRoutes, BackReturnsHomeAndDropsTheViewer)
{
    makeSeries(3, 3);
    vc->onSeries("series-1");
    ASSERT_TRUE(stack());
    stack()->findChild<QPushButton *>("backButton")->click();
    EXPECT_EQ(vc->currentView(), LumoraViewController::Home);
    EXPECT_FALSE(vc->isOpen(LumoraViewController::Stack));
}

TEST_F(ViewerRoutes, ABusySeriesOpensNoViewer)
{
    makeSeries(3, 3);
    // The hook reports every series as downloading, so the request to open one is refused.
    vc->downloadHooks().isSeriesBeingDownloaded = [](const QString &) { return true; };
    vc->onSeries("series-1");
    EXPECT_FALSE(stack());
}

TEST_F(ViewerRoutes, OpenedFromTheGridAtAPosition)
{
    makeSeries(10, 10);
    // Position 7 is zero based, so the viewer opens on slice 8 of 10.
    vc->onThumbImageView("series-1", 7);
    ASSERT_TRUE(stack());
    EXPECT_EQ(stack()->sliceLabel()->text(), "Slice 8 of 10");
    EXPECT_EQ(stack()->index(), 7);
}

}
