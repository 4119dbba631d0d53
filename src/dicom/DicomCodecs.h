#pragma once

namespace lumora::dicom {

// Registers DCMTK's JPEG, JPEG-LS and RLE decoders and colour-image support, and routes
// DCMTK's logger (warnings and above) into Log. Runs once per process, thread-safe;
// iiDcmSlice calls it before its first render.
void registerCodecs();

}
