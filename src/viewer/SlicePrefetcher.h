#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumora {

class iiDcmSlice;

// Decodes the slices the stack viewer is about to show on a worker thread of its own, into
// a small cache bounded in bytes of decoded pixels (the 16-bit grey or 8-bit RGB buffers
// the canvas draws from, so a display-time window still applies to them).
//
// The viewer says which slices it wants, most wanted first; the worker decodes them in that
// order while the budget allows and the cache drops what is no longer wanted. A slice that
// does not decode is left out quietly: the viewer decodes it itself when it shows it, and
// raises the alert then. The worker also reads the frame counts of a series' files, after
// any wanted decoding.
//
// All calls from the thread that owns the object; the worker never touches a slice once it
// is in the cache, and cached slices are released on the owner's thread.
class SlicePrefetcher : public QObject {
    Q_OBJECT
public:
    struct Key {
        QString path;
        int frame = 0;
        friend bool operator==(const Key &, const Key &) = default;
    };

    static constexpr qsizetype DefaultBudget = 48 * 1024 * 1024;

    explicit SlicePrefetcher(qsizetype budgetBytes = DefaultBudget, QObject *parent = nullptr);
    // Waits for a decode in progress to end.
    ~SlicePrefetcher() override;

    // The decoded slice, when the cache holds it (it stays there while wanted).
    std::shared_ptr<iiDcmSlice> cached(const Key &key) const;
    // Holds a slice decoded elsewhere (the one on screen) while it is wanted and fits.
    void keep(const Key &key, std::shared_ptr<iiDcmSlice> slice);
    // The slices to hold, most wanted first.
    void want(const QList<Key> &keys);
    // Reads the frame count of each file (image firstImage + i is paths[i]); reported in
    // batches by framesCounted. A later call or clear() drops what is still to read.
    void countFrames(int firstImage, const QStringList &paths);
    // Drops every slice and request.
    void clear();

    qsizetype budget() const { return m_budget; }
    qsizetype cachedBytes() const;
    int cachedCount() const;
    // Nothing left to decode or count.
    bool isSettled() const;

signals:
    void decoded(const QString &path, int frame);
    void framesCounted(int firstImage, const QList<int> &frames);
    // The worker has run out of work.
    void settled();

private:
    struct Entry {
        Key key;
        std::shared_ptr<iiDcmSlice> slice;
        qsizetype bytes = 0;
    };
    struct Count {
        int image;
        QString path;
    };

    void run();
    // The next slice to decode, under the lock.
    std::optional<Key> nextDecode() const;
    bool holds(const Key &key) const;
    bool hasWork() const;
    void decode(std::unique_lock<std::mutex> &lock, const Key &key);
    void count(std::unique_lock<std::mutex> &lock);

    const qsizetype m_budget;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_cache;
    qsizetype m_bytes = 0;
    qsizetype m_lastBytes = 0;   // the size of the last slice decoded: the next one's estimate
    QList<Key> m_wanted;
    QList<Key> m_failed;
    std::deque<Count> m_counts;
    quint64 m_countGeneration = 0;
    bool m_working = false;
    bool m_stop = false;
    std::thread m_worker;
};

}
