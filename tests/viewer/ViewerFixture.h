#pragma once
#include "AlertRecorder.h"
#include "platform/AlertPresenter.h"
#include "store/RecordStore.h"
#include "viewer/SliceFetcher.h"
#include "viewer/StackView.h"

#include <QImage>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace lumora::test {

// A monochrome slice whose pixels depend on its number, so every slice looks different
// and none is symmetric.
QByteArray sliceFile(int number, int size = 64);
QString writeSliceFile(const QString &path, int number, int size = 64);

// The 8-bit min-max rendering of a file by DCMTK itself (Grayscale8), the reference every
// shown slice is held against.
QImage referenceRender(const QString &path);
// Largest difference of two 8-bit grey images of one size; 256 when they differ in size.
int maxDifference(const QImage &a, const QImage &b);
// Quarter turn clockwise and left-right mirror, pixel by pixel.
QImage turnClockwise(const QImage &image);
QImage mirror(const QImage &image);

// A store with one patient, study and series, slices written on demand, a viewer over it,
// and the alerts of both kinds recorded.
class ViewerFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    AccountPtr addAccount(const QString &id, const QString &server);
    // A series of `total` slices in study "study-1"; `stored` of them (from slice 1) on disk
    // with their Instance records; complete when all are stored.
    SeriesPtr makeSeries(int total, int stored, int size = 64, const QString &seriesId = QStringLiteral("series-1"));
    void storeSlice(const SeriesPtr &series, int number, int size = 64);
    QString slicePath(const SeriesPtr &series, int number) const;
    std::unique_ptr<StackView> open(const QString &seriesId, int position = -1);
    // Installs the sample studies and gives their CT series (none when it is missing).
    SeriesPtr installSampleCt();

    std::unique_ptr<RecordStore> store;
    PatientPtr patient;
    StudyPtr study;
    AlertRecorder alerts;
    QStringList sinkAlerts;   // titles of the plain one-button alerts
    bool enoughSpace = true;
    QStringList spaceTests;   // the series ids the space test was asked to spare
};

}
