#pragma once
#include "store/Records.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace lumora {

class RecordStore;
class Transfer;
struct TransferError;
namespace fetch { class FetchedFile; }

// Fetches one slice of a series that is not on disk yet and stores it exactly as the
// download queue would: {study_id}/{series_id}-{n}.dcm, written atomically and owner-only,
// with its Instance record. The slice streams to its file as it arrives. One fetch at a time: a new one cancels the running one.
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
    // Instances whose file is on disk.
    static int storedInstances(const Series &series);

signals:
    // The slice's file is on disk and recorded; `completed` when it made the series whole.
    void sliceStored(int index, const QString &path, bool completed);
    // The answer arrived but could not be written ("Save DICOM Error").
    void saveFailed(int index, const QString &message);
    // The transfer failed or the server answered with a failure status.
    void fetchFailed(int index, int alertCode);

private:
    void onFinished();
    void onFailed(const TransferError &error);

    RecordStore &m_store;
    SpaceTest m_enoughSpace;
    QPointer<Transfer> m_transfer;
    std::unique_ptr<fetch::FetchedFile> m_file;  // the slice streams in here; null: no folder for it
    SeriesPtr m_series;
    int m_index = -1;
    bool m_demoAccount = false;
};

}
