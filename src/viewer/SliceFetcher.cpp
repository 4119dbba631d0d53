/*
 * Runs one ImageFetch on behalf of the stack viewer. downloadImage checks the space test and
 * starts the fetch with a 1-based number. onResult converts each result back to a 0-based index
 * and reports it through one of four signals. On a stored result it also saves the Instance
 * records and tells whether that slice made the series complete.
 */
#include "viewer/SliceFetcher.h"

#include "platform/Log.h"
#include "store/RecordStore.h"

namespace lumora {

SliceFetcher::SliceFetcher(RecordStore &store, SpaceTest enoughSpace, QObject *parent)
    : QObject(parent), m_enoughSpace(std::move(enoughSpace)), m_fetch(store)
{
    connect(&m_fetch, &ImageFetch::result, this, &SliceFetcher::onResult);
}

SliceFetcher::~SliceFetcher() = default;

void SliceFetcher::cancel() { m_fetch.cancel(); }

SliceFetcher::Start SliceFetcher::downloadImage(const SeriesPtr &series, int index)
{
    // With no space test given, a fetch always starts.
    if (m_enoughSpace && !m_enoughSpace(series->seriesId())) {
        LOG(QStringLiteral("StackView - Not enough space to save DICOM!"));
        return Start::NoFreeSpace;
    }
    // ImageFetch counts from 1, so index 0 is requested as 1, and onResult subtracts the 1 again.
    m_fetch.start(series, index + 1);
    return Start::Started;
}

void SliceFetcher::onResult(const ImageFetch::Result &r)
{
    const int index = r.number - 1;
    switch (r.outcome) {
    case ImageFetch::Outcome::Stored: {
        // The Instance is recorded as its file is synced, here.
        const SeriesPtr series = m_fetch.series();
        // Completion is read before the records are saved, so `completed` is true only when this
        // result changed the series from incomplete to complete.
        const bool was = series && series->downloadComplete();
        m_fetch.saveRecords(QStringLiteral("Instance"));
        emit sliceStored(index, r.path, !was && series && series->downloadComplete());
        return;
    }
    case ImageFetch::Outcome::NotWritten:
        emit saveFailed(index, QStringLiteral("Failed to save slice %1, error: %2, slice size: %3")
                                   .arg(index)
                                   .arg(r.reason)
                                   .arg(quint64(r.bytes) / 1048576u));
        return;
    case ImageFetch::Outcome::Missing:
        emit sliceMissing(index);
        return;
    case ImageFetch::Outcome::Failed:
    case ImageFetch::Outcome::Refused:
        LOG(QStringLiteral("StackView - connection didFailWithError: %1 (slice %2)"), r.reason, QString::number(r.number));
        emit fetchFailed(index, r.alert);
        return;
    }
}

InstancePtr SliceFetcher::instanceFor(const Series &series, int instanceId)
{
    // Returns the first instance with that id, found by a linear scan.
    for (const InstancePtr &i : series.instances())
        if (i->instanceId() == instanceId)
            return i;
    return nullptr;
}

}
