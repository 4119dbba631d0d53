#include "viewer/StackPositions.h"

#include "dicom/DicomFileCheck.h"

#include <algorithm>

namespace lumora {

void StackPositions::reset(int images)
{
    const int n = std::max(0, images);
    m_frames.assign(size_t(n), 1);
    m_first.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        m_first[size_t(i)] = i;
    m_total = n;
}

bool StackPositions::setFrames(int image, int frames)
{
    if (image < 0 || image >= images())
        return false;
    // A count no acquisition makes is a broken header: the file steps as one frame (and fails
    // to render with the DICOM alert) instead of costing positions it does not have.
    if (frames < 1 || frames > DicomFileCheck::kMaxFrames)
        frames = 1;
    if (m_frames[size_t(image)] == frames)
        return false;
    if (qint64(m_total) + frames - m_frames[size_t(image)] > kMaxPositions)
        return false;
    const int change = frames - m_frames[size_t(image)];
    m_frames[size_t(image)] = frames;
    for (size_t i = size_t(image) + 1; i < m_first.size(); ++i)
        m_first[i] += change;
    m_total += change;
    return true;
}

int StackPositions::frames(int image) const
{
    return image >= 0 && image < images() ? m_frames[size_t(image)] : 1;
}

StackPositions::Step StackPositions::at(int position) const
{
    if (m_total == 0)
        return {};
    position = std::clamp(position, 0, m_total - 1);
    // The last image whose first position is not after `position`.
    const auto it = std::upper_bound(m_first.begin(), m_first.end(), position);
    const int image = int(it - m_first.begin()) - 1;
    return {image, position - m_first[size_t(image)]};
}

int StackPositions::positionOf(int image, int frame) const
{
    if (m_total == 0)
        return 0;
    image = std::clamp(image, 0, images() - 1);
    return m_first[size_t(image)] + std::clamp(frame, 0, m_frames[size_t(image)] - 1);
}

int StackPositions::wrapped(int position, int distance) const
{
    if (m_total == 0)
        return 0;
    const int p = (position + distance) % m_total;
    return p < 0 ? p + m_total : p;
}

}
