/*
 * Writes synthetic multi-frame colour ultrasound files into a series' record folder and records
 * each as an Instance in the store, then gives tests an independent DCMTK rendering of any frame
 * to compare with what the viewer shows. storeCine builds the pixels, writes the file through
 * dicomtest::TestFile, adds the Instance, updates download completeness and saves the store.
 * frameReference decodes a single frame on its own, so sameColour(shownPicture(view),
 * frameReference(...)) checks the viewer's frame selection and decoding against DCMTK.
 */
#include "CineFixture.h"

#include "DicomFixtures.h"
#include "store/RecordFiles.h"
#include "viewer/VantiroScrollView.h"

#include <QFile>

#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>

namespace lumora::test {

void CineFixture::storeCine(const SeriesPtr &series, int number, int frames, const std::vector<HeaderValue> &values,
                            int width, int height)
{
    RecordFiles::createRecordFolder(series->owner()->studyId());
    // Frame-major interleaved RGB of frames × height × width × 3 bytes, e.g. 160 × 120 × 3 × 30 =
    // 1,728,000 bytes for a default 30-frame file.
    std::vector<uint8_t> px(size_t(width) * height * 3 * frames);
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t *p = &px[((size_t(f) * height + y) * width + x) * 3];
                // A bright bar that moves with the frame over a ramp of the image number.
                const bool bar = std::abs(x - (f * 7 + number * 13) % width) < 4;
                // Off the bar, red stays below 200, so the bar's 250 never blends into the ramp.
                p[0] = bar ? 250 : uint8_t((x * 3 + number * 40) % 200);
                p[1] = uint8_t((y * 2 + f * 9) % 256);
                p[2] = uint8_t((x + y + f * 5) % 256);
            }
    dicomtest::TestFile file;
    file.str(0x0010, 0x0010, QStringLiteral("CINE^TEST"))
        .str(0x0008, 0x0060, QStringLiteral("US"))
        .str(0x0020, 0x0013, QString::number(number))
        .rgb(height, width, px)
        .str(0x0028, 0x0008, QString::number(frames));
    // Extra values are written after the defaults, e.g. 0018,1063 "40" from the cine tests.
    for (const HeaderValue &v : values)
        file.str(v.group, v.element, QString::fromLatin1(v.value));
    // A failed save ends the method here, so no Instance is recorded for a missing file.
    ASSERT_FALSE(file.save(slicePath(series, number)).isEmpty());
    auto instance = store->insertNew<Instance>();
    instance->setInstanceId(number);
    instance->setFilePath(RecordFiles::imagePath(series->owner()->studyId(), series->seriesId(), number));
    series->addInstancesObject(instance);
    // Complete once the instance count reaches the series' expected count, e.g. the third file of
    // makeSeries(3, 0).
    series->setDownloadComplete(int(series->instances().size()) >= series->numSeriesRelatedInstance().toInt());
    store->save();
}

QImage frameReference(const QString &path, int frame)
{
    // Decodes only `frame`, with a frame count of 1.
    DicomImage image(QFile::encodeName(path).constData(), 0, static_cast<unsigned long>(frame), 1);
    if (image.getStatus() != EIS_Normal)
        return {};
    const bool grey = image.isMonochrome();
    if (grey)
        image.setMinMaxWindow(0);
    QImage out(int(image.getWidth()), int(image.getHeight()), grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const auto *data = static_cast<const uchar *>(image.getOutputData(8));
    if (!data)
        return {};
    // Copied row by row because QImage pads scanlines to four bytes, e.g. width 161 RGB is 483
    // bytes of data in a 484-byte scanline.
    const int row = out.width() * (grey ? 1 : 3);
    for (int y = 0; y < out.height(); ++y)
        std::copy_n(data + size_t(y) * row, row, out.scanLine(y));
    return out;
}

QImage shownPicture(const StackView &view)
{
    return view.scrollView()->image();
}

bool sameColour(const QImage &a, const QImage &b)
{
    // A null shown picture never matches, and converting both sides lets grey and RGB images be
    // compared.
    return !a.isNull() && a.convertToFormat(QImage::Format_RGB888) == b.convertToFormat(QImage::Format_RGB888);
}

}
