/*
 * Reads one frame's stored pixel values through DCMTK and maps them onto the modality scale in
 * double precision. read wraps readUnguarded in guarded(), so a DCMTK exception ends as an empty
 * result. readUnguarded loads the whole file and converts HTJ2K pixel data to native first.
 * DicomImage then decodes the frame, and the slope and intercept are applied here unless a
 * Modality LUT is present.
 */
#include "dicom/ModalityValues.h"

#include "dicom/DcmtkCall.h"
#include "dicom/DicomCodecs.h"
#include "dicom/Jpeg2000Codec.h"
#include "platform/Log.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <memory>
#include <new>

namespace lumora {

namespace {

template <typename T>
void copyScaled(const void *data, size_t count, double slope, double intercept, std::vector<double> &out)
{
    const T *p = static_cast<const T *>(data);
    out.resize(count);
    // Example: a stored 1024 with slope 1 and intercept -1024 gives 0.
    for (size_t i = 0; i < count; ++i)
        out[i] = double(p[i]) * slope + intercept;
}

QString text(DcmItem *item, const DcmTagKey &key)
{
    OFString value;
    // An absent tag gives an empty string.
    if (item->findAndGetOFString(key, value).bad())
        return {};
    return QString::fromLatin1(value.c_str()).trimmed();
}

}

std::optional<ModalityValues> ModalityValues::read(const QString &path, int frame)
{
    std::optional<ModalityValues> out;
    // out stays empty when the lambda throws before assigning it.
    dicom::guarded("reading modality values", [&] { out = readUnguarded(path, frame); });
    return out;
}

std::optional<ModalityValues> ModalityValues::readUnguarded(const QString &path, int frame)
{
    dicom::registerCodecs();
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad()) {
        LOG(QStringLiteral("ModalityValues: cannot read %1"), path);
        return std::nullopt;
    }
    DcmDataset *ds = file.getDataset();
    // If the HTJ2K branch below replaces the pixel data, this syntax is switched to explicit
    // little endian before being passed to DicomImage.
    E_TransferSyntax xfer = ds->getOriginalXfer();
    OFString syntax;
    // Read from the meta header, because the HTJ2K syntaxes have to be recognised by UID string.
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    if (dicom::isHtj2k(QString::fromLatin1(syntax.c_str()))) {
        QString error;
        if (!dicom::decompressToNative(*ds, &error)) {
            LOG(QStringLiteral("ModalityValues: cannot decode %1: %2"), path, error);
            return std::nullopt;
        }
        xfer = EXS_LittleEndianExplicit;
    }
    // Slope and intercept are applied here in double precision: DCMTK's own rescale keeps
    // whole numbers, which would cut fractional values of a non-integer slope. A Modality
    // LUT maps to whole numbers anyway and is left to DCMTK.
    const bool lut = ds->tagExists(DCM_ModalityLUTSequence);
    Float64 slope = 1, intercept = 0;
    if (!lut) {
        // A slope of zero would flatten every value, so it is treated like an absent one and set
        // to 1.
        if (ds->findAndGetFloat64(DCM_RescaleSlope, slope).bad() || slope == 0)
            slope = 1;
        if (ds->findAndGetFloat64(DCM_RescaleIntercept, intercept).bad())
            intercept = 0;
    }
    // With the flag set, DicomImage hands back raw stored values for the slope and intercept to
    // scale. With a LUT, DicomImage applies the modality transformation itself, and the slope
    // stays 1 and the intercept 0.
    const unsigned long flags = lut ? 0 : CIF_IgnoreModalityTransformation;
    // Non-throwing new leaves image null on allocation failure, which the next check turns into an
    // empty result.
    std::unique_ptr<DicomImage> image(new (std::nothrow) DicomImage(&file, xfer, flags, frame, 1));
    if (!image || image->getStatus() != EIS_Normal || !image->isMonochrome())
        return std::nullopt;
    const DiPixel *pixels = image->getInterData();
    if (!pixels || !pixels->getData())
        return std::nullopt;

    ModalityValues out;
    out.size = QSize(int(image->getWidth()), int(image->getHeight()));
    const size_t count = size_t(out.size.width()) * size_t(out.size.height());
    // A frame with fewer values than width times height is refused before copying.
    if (pixels->getCount() < count)
        return std::nullopt;
    const void *data = pixels->getData();
    switch (pixels->getRepresentation()) {
    case EPR_Uint8: copyScaled<Uint8>(data, count, slope, intercept, out.values); break;
    case EPR_Sint8: copyScaled<Sint8>(data, count, slope, intercept, out.values); break;
    case EPR_Uint16: copyScaled<Uint16>(data, count, slope, intercept, out.values); break;
    case EPR_Sint16: copyScaled<Sint16>(data, count, slope, intercept, out.values); break;
    case EPR_Uint32: copyScaled<Uint32>(data, count, slope, intercept, out.values); break;
    case EPR_Sint32: copyScaled<Sint32>(data, count, slope, intercept, out.values); break;
    }
    const QString type = text(ds, DCM_RescaleType);
    // CT is always labelled HU, whatever Rescale Type says.
    if (text(ds, DCM_Modality) == QLatin1String("CT"))
        out.unit = QStringLiteral("HU");
    else if (!type.isEmpty() && type != QLatin1String("US"))   // "US": unspecified
        out.unit = type;
    return out;
}

}
