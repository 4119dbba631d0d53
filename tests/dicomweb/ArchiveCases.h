#pragma once
// What the archive tests share: their data folder and the two ways the gateway reaches the
// archive, as the parameter of the cases that run over both.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace lumora::test {

inline QString dataDir() { return QStringLiteral(LUMORA_DICOMWEB_TEST_DATA); }

inline QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

enum class Kind { DicomWeb, Dimse };

inline std::string kindName(const ::testing::TestParamInfo<Kind> &info)
{
    return info.param == Kind::DicomWeb ? "DicomWeb" : "Dimse";
}

}
