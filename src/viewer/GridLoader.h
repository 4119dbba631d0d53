#pragma once
#include "downloads/ImageFetch.h"
#include "store/Records.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <functional>

namespace lumora {

class RecordStore;

// The work behind the thumbnail grid, without widgets. For every image n = 1..N of a series
// (N = numSeriesRelatedInstance) it shows the stored thumbnail, makes a missing one from the
// stored DICOM file, or fetches the missing image first:
//
// - Thumbnails are read and made on a worker pool through ThumbnailMaker and reported as
//   they finish, in position order, so the grid never waits for them.
// - Missing images are fetched at most MaxFetches at a time through ImageFetch, exactly as
//   the download queue fetches them. The Instance is recorded once its file is written and
//   checked, never before, so a series marked complete has every file on disk; a failed
//   fetch records nothing.
// - Each fetch first runs the free-space test, which spares the viewed series' study.
class GridLoader : public QObject {
    Q_OBJECT
public:
    // True when there is room for one more image; given the series being viewed so its study
    // is not deleted to make room.
    using SpaceTest = std::function<bool(const QString &viewedSeriesId)>;
    static constexpr int MaxFetches = 6;

    GridLoader(RecordStore &store, SpaceTest enoughSpace, QObject *parent = nullptr);
    // Drops queued work and waits for the images being made.
    ~GridLoader() override;

    // Starts over for `series`: earlier work is dropped, every position is planned.
    void start(const SeriesPtr &series);
    // Fetches image `position` again after a failure.
    void retry(int position);

    // Every image of the series has a recorded Instance whose thumbnail file exists.
    bool setupComplete() const;
    int fetchesRunning() const { return int(m_fetches.size()); }
    // The most fetches that ran at once since start().
    int peakFetches() const { return m_peakFetches; }

signals:
    // The cell works (making a thumbnail or fetching) or has stopped.
    void cellBusy(int position, bool busy);
    void thumbnailReady(int position, const QImage &image);
    // The image is stored but cannot be shown, for `reason` (in words, iiDcmSlice's).
    void thumbnailFailed(int position, const QString &reason);
    // A fetch failed: nothing was recorded; retry() tries again.
    void fetchFailed(int position);
    // The free-space test failed for this image: nothing fetched.
    void noSpace(int position);
    void instanceRecorded(int position);

private:
    InstancePtr instanceFor(int n) const;
    void schedule(int position, const QString &dicom, const QString &png, bool readStored);
    void thumbnailDone(quint64 generation, int position, const QImage &image, bool made, const QString &failure);
    void pumpFetches();
    void loadImageFromURL(int position);
    void fetchDone(int position, ImageFetch *fetch, const ImageFetch::Result &result);
    int count() const;

    RecordStore &m_store;
    SpaceTest m_enoughSpace;
    SeriesPtr m_series;
    StudyPtr m_study;
    QHash<int, InstancePtr> m_instances;   // by instance number, counted once per start()
    QList<int> m_waiting;                  // positions waiting for a fetch slot, in order
    QHash<int, ImageFetch *> m_fetches;    // position -> running fetch
    int m_peakFetches = 0;
    quint64 m_generation = 0;
    QThreadPool m_pool;
};

}
