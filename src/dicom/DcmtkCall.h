#pragma once
#include <exception>

namespace lumora::dicom {

void logLibraryException(const char *what, const char *why);

// Runs one call into DCMTK. The library throws on some damaged input (a directory record
// whose value makes DcmByteString::verify raise std::out_of_range while a file is read):
// the exception is logged and reported as a failure, so the file is merely unreadable.
template <typename F>
bool guarded(const char *what, F &&call) noexcept
{
    try {
        call();
        return true;
    } catch (const std::exception &e) {
        logLibraryException(what, e.what());
    } catch (...) {
        logLibraryException(what, "unknown exception");
    }
    return false;
}

}
