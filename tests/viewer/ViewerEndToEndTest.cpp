// From the series row to the header panel and back, through the main controller, on the
// sample CT that the sample data installer puts on the device. Two of its slices are gone
// from disk and come from the companion record server.
#include "RecordServerForTests.h"
#include "RecordServer.h"
#include "ViewerFixture.h"
#include "TestSupport.h"
#include "accounts/SampleDataInstaller.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "viewer/DCMHeaderView.h"
#include "viewer/VantiroScrollView.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

class ViewerEndToEnd : public ViewerFixture {
protected:
    void SetUp() override
    {
        ViewerFixture::SetUp();
        server = startRecordServer(QStringLiteral(LUMORA_VIEWER_TEST_DATA) + QStringLiteral("/samples"), home() + QStringLiteral("/mailbox"));
        ASSERT_FALSE(HasFailure());
    }
    void TearDown() override
    {
        stopRecordServer(*server);
        ViewerFixture::TearDown();
    }
    std::unique_ptr<recordserver::RecordServer> server;
};

TEST_F(ViewerEndToEnd, ReadTheSampleCtSliceBySliceThenItsHeader)
{
    const SeriesPtr ct = installSampleCt();
    ASSERT_TRUE(ct);
    ASSERT_TRUE(ct->downloadComplete());
    const int slices = ct->instanceCount();
    ASSERT_EQ(slices, 40);
    // The study also lives on a hospital server, from which two lost slices come back.
    StudyPtr sample = ct->owner();
    auto account = store->insertNew<Account>();
    account->setAccountId("acct-samples");
    account->setServer(server->baseUrl());
    account->setUsername("clinician");
    account->setPassword("secret");
    sample->setSource("acct-samples");
    sample->setAccount(account);
    store->save();
    ASSERT_TRUE(QFile::remove(slicePath(ct, 10)));
    ASSERT_TRUE(QFile::remove(slicePath(ct, 11)));

    LumoraViewController vc(store.get());
    registerDownloadPanels(vc);
    registerViewerPanels(vc);
    vc.onSeries(ct->seriesId());   // what the series row asks for
    auto *stack = vc.panelAs<StackView>(LumoraViewController::Stack);
    ASSERT_TRUE(stack);
    EXPECT_EQ(vc.currentView(), LumoraViewController::Stack);
    EXPECT_EQ(stack->titleLabel()->text(), "AXIAL HEAD 3MM (CT)");
    auto shown = [&] { return stack->scrollView()->imageView() ? stack->scrollView()->imageView()->image() : QImage(); };

    // Every slice in turn, each the 8-bit min-max render of its file.
    int changes = 0;
    QImage previous;
    for (int n = 1; n <= slices; ++n) {
        if (n > 1)
            stack->nextButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stack->imageReady(); }, 10000)) << "slice " << n;
        EXPECT_EQ(stack->sliceLabel()->text(), QStringLiteral("Slice %1 of %2").arg(n).arg(slices));
        const QImage picture = shown();
        EXPECT_LE(maxDifference(picture, referenceRender(slicePath(ct, n))), 1) << "slice " << n;
        changes += picture != previous ? 1 : 0;
        previous = picture;
    }
    EXPECT_GE(changes, slices - 2);   // the phantom changes from slice to slice
    EXPECT_EQ(ct->instanceCount(), 40);   // the two fetched slices reused their records
    QList<int> fetched;
    for (const auto &r : server->requests())
        if (r.target.contains("RetrieveImage") && r.status == 200)
            fetched << r.target.section("instanceNumber=", 1).section('&', 0, 0).toInt();
    EXPECT_EQ(fetched, QList<int>({10, 11}));

    // Play from the last slice: it wraps around and runs on until paused.
    stack->playButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack->index() == 3; }, 5000));
    stack->playButton()->click();
    EXPECT_FALSE(stack->isPlaying());
    const QImage plain = referenceRender(slicePath(ct, stack->index() + 1));

    (stack->findChild<QPushButton *>("rotateRightButton"))->click();
    EXPECT_LE(maxDifference(shown(), turnClockwise(plain)), 1);
    (stack->findChild<QPushButton *>("flipButton"))->click();
    EXPECT_LE(maxDifference(shown(), turnClockwise(mirror(plain))), 1);
    (stack->findChild<QPushButton *>("invertButton"))->click();
    QImage negative = turnClockwise(mirror(plain));
    negative.invertPixels();
    EXPECT_LE(maxDifference(shown(), negative), 1);

    stack->dicomButton()->click();
    EXPECT_EQ(vc.currentView(), LumoraViewController::DicomHeader);
    auto *header = vc.panelAs<DCMHeaderView>(LumoraViewController::DicomHeader);
    ASSERT_TRUE(header);
    const int row = int(header->keys().indexOf("PatientName"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(header->cellAt(row)->valueLabel()->text(), "SAMPLE^ROBERT^CT");
    header->closeButton()->click();
    EXPECT_EQ(vc.currentView(), LumoraViewController::Stack);

    (stack->findChild<QPushButton *>("backButton"))->click();
    EXPECT_EQ(vc.currentView(), LumoraViewController::Home);
    EXPECT_FALSE(vc.isOpen(LumoraViewController::Stack));
}

}
