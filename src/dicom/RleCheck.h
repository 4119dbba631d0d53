#pragma once

class DcmDataset;

namespace lumora::dicom {

// DCMTK 3.6.7's RLE frame decoder (the one partial access uses) trusts the segment offsets
// of a frame's RLE header and reads past the fragment when they point beyond it: a damaged
// file ends the process. False for such a frame, which is then refused before DCMTK sees
// it; true when the frame's header is sound or DCMTK will fail on its own.
bool rleFrameIsSound(DcmDataset &dataset, int frame);

}
