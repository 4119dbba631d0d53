// The check a fetched image passes before it is kept (and a file left on disk unrecorded
// before it counts), on what a server might send for an image.
#include "DicomFixtures.h"
#include "dicom/DicomFileCheck.h"

#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdatset.h>
#include <gtest/gtest.h>

using lumora::DicomFileCheck;
using Verdict = DicomFileCheck::Verdict;

namespace {

// Writes one 8x8 grey image of `frames` frames through the fixture and returns the file's bytes,
// or empty bytes if reading them back fails. A non-empty frameCount overwrites tag (0028,0008)
// after the pixels are set, so the header can claim a count the pixel data does not back.
QByteArray imageBytes(const QString &folder, int frames = 1, const QString &frameCount = {})
{
    dicomtest::TestFile file;
    // The ramp holds 64 values per frame, one for each of the 8x8 pixels.
    file.mono(8, 8, dicomtest::ramp(64 * frames, 0, 4000), frames);
    if (!frameCount.isEmpty())
        file.str(0x0028, 0x0008, frameCount);
    QFile saved(file.save(folder + "/image.dcm"));
    return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
}

// The data set alone, as a page of another format may parse: no meta header.
QByteArray bareDataSet(const QString &folder)
{
    dicomtest::TestFile file;
    file.mono(8, 8, dicomtest::ramp(64, 0, 4000));
    const QString path = folder + "/bare.dcm";
    // Saving the data set rather than the file format writes neither the 128-byte preamble nor the
    // meta header.
    if (static_cast<DcmDataset *>(file.dataset())->saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
        return {};
    QFile saved(path);
    return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
}

TEST(FileCheck, OnlyWholeImagesWithASaneFrameCountPass)
{
    QTemporaryDir dir;
    const QByteArray image = imageBytes(dir.path());
    // The image must be longer than the 128-byte preamble plus "DICM" (132 bytes) so that mid(132)
    // and the truncated cases below cut into real content.
    ASSERT_GT(image.size(), 132);
    const struct Case {
        const char *name;
        QByteArray bytes;
        Verdict expected;
    } cases[] = {
        {"an image", image, Verdict::Readable},
        {"three frames", imageBytes(dir.path(), 3), Verdict::Readable},
        {"cut short in the pixels", image.left(image.size() - 40), Verdict::Unreadable},
        {"cut short in the header", image.left(200), Verdict::Unreadable},
        {"a meta header without its preamble", image.mid(132), Verdict::Readable},
        {"a bare data set, no meta header", bareDataSet(dir.path()), Verdict::Unreadable},
        {"an HTML page", "<html><body>Service unavailable</body></html>", Verdict::Unreadable},
        {"a page padded past the preamble", QByteArray(128, ' ') + "DICM<html></html>", Verdict::Unreadable},
        {"empty", QByteArray(), Verdict::Unreadable},
        {"a billion and a half frames", imageBytes(dir.path(), 1, "1500000000"), Verdict::TooManyFrames},
        {"a frame count that is no number", imageBytes(dir.path(), 1, "many"), Verdict::TooManyFrames},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one path. Truncate drops the previous case's bytes so that a short
        // case is not padded by the tail of a longer one.
        const QString path = dir.path() + "/case.dcm";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(DicomFileCheck::check(path), c.expected);
    }
}

}
