/*
 * Keeps one series' slices, each owned by a unique_ptr, and builds volume views over their buffers
 * on demand. The two view lists and the contiguous copy are cached after their first success. A
 * failure caches nothing, so the next call tries again.
 */
#include "dicom/iiDcmSeries.h"

#include "platform/Log.h"

#include <algorithm>
#include <new>

namespace lumora {

iiDcmSeries::iiDcmSeries() = default;

iiDcmSeries::iiDcmSeries(const QStringList &files)
{
    for (const QString &file : files)
        addDicomFileToSeries(file);
}

iiDcmSeries::~iiDcmSeries() = default;

void iiDcmSeries::addDicomFileToSeries(const QString &file)
{
    _slices.push_back(std::make_unique<iiDcmSlice>(file));
}

void iiDcmSeries::sortIntoSliceOrder()
{
    // stable_sort keeps the insertion order of slices whose location and instance number both tie.
    // A slice without SliceLocation reads as -1. Slices like that are ordered among themselves by
    // instance number.
    std::stable_sort(_slices.begin(), _slices.end(), [](const auto &a, const auto &b) {
        const float la = a->sliceLocation(), lb = b->sliceLocation();
        if (la != lb)
            return la < lb;
        return a->sliceInstanceNumber() < b->sliceInstanceNumber();
    });
}

std::optional<QList<QByteArrayView>> iiDcmSeries::rawDataAs3DVolume()
{
    // Once built, the list is returned as cached, without rendering again.
    if (_rawDataVolume)
        return _rawDataVolume;
    QList<QByteArrayView> volume;
    for (const auto &slice : _slices) {
        // false asks for the library's default rendering, without a min-max window.
        const QByteArrayView view = slice->sliceAsRawData(false);
        // One failed slice fails the whole volume, and nothing is cached.
        if (view.isNull()) {
            LOG(QStringLiteral("Error: iiDcmSeries: rawDataAs3DVolume: sliceAsRawData failed"));
            return std::nullopt;
        }
        volume << view;
    }
    _rawDataVolume = volume;
    return _rawDataVolume;
}

std::optional<QList<QByteArrayView>> iiDcmSeries::rawScaledDataAs3DVolume()
{
    if (_rawScaledDataVolume)
        return _rawScaledDataVolume;
    QList<QByteArrayView> volume;
    for (const auto &slice : _slices) {
        // Only monochrome slices give scaled data. A single RGB slice makes the whole volume none.
        const QByteArrayView view = slice->sliceAsRawScaledData();
        if (view.isNull()) {
            LOG(QStringLiteral("Error: iiDcmSeries: rawScaledDataAs3DVolume: sliceAsRawScaledData failed"));
            return std::nullopt;
        }
        volume << view;
    }
    _rawScaledDataVolume = volume;
    return _rawScaledDataVolume;
}

QByteArrayView iiDcmSeries::rawScaledDataAs3DVolumeAsNSData()
{
    // An empty buffer means the contiguous copy has not been built yet.
    if (!_rawScaledDataVolumeContiguous.isEmpty())
        return QByteArrayView(_rawScaledDataVolumeContiguous);
    const std::optional<QList<QByteArrayView>> volume = rawScaledDataAs3DVolume();
    if (!volume || volume->isEmpty())
        return QByteArrayView();
    // 4 bytes per float sample, sized from the first slice. A 512 x 512 slice gives 1,048,576
    // bytes.
    const qsizetype sliceBytes = qsizetype(_slices.front()->width()) * _slices.front()->height() * 4;
    // A slice of another size would be cut or overrun: refuse the volume instead.
    for (const QByteArrayView &view : *volume) {
        if (view.size() != sliceBytes) {
            LOG(QStringLiteral("Error: iiDcmSeries: rawScaledDataAs3DVolumeAsNSData: slices differ in size"));
            return QByteArrayView();
        }
    }
    QByteArray contiguous;
    try {
        // Room for every slice is reserved at once: 100 slices of 512 x 512 need 104,857,600
        // bytes. An allocation failure ends in a null view instead of an exception.
        contiguous.reserve(sliceBytes * volume->size());
    } catch (const std::bad_alloc &) {
        return QByteArrayView();
    }
    for (const QByteArrayView &view : *volume)
        contiguous.append(view.data(), view.size());
    // Kept, so later calls return it through the check at the top.
    _rawScaledDataVolumeContiguous = std::move(contiguous);
    return QByteArrayView(_rawScaledDataVolumeContiguous);
}

}
