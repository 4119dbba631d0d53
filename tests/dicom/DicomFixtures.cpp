/*
 * TestFile builds a DICOM file in memory through DCMTK. The constructor gives it a Secondary
 * Capture SOP class and a fixed instance UID. Chained str, us, mono and rgb calls put or replace
 * elements of its dataset, and save writes the result out. run starts a helper program and reports
 * its merged output and whether it succeeded; ramp makes evenly spaced pixel values.
 */
#include "DicomFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace dicomtest {

// Every file starts with these two elements; a test that needs a bare dataset deletes them through
// dataset().
TestFile::TestFile()
    : m_file(std::make_unique<DcmFileFormat>())
{
    DcmDataset *ds = m_file->getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.1.1");
}

TestFile::~TestFile() = default;

DcmItem *TestFile::dataset()
{
    return m_file->getDataset();
}

TestFile &TestFile::str(uint16_t group, uint16_t element, const QString &value)
{
    // The value passes through toLatin1, so characters outside Latin-1 cannot be written this way.
    m_file->getDataset()->putAndInsertString(DcmTagKey(group, element), value.toLatin1().constData());
    return *this;
}

TestFile &TestFile::us(uint16_t group, uint16_t element, uint16_t value)
{
    m_file->getDataset()->putAndInsertUint16(DcmTagKey(group, element), value);
    return *this;
}

// BitsAllocated is always 16 and HighBit follows BitsStored, so 12 stored bits give HighBit 11.
// The caller passes rows x columns x frames values, and that count is not checked here.
TestFile &TestFile::mono(int rows, int columns, const std::vector<uint16_t> &pixels, int frames, bool pixelSigned,
                         const QString &photometric, int bitsStored)
{
    DcmDataset *ds = m_file->getDataset();
    ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, photometric.toLatin1().constData());
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(bitsStored));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(bitsStored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, pixelSigned ? 1 : 0);
    if (frames > 1)
        ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData());
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    return *this;
}

TestFile &TestFile::rgb(int rows, int columns, const std::vector<uint8_t> &pixels)
{
    DcmDataset *ds = m_file->getDataset();
    ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
    ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    return *this;
}

// Parent folders are made first. A failed write returns an empty string, which callers can test
// with isEmpty.
QString TestFile::save(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const OFCondition status = m_file->saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
    return status.good() ? path : QString();
}

bool run(const QString &program, const QStringList &args, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // On a timeout false is returned before output is filled.
    if (!process.waitForFinished(60000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// (high - low) * i is widened to 64 bits so it cannot overflow, and the divisor is at least 1.
// Count 5 from 0 to 100 gives 0, 25, 50, 75, 100; count 1 gives just low.
std::vector<uint16_t> ramp(int count, int low, int high)
{
    std::vector<uint16_t> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[size_t(i)] = uint16_t(low + qint64(high - low) * i / qMax(1, count - 1));
    return out;
}

}
