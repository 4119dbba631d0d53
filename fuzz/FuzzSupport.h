#pragma once
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// Shared by the harnesses: every one is built both as a libFuzzer target and as a replay
// program (Replay.cpp) that runs the files of a corpus through the same entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace lumora::fuzz {

// Once per process: a private LUMORA_HOME (the log and settings land there, not in the
// user's library) and a core application for code that needs one.
void setUp();

QByteArray bytes(const uint8_t *data, size_t size);

// The input written to this process's scratch file (the same path every time), for readers
// that take a path.
QString scratchFile(const uint8_t *data, size_t size, const QString &suffix = QString());

// A broken invariant: prints it and aborts, so both the fuzzer and the replay test stop.
[[noreturn]] void fail(const char *what);
inline void check(bool condition, const char *what)
{
    if (!condition)
        fail(what);
}

}
