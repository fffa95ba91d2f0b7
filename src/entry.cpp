// The program's entry and its usage text.
#include "entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "directory_walk.h"
#include "platform.h"

namespace zorvo {
namespace {

constexpr char kUsage[] =
    "Zorvo32 3.1\n"
    "\n"
    "Usage:\n"
    "  zorvo <command line>\n"
    "\n"
    "  Zorvo will execute the command <command line> in all directories\n"
    "  under the current working directory.\n";

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The program throws nothing but std::bad_alloc, and catches that; what ends it through
// std::terminate is a bad_alloc that could not be thrown, since even the exception found no
// memory (as when the address space is too small for more than loading the program). Said
// without asking for memory.
[[noreturn]] void EndOutOfMemory() {
  std::fputs("zorvo: out of memory\n", stderr);
  std::_Exit(kExitFailure);
}

}  // namespace

std::string JoinArguments(int argumentCount, const char* const* arguments) {
  std::string commandLine;
  for (int i = 1; i < argumentCount; ++i) {
    if (i > 1) commandLine.push_back(' ');
    commandLine.append(arguments[i]);
  }
  return commandLine;
}

int Entry(int argumentCount, const char* const* arguments) {
  if (argumentCount <= 1) {
    errno = 0;
    if (std::fputs(kUsage, stdout) == EOF || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "zorvo: cannot write to standard output: %s\n",
                   std::strerror(errno != 0 ? errno : EIO));
    }
    return kExitUsage;
  }
  std::set_terminate(EndOutOfMemory);
  try {
    // Refused before anything runs: the command would run whatever each directory holds.
    if (const std::string problem = UnsafeEnvironment(); !problem.empty()) {
      std::fprintf(stderr, "zorvo: %s\n", problem.c_str());
      return kExitUsage;
    }
    const std::unique_ptr<Platform> platform = MakeSystemPlatform();
    const WalkResult result = WalkDirectories(JoinArguments(argumentCount, arguments), *platform);
    if (result.interrupt != 0) EndByInterrupt(result.interrupt);
    const bool clean = result.commandsFailed == 0 && !result.somethingLeftOut;
    return clean ? kExitSuccess : kExitFailure;
  } catch (const std::bad_alloc&) {
    std::fputs("zorvo: out of memory\n", stderr);
    return kExitFailure;
  }
}

}  // namespace zorvo
