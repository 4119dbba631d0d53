#pragma once
#include <QString>

// A one-image file whose Patient's Name and Study Description are `text` encoded in the
// DICOM character set `term` ("ISO_IR 126", "\\ISO 2022 IR 87" ...), with that term as its
// Specific Character Set. Returns 0, or 1 with a message when the text cannot be encoded.
int writeCharsetName(const QString &path, const QString &term, const QString &text);
