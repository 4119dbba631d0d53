#pragma once
#include "downloads/ImageFetch.h"
#include "store/Records.h"

#include <QObject>
#include <QString>
#include <functional>

namespace lumora {

class RecordStore;

// Fetches one slice of a series that is not on disk yet through ImageFetch, so it is stored
// exactly as the download queue stores it: {study_id}/{series_id}-{n}.dcm, checked, written
// atomically and owner-only, with its Instance record. One fetch at a time: a new one cancels
// the running one.
class SliceFetcher : public QObject {
    Q_OBJECT
public:
    // Whether there is room for another slice; its argument is the series being viewed,
    // whose study the space test must spare.
    using SpaceTest = std::function<bool(const QString &viewedSeriesId)>;

    enum class Start { Started, NoFreeSpace };

    SliceFetcher(RecordStore &store, SpaceTest enoughSpace, QObject *parent = nullptr);
    ~SliceFetcher() override;

    // Fetches slice `index` (instance index + 1) of `series`.
    Start downloadImage(const SeriesPtr &series, int index);
    void cancel();

    // The Instance record of instance number `instanceId`, or null.
    static InstancePtr instanceFor(const Series &series, int instanceId);

signals:
    // The slice's file is on disk and recorded; `completed` when it made the series whole.
    void sliceStored(int index, const QString &path, bool completed);
    // The answer arrived but could not be written ("Save DICOM Error").
    void saveFailed(int index, const QString &message);
    // The transfer failed, the server answered with a failure status, or the answer is not
    // an image (alert 114).
    void fetchFailed(int index, int alertCode);
    // The server was reached and has no such image.
    void sliceMissing(int index);

private:
    void onResult(const ImageFetch::Result &result);

    SpaceTest m_enoughSpace;
    ImageFetch m_fetch;
};

}
