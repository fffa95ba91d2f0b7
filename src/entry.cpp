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

// Set once an allocation through new found no memory, and kept, as the walk ends soon after. A
// bad_alloc that then could not be thrown, since even the exception found no memory, reaches
// std::terminate with no exception current, as a fault of the program's own would.
bool memoryRanOut = false;

// Every allocation through new that finds no memory comes here before it fails.
void NoteMemoryRanOut() {
  memoryRanOut = true;
  throw std::bad_alloc();
}

// Whether a small block can still be had. None can where the platform's own bad_alloc, thrown
// after a system call found no memory, could not be made: that one passes no new handler.
bool MemoryLeft() {
  void* const block = std::malloc(256);
  std::free(block);
  return block != nullptr;
}

// A bad_alloc thrown where no exception may pass (a destructor, a noexcept function). Asked only
// while memory is left: looking at the current exception may need some.
bool HandlingBadAlloc() {
  if (std::current_exception() == nullptr) return false;
  try {
    throw;  // the current exception again, without making a copy
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The program throws nothing but std::bad_alloc, and catches that: what comes here is a bad_alloc
// that could not be thrown or could not pass, or a fault of the program's own. Said without
// asking for memory.
[[noreturn]] void EndOnTerminate() {
  const bool outOfMemory = memoryRanOut || !MemoryLeft() || HandlingBadAlloc();
  std::fputs(outOfMemory ? "zorvo: out of memory\n" : "zorvo: an internal error\n", stderr);
  std::_Exit(kExitFailure);
}

}  // namespace

void SetEndings() {
  std::set_new_handler(NoteMemoryRanOut);
  std::set_terminate(EndOnTerminate);
}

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
  SetEndings();
  try {
    // Refused before anything runs: the command would run whatever each directory holds.
    if (const std::string problem = UnsafeEnvironment(); !problem.empty()) {
      std::fprintf(stderr, "zorvo: %s\n", problem.c_str());
      return kExitUsage;
    }
    const std::unique_ptr<Platform> platform = MakeSystemPlatform();
    const WalkResult result = WalkDirectories(JoinArguments(argumentCount, arguments), *platform);
    if (result.interrupt != Interrupt::kNone) EndByInterrupt(result.interrupt);
    const bool clean = result.commandsFailed == 0 && !result.problemReported;
    return clean ? kExitSuccess : kExitFailure;
  } catch (const std::bad_alloc&) {
    std::fputs("zorvo: out of memory\n", stderr);
    return kExitFailure;
  }
}

}  // namespace zorvo
