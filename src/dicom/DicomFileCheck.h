#pragma once
#include <QString>

namespace lumora {

// Whether a file that came from a server is a DICOM image this application can take: the
// file meta header and the data set read through DCMTK (large values are not loaded, so a
// gigabyte file costs a header's read), and the frame count within bounds. Used before a
// fetched image is kept and before a file left on disk unrecorded counts.
class DicomFileCheck {
public:
    enum class Verdict {
        Readable,
        Unreadable,     // empty, not DICOM, cut short, or a header DCMTK refuses
        TooManyFrames,  // "NumberOfFrames" over kMaxFrames (or not a number)
    };
    // More frames than any acquisition makes; a count above it is a broken or hostile header,
    // and every frame would cost a position and a decode.
    static constexpr qint64 kMaxFrames = 50000;

    static Verdict check(const QString &path);
};

}
