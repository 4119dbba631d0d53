/*
 * Keeps the last kCapacity actions in a fixed ring of atomic words. record() takes the next
 * sequence number and overwrites slot seq % kCapacity; snapshot() walks back from the current
 * count and keeps only slots whose stored sequence still matches, so entries overwritten meanwhile
 * are dropped.
 */
#include "platform/ActionRing.h"

#include <atomic>

namespace lumora::actions {

namespace {
// A slot holds the entry's sequence number (24 bits), kind (8) and value (32): a reader that
// races a writer sees a slot of another turn of the ring and skips it.
std::atomic<std::uint64_t> ringSlots[kCapacity];
std::atomic<std::uint32_t> nextSeq{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the crash handler reads the ring without a lock");

constexpr std::uint64_t kSeqMask = 0xFFFFFF;

std::uint64_t encode(std::uint32_t seq, Kind kind, std::int32_t value)
{
    // Bits 40-63 hold the low 24 bits of seq, bits 32-39 the kind and bits 0-31 the value.
    return (std::uint64_t(seq & kSeqMask) << 40) | (std::uint64_t(std::uint8_t(kind)) << 32) | std::uint32_t(value);
}
}

void record(Kind kind, std::int32_t value)
{
    const std::uint32_t seq = nextSeq.fetch_add(1, std::memory_order_relaxed);
    ringSlots[seq % kCapacity].store(encode(seq, kind, value), std::memory_order_release);
}

std::size_t snapshot(Entry *out, std::size_t max)
{
    const std::uint32_t end = nextSeq.load(std::memory_order_acquire);
    std::size_t want = max < kCapacity ? max : kCapacity;
    // Example: after 5 records a request for 10 gives want 5 (seq 0-4); after 100 records a
    // request for 8 reads seq 92-99, starting at slot 28.
    if (want > end)
        want = end;
    std::size_t n = 0;
    for (std::uint32_t seq = end - std::uint32_t(want); seq != end; ++seq) {
        const std::uint64_t slot = ringSlots[seq % kCapacity].load(std::memory_order_acquire);
        // A kind of 0 marks a slot never written or cleared.
        if ((slot >> 40) != (seq & kSeqMask) || ((slot >> 32) & 0xFF) == 0)
            continue;
        out[n++] = Entry{Kind(std::uint8_t(slot >> 32)), std::int32_t(std::uint32_t(slot))};
    }
    return n;
}

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::ViewOpened: return "view-opened";
    case Kind::ViewClosed: return "view-closed";
    case Kind::Alert: return "alert";
    case Kind::PanelsOpen: return "panels-open";
    }
    return "unknown";
}

void clear()
{
    for (auto &slot : ringSlots)
        slot.store(0, std::memory_order_relaxed);
    nextSeq.store(0, std::memory_order_release);
}

}
