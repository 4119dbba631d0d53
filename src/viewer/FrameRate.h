#pragma once
#include <QList>
#include <QVariantMap>
#include <vector>

namespace lumora {

// The speed a cine file asks for, from its header: Frame Time (milliseconds per frame),
// else Frame Time Vector (milliseconds from each frame to the next, the first entry 0),
// else Cine Rate (frames per second). Values that are not positive numbers count as absent;
// what is left is held between MinimumMs and MaximumMs, so a broken header can neither
// spin the slideshow nor stall it.
class CineTiming {
public:
    static constexpr int MinimumMs = 16;      // one screen refresh
    static constexpr int MaximumMs = 10000;

    // Reads the keys "FrameTime", "FrameTimeVector", "CineRate" of a header map.
    static CineTiming fromHeader(const QVariantMap &header);

    bool isKnown() const { return !m_intervals.empty(); }
    // How long `frame` stays on screen before the next one; 0 when the timing is unknown.
    int intervalMs(int frame) const;
    // The mean rate, rounded; 0 when unknown.
    int framesPerSecond() const;

private:
    std::vector<int> m_intervals;   // one per frame, or a single one for every frame
};

// The slideshow's speed: a rate picked from `choices()`, or (0, the default) the shown
// file's own cine timing, and without one the slideshow's 0.2 s.
class FrameRate {
public:
    static constexpr int DefaultMs = 200;
    static const QList<int> &choices();   // 5, 10, 15, 25, 30 frames per second

    // 0 (the file's own) or one of the choices; other values count as 0.
    void pick(int framesPerSecond);
    int picked() const { return m_picked; }
    // How long a frame stays on screen: a picked rate wins; a multi-frame image plays at
    // its own timing; everything else at DefaultMs.
    int intervalMs(const CineTiming &timing, int frame, bool multiFrame) const;

private:
    int m_picked = 0;
};

}
