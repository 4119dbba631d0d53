#pragma once
#include <QString>
#include <QStringList>

// Originals for the JPEG 2000 / HTJ2K decoder tests. For each kind of image, writeCodecImages() writes NAME.dcm, the native file the decoder must reproduce, and the
// frames as the encoders read them: NAME-F.pgm or .ppm (unsigned samples), or NAME-F.rawl
// and NAME-F.yuv (signed 16-bit little-endian samples), F counting from 1. Images are
// 96 x 80: half a gradient, half noise over the whole range of the stored bits.
int writeCodecImages(const QString &dir);

// Copies `original` into `out` with its pixel data replaced by the codestreams (one
// fragment a frame) under `transferSyntax`; `photometric` "-" keeps the original's.
int wrapCodestreams(const QString &original, const QString &out, const QString &transferSyntax,
                    const QString &photometric, const QStringList &codestreams);
