#pragma once
#include <QString>

namespace lumora::dicom {

// The pixel encoding a transfer syntax UID stands for, in words a reader understands
// ("MPEG-4 AVC/H.264 video", "JPEG 2000 (lossless)"); an unknown UID is named as such.
QString compressionInWords(const QString &transferSyntaxUid);

// Why a file's pixel data cannot be shown, before anything is decoded: a compression no
// registered decoder reads, named in words, or the empty text when it can be decoded.
QString undecodableCompression(const QString &transferSyntaxUid);

// What an object without pixel data is, by its modality, as the reason it shows no image:
// "A structured report holds no image", "An RT plan holds no image" ...
QString objectWithoutPixels(const QString &modality);

}
