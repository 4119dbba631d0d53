#pragma once
// Objects the demo library does not hold, made in a test from one it does.
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

namespace lumora::test {

// A copy of a DICOM file with some attributes changed (an empty value removes one).
inline QString variant(const QString &from, const QString &to, const QList<QPair<DcmTagKey, QString>> &changes)
{
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(from.toLocal8Bit().constData()).good()) << from.toStdString();
    DcmDataset *data = file.getDataset();
    for (const auto &[key, value] : changes) {
        if (value.isEmpty())
            data->findAndDeleteElement(key);
        else
            data->putAndInsertString(key, value.toUtf8().constData());
    }
    QDir().mkpath(QFileInfo(to).path());
    EXPECT_TRUE(file.saveFile(to.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good()) << to.toStdString();
    return to;
}

inline QString newUid()
{
    char uid[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(uid));
}

}
