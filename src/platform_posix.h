// The POSIX platform as a whole, with the seams its tests use: each concern has a header of its
// own (directories_posix.h, directory_reader_posix.h, output_posix.h, command_posix.h). The
// program uses MakeSystemPlatform.
#pragma once

#include <memory>
#include <string>

#include "command_posix.h"
#include "directory_reader_posix.h"
#include "platform.h"

namespace zorvo {

// The system's text for the error number `error`.
std::string Reason(int error);

// The POSIX platform with the given seams; it catches interrupts from now until it is destroyed.
// `readBatch`: the system's own where none.
std::unique_ptr<Platform> MakePosixPlatform(SpawnMethod spawn, ReadBatch readBatch = nullptr,
                                            StartHooks hooks = {});

}  // namespace zorvo
