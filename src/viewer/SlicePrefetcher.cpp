/*
 * A worker thread started in the constructor loops in run(). Under m_mutex it picks the first
 * wanted slice that is neither cached nor failed and decodes it; otherwise it reads a batch of
 * frame counts; when neither remains it sleeps on m_wake. The owner thread changes m_wanted,
 * m_counts and the cache through want, countFrames, keep and clear, and wakes the worker. Results
 * reach the owner as queued signals. m_bytes totals the cached pixels against m_budget, and
 * m_lastBytes holds back room for the next decode before it starts.
 */
#include "viewer/SlicePrefetcher.h"

#include "dicom/iiDcmSlice.h"

#include <algorithm>

namespace lumora {

namespace {

constexpr int kCountBatch = 64;

qsizetype pixelBytes(const iiDcmSlice &slice)
{
    // Rows times bytes per row, so any row padding counts against the budget.
    return qsizetype(slice.height()) * slice.bytesPerRow();
}

}

SlicePrefetcher::SlicePrefetcher(qsizetype budgetBytes, QObject *parent)
    : QObject(parent), m_budget(std::max<qsizetype>(0, budgetBytes))
{
    // The thread starts in the constructor body, after every member has been initialised, because
    // run() reads them at once.
    m_worker = std::thread([this] { run(); });
}

SlicePrefetcher::~SlicePrefetcher()
{
    {
        std::lock_guard lock(m_mutex);
        // m_stop is set under the lock, so the worker's wait predicate cannot miss it. join then
        // waits out any decode in progress, since the worker checks m_stop only between pieces of
        // work.
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

bool SlicePrefetcher::holds(const Key &key) const
{
    // Has no lock of its own: every caller already holds m_mutex.
    return std::any_of(m_cache.begin(), m_cache.end(), [&](const Entry &e) { return e.key == key; });
}

std::shared_ptr<iiDcmSlice> SlicePrefetcher::cached(const Key &key) const
{
    std::lock_guard lock(m_mutex);
    for (const Entry &e : m_cache)
        if (e.key == key)
            return e.slice;
    return nullptr;
}

void SlicePrefetcher::keep(const Key &key, std::shared_ptr<iiDcmSlice> slice)
{
    if (!slice)
        return;
    std::lock_guard lock(m_mutex);
    const qsizetype bytes = pixelBytes(*slice);
    // Refuses a key already held and any slice that would push the total past the budget. A later
    // want() without this key drops it like any other entry.
    if (holds(key) || m_bytes + bytes > m_budget)
        return;
    m_cache.push_back({key, std::move(slice), bytes});
    m_bytes += bytes;
}

void SlicePrefetcher::want(const QList<Key> &keys)
{
    // The dropped entries may hold the last references to their slices, so they are released after
    // the lock is let go.
    std::vector<Entry> dropped;   // released after the lock, on this thread
    {
        std::lock_guard lock(m_mutex);
        m_wanted = keys;
        // Wanted entries stay at the front in their existing order. The unwanted tail is
        // subtracted from m_bytes, moved out, and erased.
        auto unwanted = std::stable_partition(m_cache.begin(), m_cache.end(),
                                              [&](const Entry &e) { return keys.contains(e.key); });
        for (auto it = unwanted; it != m_cache.end(); ++it) {
            m_bytes -= it->bytes;
            dropped.push_back(std::move(*it));
        }
        m_cache.erase(unwanted, m_cache.end());
        // Failures are forgotten for keys that are no longer wanted, so a key that is wanted again
        // later gets another decode attempt.
        m_failed.removeIf([&](const Key &k) { return !keys.contains(k); });
    }
    m_wake.notify_all();
}

void SlicePrefetcher::countFrames(int firstImage, const QStringList &paths)
{
    {
        std::lock_guard lock(m_mutex);
        // Bumping the generation makes any batch being read, or already queued for emission,
        // stale.
        ++m_countGeneration;
        m_counts.clear();
        for (qsizetype i = 0; i < paths.size(); ++i)
            m_counts.push_back({firstImage + int(i), paths[i]});
    }
    m_wake.notify_all();
}

void SlicePrefetcher::clear()
{
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_wanted.clear();
        m_failed.clear();
        m_counts.clear();
        ++m_countGeneration;
        dropped.swap(m_cache);
        m_bytes = 0;
        // The size estimate is reset too, so the next series' first decode is not held back by the
        // old slice's size.
        m_lastBytes = 0;
    }
}

qsizetype SlicePrefetcher::cachedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

int SlicePrefetcher::cachedCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_cache.size());
}

bool SlicePrefetcher::isSettled() const
{
    std::lock_guard lock(m_mutex);
    // m_working covers the time the worker has taken work and released the lock, when hasWork()
    // alone would already look empty.
    return !m_working && !hasWork();
}

