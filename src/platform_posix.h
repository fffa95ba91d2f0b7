// The POSIX platform's seams, for its own tests: how the interpreter is started, how a
// directory's entries are read, and the moments of a start. The program uses
// MakeSystemPlatform.
#pragma once

#include <dirent.h>

#include <memory>

#include "platform.h"

namespace zorvo {

// vfork and execve where the system allows it; posix_spawn elsewhere. Both are always built.
enum class SpawnMethod { kVfork, kPosixSpawn };

// The method this build starts the interpreter with (ZORVO_SPAWN in CMake).
SpawnMethod DefaultSpawnMethod();

// Reads the next entry of a directory stream as readdir does: none at the end or on a failure,
// which sets errno.
using ReadEntry = dirent* (*)(DIR* stream);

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
std::unique_ptr<Platform> MakePosixPlatform(SpawnMethod spawn, ReadEntry readEntry = readdir,
                                            StartHooks hooks = {});

}  // namespace zorvo
