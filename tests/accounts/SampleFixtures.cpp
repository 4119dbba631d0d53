/*
 * Builds the test inputs for the sample-data tests. makeDicom assembles a small DICOM byte image:
 * a 128-byte zero preamble, the DICM marker, a group-length element, the file meta elements, and
 * then a dataset that ends in a generated pixel ramp. Every element is written through the element
 * helper. writeZip uses minizip to store named entries in a new zip archive, in list order.
 * Numbers reach the bytes only through put16 and put32, which write little-endian whatever the
 * host's byte order. No state is kept between calls.
 */
#include "SampleFixtures.h"

#include <QFile>
#include <QtEndian>
#include <zip.h>

namespace lumora::test {

namespace {

// qToLittleEndian fills a local buffer that is then appended, so 0x0102 always becomes the bytes
// 02 01.
void put16(QByteArray &out, quint16 v) { char b[2]; qToLittleEndian(v, b); out.append(b, 2); }
void put32(QByteArray &out, quint32 v) { char b[4]; qToLittleEndian(v, b); out.append(b, 4); }

// One explicit-VR little-endian element; values are padded to an even length.
void element(QByteArray &out, quint16 group, quint16 tag, const char *vr, QByteArray value, char pad = ' ')
{
    // The pad byte is a space for text VRs and '\0' for UIDs (callers pass '\0'). For example, the
    // 11-character "1.2.3.4.5.1" becomes 12 bytes.
    if (value.size() % 2)
        value.append(pad);
    put16(out, group);
    put16(out, tag);
    out.append(vr, 2);
    const QByteArray v(vr, 2);
    // These VRs take two reserved zero bytes and a 32-bit length. All others take a 16-bit length,
    // which caps their value at 65535 bytes.
    if (v == "OB" || v == "OW" || v == "UN" || v == "SQ" || v == "UT") {
        put16(out, 0);
        // Pixel data needs this long form: 512 columns by 1024 rows by 2 bytes is 1,048,576 bytes,
        // far past a 16-bit length.
        put32(out, quint32(value.size()));
    } else {
        put16(out, quint16(value.size()));
    }
    out.append(value);
}

// Packs one unsigned short as the two-byte value of a US element.
QByteArray us(quint16 v) { QByteArray b; put16(b, v); return b; }

}

QByteArray makeDicom(int columns, int rows, int instanceNumber)
{
    const QByteArray sopClass = "1.2.840.10008.5.1.4.1.1.7";
    // The instance number goes into the SOP instance UID, so images made with different numbers
    // get different UIDs.
    const QByteArray sopInstance = "1.2.3.4.5." + QByteArray::number(instanceNumber);
    QByteArray meta;
    element(meta, 0x0002, 0x0001, "OB", QByteArray("\0\1", 2));
    element(meta, 0x0002, 0x0002, "UI", sopClass, '\0');
    element(meta, 0x0002, 0x0003, "UI", sopInstance, '\0');
    element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1", '\0');

    QByteArray data;
    element(data, 0x0008, 0x0016, "UI", sopClass, '\0');
    element(data, 0x0008, 0x0018, "UI", sopInstance, '\0');
    element(data, 0x0010, 0x0010, "PN", "SAMPLE^TEST");
    element(data, 0x0020, 0x000D, "UI", "1.2.3.4", '\0');
    element(data, 0x0020, 0x000E, "UI", "1.2.3.4.1", '\0');
    element(data, 0x0020, 0x0013, "IS", QByteArray::number(instanceNumber));
    element(data, 0x0028, 0x0002, "US", us(1));
    element(data, 0x0028, 0x0004, "CS", "MONOCHROME2");
    // Rows and columns are cast to 16 bits, so sizes above 65535 wrap.
    element(data, 0x0028, 0x0010, "US", us(quint16(rows)));
    element(data, 0x0028, 0x0011, "US", us(quint16(columns)));
    element(data, 0x0028, 0x0100, "US", us(16));
    element(data, 0x0028, 0x0101, "US", us(16));
    element(data, 0x0028, 0x0102, "US", us(15));
    element(data, 0x0028, 0x0103, "US", us(0));
    QByteArray pixels;
    // Each pixel is a 16-bit sample. (x + y) % 4096 gives a diagonal ramp that repeats every 4096
    // steps.
    pixels.reserve(columns * rows * 2);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            put16(pixels, quint16((x + y) % 4096));
    element(data, 0x7FE0, 0x0010, "OW", pixels);

    // The file is assembled in this order: preamble, marker, the group length of the meta bytes,
    // the meta elements themselves, then the dataset.
    QByteArray file(128, '\0');
    file.append("DICM");
    QByteArray groupLength;
    // The group length counts only the meta elements after it, so it is computed from meta.size()
    // once meta is complete.
    element(groupLength, 0x0002, 0x0000, "UL", [&] { QByteArray b; put32(b, quint32(meta.size())); return b; }());
    file.append(groupLength);
    file.append(meta);
    file.append(data);
    return file;
}

bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    // APPEND_STATUS_CREATE starts a new archive at path. If it cannot be opened, the function
    // returns false at once.
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    // Once ok turns false, the && chain skips every later open, write and close. The archive is
    // still closed below.
    bool ok = true;
    for (const auto &[name, bytes] : entries) {
        // A zeroed zip_fileinfo gives each entry empty time and attribute fields.
        zip_fileinfo info = {};
        ok = ok && zipOpenNewFileInZip64(zip, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        // Entries with no bytes, such as directory names, are opened and closed but never written.
        ok = ok && (bytes.isEmpty() || zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size())) == ZIP_OK);
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose runs even after a failed entry, and both results must succeed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}
