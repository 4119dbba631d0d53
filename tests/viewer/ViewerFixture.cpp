/*
 * Builds the synthetic slices, the reference renders and the picture transforms that the viewer
 * tests compare against, plus the fixture that gives each test a record store holding one patient
 * and one study. SetUp opens the store and sends alert titles to sinkAlerts. makeSeries adds a
 * series, calls storeSlice for each stored slice, which writes the file through writeSliceFile and
 * adds an Instance record, and then saves. open builds a StackView over the store; its space check
 * logs the series id in spaceTests and answers with enoughSpace. TearDown removes the alert hook
 * that SetUp installed.
 */
#include "ViewerFixture.h"

#include "DicomFixtures.h"
#include "platform/AlertSink.h"
#include "store/RecordFiles.h"
#include "accounts/SampleDataInstaller.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <cstdlib>

namespace lumora::test {

QByteArray sliceFile(int number, int size)
{
    // Writes the file to a scratch path under home(), reads it back and deletes it, so the caller
    // gets only the bytes.
    const QString path = home() + QStringLiteral("/tmp-slice.dcm");
    writeSliceFile(path, number, size);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    QFile::remove(path);
    return bytes;
}

QString writeSliceFile(const QString &path, int number, int size)
{
    // Pixels are indexed row by row as y * size + x. Example for slice 1 at (20, 0): 20*13 + 0*5 +
    // 97 = 357. The block at x < size/4 and y < size/2 holds 4000, which breaks any mirror or turn
    // symmetry.
    std::vector<uint16_t> px(size_t(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            // A bright block in the top-left quarter, and a ramp shifted by the slice number.
            px[size_t(y) * size + x] = uint16_t((x < size / 4 && y < size / 2) ? 4000 : (x * 13 + y * 5 + number * 97) % 3000);
    QDir().mkpath(QFileInfo(path).absolutePath());
    dicomtest::TestFile file;
    file.str(0x0010, 0x0010, QStringLiteral("VIEWER^TEST"))
        .str(0x0020, 0x0013, QString::number(number))
        .str(0x0008, 0x0060, QStringLiteral("CT"))
        .mono(size, size, px);
    return file.save(path);
}

QImage referenceRender(const QString &path)
{
    DicomImage image(QFile::encodeName(path).constData());
    if (image.getStatus() != EIS_Normal)
        return {};
    // DCMTK's min-max window spans the slice's own lowest and highest values, the same default
    // that the viewer is expected to show.
    image.setMinMaxWindow(0);
    QImage out(int(image.getWidth()), int(image.getHeight()), QImage::Format_Grayscale8);
    const auto *data = static_cast<const uchar *>(image.getOutputData(8));
    if (!data)
        return {};
    // Copied row by row because Grayscale8 scanlines are padded to four bytes, while the 8-bit
    // buffer from getOutputData is packed width bytes per row.
    for (int y = 0; y < out.height(); ++y)
        std::copy_n(data + size_t(y) * out.width(), out.width(), out.scanLine(y));
    return out;
}

int maxDifference(const QImage &a, const QImage &b)
{
    // 256 is one above any possible 8-bit difference, so a size mismatch or a null image fails
    // every "<= 1" check.
    if (a.size() != b.size() || a.isNull())
        return 256;
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8), gb = b.convertToFormat(QImage::Format_Grayscale8);
    int worst = 0;
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x)
            worst = std::max(worst, std::abs(int(ga.constScanLine(y)[x]) - int(gb.constScanLine(y)[x])));
    return worst;
}

QImage turnClockwise(const QImage &image)
{
    QImage out(image.height(), image.width(), image.format());
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.setPixel(x, y, image.pixel(y, image.height() - 1 - x));
    return out;
}

QImage mirror(const QImage &image)
{
    QImage out(image.size(), image.format());
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.setPixel(x, y, image.pixel(image.width() - 1 - x, y));
    return out;
}

void ViewerFixture::SetUp()
{
    QString error;
    store = RecordStore::open(RecordStore::defaultPath(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    // The lambda keeps only the title and captures this, which is why TearDown installs an empty
    // sink.
    AlertSink::install([this](const QString &title, const QString &, const QString &) { sinkAlerts << title; });
    patient = store->insertNew<Patient>();
    patient->setPatientId(QStringLiteral("P-1"));
    patient->setName(QStringLiteral("DOE, JANE"));
    patient->setAge(QStringLiteral("52"));
    study = store->insertNew<Study>();
    study->setStudyId(QStringLiteral("study-1"));
    study->setFacility(QStringLiteral("General Hospital"));
    study->setDate(QStringLiteral("03/12/2024"));
    study->setOwner(patient);
}

void ViewerFixture::TearDown() { AlertSink::install({}); }

AccountPtr ViewerFixture::addAccount(const QString &id, const QString &server)
{
    auto a = store->insertNew<Account>();
    a->setAccountId(id);
    a->setName(id);
    a->setServer(server);
    a->setUsername(QStringLiteral("clinician"));
    a->setPassword(QStringLiteral("secret"));
    // The account also becomes the fixture study's source and account. Nothing is saved here.
    study->setSource(id);
    study->setAccount(a);
    return a;
}

QString ViewerFixture::slicePath(const SeriesPtr &series, int number) const
{
    return RecordFiles::absolute(RecordFiles::imagePath(series->owner()->studyId(), series->seriesId(), number));
}

void ViewerFixture::storeSlice(const SeriesPtr &series, int number, int size)
{
    // The file is written at the absolute path, but the Instance stores the relative imagePath,
    // and its id equals the slice number.
    RecordFiles::createRecordFolder(series->owner()->studyId());
    writeSliceFile(slicePath(series, number), number, size);
    auto instance = store->insertNew<Instance>();
    instance->setInstanceId(number);
    instance->setFilePath(RecordFiles::imagePath(series->owner()->studyId(), series->seriesId(), number));
    series->addInstancesObject(instance);
}

SeriesPtr ViewerFixture::makeSeries(int total, int stored, int size, const QString &seriesId)
{
    auto series = store->insertNew<Series>();
    series->setSeriesId(seriesId);
    series->setSeriesDesc(QStringLiteral("AXIAL HEAD"));
    series->setModality(QStringLiteral("CT"));
    series->setBodyParts(QStringLiteral("HEAD"));
    series->setNumSeriesRelatedInstance(QString::number(total));
    series->setOwner(study);
    for (int n = 1; n <= stored; ++n)
        storeSlice(series, n, size);
    // Complete only when every slice is on disk; for example total 10 with stored 4 leaves the
    // series incomplete, so the viewer must fetch the rest.
    series->setDownloadComplete(stored >= total);
    EXPECT_TRUE(store->save());
    return series;
}

std::unique_ptr<StackView> ViewerFixture::open(const QString &seriesId, int position)
{
    auto view = std::make_unique<StackView>(*store, &alerts, [this](const QString &id) {
        spaceTests << id;
        return enoughSpace;
    });
    // The series id is set, and the index when one is given, before viewWillAppear, which then
    // loads that position.
    view->setSeriesID(seriesId);
    if (position >= 0)
        view->makeIndex(position);
    view->viewWillAppear();
    return view;
}

SeriesPtr ViewerFixture::installSampleCt()
{
    // Unpacks the sample data into the fixture's store and returns the first series described as
    // "AXIAL HEAD 3MM".
    SampleDataInstaller(*store).unzipSampleData();
    for (const SeriesPtr &s : store->series())
        if (s->seriesDesc() == QLatin1String("AXIAL HEAD 3MM"))
            return s;
    return nullptr;
}

}