std::optional<SlicePrefetcher::Key> SlicePrefetcher::nextDecode() const
{
    // Room is held back for the next slice. With a 48 MiB budget, 46 MiB cached and a last slice
    // of 4 MiB, 50 > 48, so no decode starts until want() drops something. Before the first decode
    // the estimate is 0.
    if (m_bytes + m_lastBytes > m_budget)
        return std::nullopt;
    // Wanted order is priority order: the first key neither held nor failed is decoded next.
    for (const Key &key : m_wanted)
        if (!holds(key) && !m_failed.contains(key))
            return key;
    return std::nullopt;
}

bool SlicePrefetcher::hasWork() const
{
    // Counts still pending keep the worker busy even while the budget holds decodes back.
    return nextDecode().has_value() || !m_counts.empty();
}

void SlicePrefetcher::run()
{
    std::unique_lock lock(m_mutex);
    // told starts true, so the worker sends no settled() before it has done any work.
    bool told = true;   // settled() sent since the last piece of work
    for (;;) {
        if (!m_stop && !hasWork()) {
            if (!told) {
                told = true;
                // Queued to this object, so the signal is emitted on the owner's thread rather
                // than the worker's.
                QMetaObject::invokeMethod(this, [this] { emit settled(); }, Qt::QueuedConnection);
            }
            m_wake.wait(lock, [this] { return m_stop || hasWork(); });
        }
        if (m_stop)
            return;
        // A decode takes precedence, and frame counts are read only when nothing is left to
        // decode.
        told = false;
        m_working = true;
        if (const std::optional<Key> key = nextDecode())
            decode(lock, *key);
        else
            count(lock);
        m_working = false;
    }
}

void SlicePrefetcher::decode(std::unique_lock<std::mutex> &lock, const Key &key)
{
    // The decode runs with the mutex released, so calls from the owner are not blocked while it
    // lasts.
    lock.unlock();
    auto slice = std::make_shared<iiDcmSlice>(key.path, key.frame);
    const bool ok = slice->decodeQuietly();
    lock.lock();
    if (!ok) {
        // A key that failed is not tried again until a want() without it clears the failure.
        m_failed.append(key);
        return;
    }
    const qsizetype bytes = pixelBytes(*slice);
    // For example, a 60 MiB slice against a 48 MiB budget.
    if (bytes > m_budget) {
        // It never fits: not asked again, and no estimate for the next one, which would stop
        // every later prefetch of this viewer.
        m_failed.append(key);
        // The buffer is freed with the mutex released, so owner calls do not wait on it.
        lock.unlock();
        slice.reset();
        lock.lock();
        return;
    }
    // The estimate is updated even when the slice is not kept below.
    m_lastBytes = bytes;
    // Still wanted and still room: the viewer may have moved on while this one decoded.
    if (!m_wanted.contains(key) || holds(key) || m_bytes + bytes > m_budget) {
        // Never seen by the owner's thread, so it may go here.
        lock.unlock();
        slice.reset();
        lock.lock();
        return;
    }
    // Once the slice is in the cache, the worker never touches it again, and the owner's thread
    // releases it.
    m_cache.push_back({key, std::move(slice), bytes});
    m_bytes += bytes;
    QMetaObject::invokeMethod(this, [this, key] { emit decoded(key.path, key.frame); }, Qt::QueuedConnection);
}

void SlicePrefetcher::count(std::unique_lock<std::mutex> &lock)
{
    std::vector<Count> batch;
    // Takes at most 64 files per batch: 150 paths are read as 64, 64 and 22.
    while (!m_counts.empty() && int(batch.size()) < kCountBatch) {
        batch.push_back(std::move(m_counts.front()));
        m_counts.pop_front();
    }
    if (batch.empty())
        return;
    // The generation is captured before unlocking, so that a newer request made during the reads
    // can be detected.
    const quint64 generation = m_countGeneration;
    lock.unlock();
    QList<int> frames;
    for (const Count &c : batch)
        frames << iiDcmSlice(c.path).numberOfFrames();
    // Batches come off the front of a queue that countFrames filled with consecutive images, so
    // frames[i] belongs to image first + i.
    const int first = batch.front().image;
    lock.lock();
    if (generation != m_countGeneration)
        return;
    // The generation is checked again on the owner's thread, because clear() or countFrames() can
    // run between queueing and delivery.
    QMetaObject::invokeMethod(
        this,
        [this, generation, first, frames] {
            // Counts asked for before a newer request or a clear() are stale by now.
            {
                std::lock_guard lock(m_mutex);
                if (generation != m_countGeneration)
                    return;
            }
            emit framesCounted(first, frames);
        },
        Qt::QueuedConnection);
}

}
