#pragma once
#include <vector>

namespace lumora {

// The steps of the stack viewer over a series: every frame of every image file is one
// position, images in series order and frames in file order. An image counts one frame
// until its frame count is known, so a series of single-frame files steps exactly as it
// always has, one position per file.
class StackPositions {
public:
    // Positions of one series at most; frame counts that would pass it are not taken.
    static constexpr long long kMaxPositions = 10'000'000;

    struct Step {
        int image = 0;   // index of the file in the series (its instance number - 1)
        int frame = 0;   // frame within that file, from 0
        friend bool operator==(const Step &, const Step &) = default;
    };

    // `images` files of one frame each.
    void reset(int images);
    // The frame count of one image (at least 1; a count over DicomFileCheck::kMaxFrames counts
    // 1); false when nothing changed or the series would pass kMaxPositions.
    bool setFrames(int image, int frames);

    int images() const { return int(m_frames.size()); }
    int count() const { return m_total; }
    int frames(int image) const;
    bool multiFrame(int image) const { return frames(image) > 1; }

    // The image and frame at `position` (clamped into the positions).
    Step at(int position) const;
    // The position of a frame of an image (both clamped).
    int positionOf(int image, int frame = 0) const;
    // `distance` positions from `position`, wrapping round the ends like the stepping does.
    int wrapped(int position, int distance) const;

private:
    std::vector<int> m_frames;
    std::vector<int> m_first;   // position of each image's first frame
    int m_total = 0;
};

}
