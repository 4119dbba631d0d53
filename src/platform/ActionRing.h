#pragma once
#include <cstddef>
#include <cstdint>

namespace lumora::actions {

// A short memory of the latest things the user did, for crash reports: view codes of panels
// opened and closed, alert numbers, counts. Numbers only, never record data. Written from
// any thread without a lock and read by the crash handler at any moment, so every slot is
// one atomic word.
enum class Kind : std::uint8_t { ViewOpened = 1, ViewClosed = 2, Alert = 3, PanelsOpen = 4 };

struct Entry {
    Kind kind;
    std::int32_t value;
};

inline constexpr std::size_t kCapacity = 32;

void record(Kind kind, std::int32_t value);
// The latest entries, oldest first, at most `max` (and kCapacity). Async-signal-safe.
std::size_t snapshot(Entry *out, std::size_t max);
// "view-opened", "view-closed", "alert", "panels-open". Async-signal-safe.
const char *kindName(Kind kind);
// Forgets every entry (tests).
void clear();

}
