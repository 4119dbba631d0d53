#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace lumora::test {

// A small uncompressed monochrome DICOM file (explicit VR little endian) of the given size.
QByteArray makeDicom(int columns, int rows, int instanceNumber = 1);

// A zip archive with the entries in the given order.
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries);

}
