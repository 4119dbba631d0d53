/*
 * Turns a cine file's header into how long each frame stays on screen, and chooses the slideshow
 * interval. A picked rate always wins; otherwise the file's own timing applies.
 */
#include "viewer/FrameRate.h"

#include <optional>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumora {

namespace {

// A DICOM decimal or integer string; none when it is not a positive finite number.
std::optional<double> positive(const QString &text)
{
    bool ok = false;
    // Trimmed first because DICOM strings may carry padding spaces. The ok flag reports a failed
    // parse.
    const double v = text.trimmed().toDouble(&ok);
    // Infinite or NaN results are rejected as well, and so are zero and negatives.
    if (!ok || !std::isfinite(v) || v <= 0)
        return std::nullopt;
    return v;
}

int held(double ms)
{
    // Clamped before rounding: 5 ms becomes 16, 20000 becomes 10000, and 33.4 becomes 33.
    return int(std::lround(std::clamp(ms, double(CineTiming::MinimumMs), double(CineTiming::MaximumMs))));
}

}

CineTiming CineTiming::fromHeader(const QVariantMap &header)
{
    CineTiming timing;
    if (const auto ms = positive(header.value(QStringLiteral("FrameTime")).toString())) {
        timing.m_intervals = {held(*ms)};
        return timing;
    }
    // Entry i is the time from frame i - 1 to frame i, so frame i stays for entry i + 1; the
    // last frame, before the loop starts again, for the mean of the others.
    const QStringList vector = header.value(QStringLiteral("FrameTimeVector")).toString().split(QLatin1Char('\\'));
    std::vector<double> steps;
    // Starts at 1 because entry 0 is the time before the first frame and gives no frame's stay.
    for (qsizetype i = 1; i < vector.size(); ++i) {
        const auto ms = positive(vector[i]);
        if (!ms) {
            // One bad entry discards the whole vector, so the code falls through to Cine Rate
            // instead of keeping a partial list.
            steps.clear();
            break;
        }
        steps.push_back(*ms);
    }
    if (!steps.empty()) {
        const double mean = std::accumulate(steps.begin(), steps.end(), 0.0) / double(steps.size());
        for (double ms : steps)
            timing.m_intervals.push_back(held(ms));
        // The vector 0\40\60 gives steps 40 and 60, so the intervals are 40, 60 and 50 for three
        // frames.
        timing.m_intervals.push_back(held(mean));
        return timing;
    }
    if (const auto rate = positive(header.value(QStringLiteral("CineRate")).toString()))
        timing.m_intervals = {held(1000.0 / *rate)};
    return timing;
}

int CineTiming::intervalMs(int frame) const
{
    if (m_intervals.empty())
        return 0;
    if (m_intervals.size() == 1)
        return m_intervals.front();
    // A frame number outside the list takes the nearest end.
    return m_intervals[size_t(std::clamp(frame, 0, int(m_intervals.size()) - 1))];
}

int CineTiming::framesPerSecond() const
{
    if (m_intervals.empty())
        return 0;
    const double mean = std::accumulate(m_intervals.begin(), m_intervals.end(), 0.0) / double(m_intervals.size());
    // Intervals 40, 60 and 50 average 50 ms, which gives 20 fps.
    return int(std::lround(1000.0 / mean));
}

const QList<int> &FrameRate::choices()
{
    static const QList<int> rates = {5, 10, 15, 25, 30};
    return rates;
}

void FrameRate::pick(int framesPerSecond)
{
    m_picked = choices().contains(framesPerSecond) ? framesPerSecond : 0;
}

int FrameRate::intervalMs(const CineTiming &timing, int frame, bool multiFrame) const
{
    if (m_picked > 0)
        return int(std::lround(1000.0 / m_picked));
    if (multiFrame && timing.isKnown())
        return timing.intervalMs(frame);
    // A single-frame image, or a header with no usable timing, plays at DefaultMs.
    return DefaultMs;
}

}
