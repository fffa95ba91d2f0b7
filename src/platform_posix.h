// The POSIX platform's seams, for its own tests: how the interpreter is started, the system call
// beneath the one directory reader, and the moments of a start. The program uses
// MakeSystemPlatform.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <memory>

#include "platform.h"

namespace zorvo {

// vfork and execve where the system allows it; posix_spawn elsewhere. Both are always built.
enum class SpawnMethod { kVfork, kPosixSpawn };

// The method this build starts the interpreter with (ZORVO_SPAWN in CMake).
SpawnMethod DefaultSpawnMethod();

// The system call beneath the directory reader, for a test to stand in for: on Linux it reads
// the next batch of entries of the open directory `descriptor` into `buffer` as getdents64 does
// (the bytes filled, 0 at the end, -1 with errno on a failure); elsewhere it reads the next entry
// of a directory stream as readdir does (none at the end or on a failure, which sets errno).
#if defined(__linux__)
using ReadBatch = long (*)(int descriptor, void* buffer, std::size_t size);
#else
using ReadBatch = dirent* (*)(DIR* stream);
#endif

// A test's way into the last moments of a start, after the walk's last look at the interrupt
// note, where an interrupt may still arrive.
using StartHook = void (*)();
struct StartHooks {
  // Before the interpreter is started: with vfork right before it, with posix_spawn before the
  // look that it takes itself.
  StartHook beforeStart = nullptr;
  // Once the child exists, before it runs anything: in the vfork child as it begins to put its
  // signals back, and just after posix_spawn has returned.
  StartHook whileStarting = nullptr;
};

// The POSIX platform with the given seams; it catches interrupts from now until it is destroyed.
// `readBatch`: the system's own where none.
std::unique_ptr<Platform> MakePosixPlatform(SpawnMethod spawn, ReadBatch readBatch = nullptr,
                                            StartHooks hooks = {});

}  // namespace zorvo
