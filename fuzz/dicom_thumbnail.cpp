// A DICOM file -> the grid's PNG thumbnail, written as the grid and the record server do.
#include "FuzzSupport.h"

#include "dicom/ThumbnailMaker.h"

#include <QFileInfo>

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const QString dicom = fuzz::scratchFile(data, size, QStringLiteral(".dcm"));
    const QString png = dicom + QStringLiteral(".png");
    const QImage image = ThumbnailMaker::write(dicom, png);
    if (image.isNull())
        return 0;
    const QSize box = ThumbnailMaker::gridBox();
    fuzz::check(image.width() <= box.width() && image.height() <= box.height(), "thumbnail larger than the grid box");
    fuzz::check(image.width() == box.width() || image.height() == box.height(), "thumbnail does not fill its box");
    fuzz::check(QFileInfo(png).size() > 0, "thumbnail written empty");
    return 0;
}
