#pragma once
// Small DICOM files built in memory for the tests (nothing shipped as fixtures).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

class DcmFileFormat;
class DcmItem;

namespace dicomtest {

class TestFile {
public:
    TestFile();
    ~TestFile();

    TestFile &str(uint16_t group, uint16_t element, const QString &value);
    TestFile &us(uint16_t group, uint16_t element, uint16_t value);
    // A monochrome image of rows x columns (x frames); signed stores int16 values.
    TestFile &mono(int rows, int columns, const std::vector<uint16_t> &pixels, int frames = 1,
                   bool pixelSigned = false, const QString &photometric = "MONOCHROME2", int bitsStored = 16);
    TestFile &rgb(int rows, int columns, const std::vector<uint8_t> &pixels);
    DcmItem *dataset();
    // Writes explicit VR little endian; returns the path.
    QString save(const QString &path);

private:
    std::unique_ptr<DcmFileFormat> m_file;
};

// Runs a program; true when it exits with status 0.
bool run(const QString &program, const QStringList &args, QString *output = nullptr);

// A gradient 0, 1, 2, ... scaled into [low, high].
std::vector<uint16_t> ramp(int count, int low, int high);

}

#include <ostream>
// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
