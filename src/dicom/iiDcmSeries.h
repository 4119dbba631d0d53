#pragma once
#include "dicom/iiDcmSlice.h"

#include <QByteArrayView>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace lumora {

// The slices of one series, ordered in space by sortIntoSliceOrder(). The volume views
// point into the slices' own buffers: the series must outlive every use of them.
class iiDcmSeries {
public:
    iiDcmSeries();
    explicit iiDcmSeries(const QStringList &files);
    ~iiDcmSeries();
    iiDcmSeries(const iiDcmSeries &) = delete;
    iiDcmSeries &operator=(const iiDcmSeries &) = delete;

    void addDicomFileToSeries(const QString &file);
    // Slice location ascending, ties by instance number ascending.
    void sortIntoSliceOrder();

    const std::vector<std::unique_ptr<iiDcmSlice>> &slices() const { return _slices; }
    int count() const { return int(_slices.size()); }
    iiDcmSlice *slice(int i) const { return _slices.at(size_t(i)).get(); }

    // Each slice's 16-bit/RGB buffer (rendered without min-max window), in slice order.
    std::optional<QList<QByteArrayView>> rawDataAs3DVolume();
    // Each slice's scaled float values, in slice order.
    std::optional<QList<QByteArrayView>> rawScaledDataAs3DVolume();
    std::optional<QList<QByteArrayView>> hounsfieldAs3DVolume() { return rawScaledDataAs3DVolume(); }
    // All scaled values one slice after the other (null view on failure).
    QByteArrayView rawScaledDataAs3DVolumeAsNSData();

private:
    std::vector<std::unique_ptr<iiDcmSlice>> _slices;
    std::optional<QList<QByteArrayView>> _rawDataVolume;
    std::optional<QList<QByteArrayView>> _rawScaledDataVolume;
    QByteArray _rawScaledDataVolumeContiguous;
};

}
