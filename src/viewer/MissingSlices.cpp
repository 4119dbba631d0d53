/*
 * Fetches the slices whose files are absent, one at a time, and reports progress, completion or
 * the first failure. start() records the indices of the absent files and calls next(). Each
 * sliceStored signal raises the count and calls next() again, so only one fetch runs at a time.
 * Every failure path goes through fail(), which sets m_stopped so next() starts nothing more.
 */
#include "viewer/MissingSlices.h"

#include "platform/AlertCodes.h"

#include <QFileInfo>

namespace lumora {

MissingSlices::MissingSlices(RecordStore &store, SeriesPtr series, SliceFetcher::SpaceTest enoughSpace, QObject *parent)
    : QObject(parent), m_fetcher(store, std::move(enoughSpace)), m_series(std::move(series))
{
    // m_done is both the number stored and the index into m_missing of the next slice, so it must
    // rise before next() runs.
    connect(&m_fetcher, &SliceFetcher::sliceStored, this, [this] {
        ++m_done;
        emit progress(m_done, total());
        next();
    });
    connect(&m_fetcher, &SliceFetcher::saveFailed, this, [this](int, const QString &message) { fail(message, 0); });
    connect(&m_fetcher, &SliceFetcher::fetchFailed, this, [this](int index, int alertCode) {
        fail(QStringLiteral("Slice %1 could not be fetched from the server.").arg(index + 1), alertCode);
    });
    connect(&m_fetcher, &SliceFetcher::sliceMissing, this, [this](int index) {
        fail(QStringLiteral("The server has no slice %1 of this series.").arg(index + 1), 0);
    });
}

void MissingSlices::start(const QStringList &files)
{
    m_missing.clear();
    // Indices are positions in `files`. If only the third file is absent, m_missing is {2}.
    for (int i = 0; i < files.size(); ++i)
        if (!QFileInfo::exists(files[i]))
            m_missing << i;
    m_done = 0;
    m_stopped = false;
    next();
}

void MissingSlices::cancel()
{
    m_stopped = true;
    m_fetcher.cancel();
}

void MissingSlices::next()
{
    if (m_stopped)
        return;
    // With nothing missing, total() is 0, so finished() is emitted inside start() itself.
    if (m_done >= total()) {
        m_stopped = true;
        emit finished();
        return;
    }
    if (!m_series) {
        fail(QStringLiteral("The series is no longer in the library."), 0);
        return;
    }
    // NoFreeSpace is returned at once rather than signalled, so it is turned into a failure here.
    if (m_fetcher.downloadImage(m_series, m_missing[m_done]) == SliceFetcher::Start::NoFreeSpace)
        fail(QStringLiteral("There is not enough free space for the missing slices."), alert::NoFreeSpace);
}

void MissingSlices::fail(const QString &reason, int alertCode)
{
    m_stopped = true;
    emit failed(reason, alertCode);
}

}
