#pragma once

namespace lumora::dicom {

// Registers DCMTK's JPEG, JPEG-LS and RLE decoders, the OpenJPEG one for JPEG 2000, and colour-image support, and routes
// DCMTK's logger (warnings and above) into Log. Runs once per process, thread-safe;
// iiDcmSlice calls it before its first render.
void registerCodecs();

}
