#include "dicom/DicomFileCheck.h"

#include "dicom/DicomCodecs.h"

#include <QFile>
#include <QFileInfo>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace lumora {

namespace {
// Values longer than this stay in the file; the structure around them is still walked.
constexpr Uint32 kCheckMaxReadLength = 4096;
}

DicomFileCheck::Verdict DicomFileCheck::check(const QString &path)
{
    if (QFileInfo(path).size() <= 0)
        return Verdict::Unreadable;
    dicom::registerCodecs();
    try {
        DcmFileFormat file;
        // A meta header is required: a page of text read as a bare data set may parse.
        const OFCondition status = file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange,
                                                 kCheckMaxReadLength, ERM_fileOnly);
        if (status.bad())
            return Verdict::Unreadable;
        DcmDataset *data = file.getDataset();
        if (!data || data->card() == 0)
            return Verdict::Unreadable;
        OFString frames;
        if (data->findAndGetOFString(DCM_NumberOfFrames, frames).good() && !frames.empty()) {
            bool ok = false;
            const qint64 n = QString::fromLatin1(frames.c_str()).trimmed().toLongLong(&ok);
            if (!ok || n < 0 || n > kMaxFrames)
                return Verdict::TooManyFrames;
        }
        return Verdict::Readable;
    } catch (...) {
        return Verdict::Unreadable;
    }
}

}
