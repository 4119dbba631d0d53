#pragma once
#include "store/Records.h"
#include "viewer/SliceFetcher.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace lumora {

class RecordStore;

// The slices of a series that are not on disk yet, fetched one after the other through the
// viewer's SliceFetcher, so each is checked, stored and recorded as the download queue
// stores it. Used before a volume is built from the series' files.
class MissingSlices : public QObject {
    Q_OBJECT
public:
    MissingSlices(RecordStore &store, SeriesPtr series, SliceFetcher::SpaceTest enoughSpace, QObject *parent = nullptr);

    // `files[i]` is where slice i lies once stored. Fetches those not on disk; finished()
    // comes at once when none is missing.
    void start(const QStringList &files);
    void cancel();
    int total() const { return int(m_missing.size()); }

signals:
    void progress(int done, int total);
    void finished();
    // `alertCode` is the alert the failure calls for (0: none, the reason says it all).
    void failed(const QString &reason, int alertCode);

private:
    void next();
    void fail(const QString &reason, int alertCode);

    SliceFetcher m_fetcher;
    SeriesPtr m_series;
    QList<int> m_missing;
    int m_done = 0;
    bool m_stopped = false;
};

}
