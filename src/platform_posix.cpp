// The platform on POSIX systems: the walk's operations, each carried out by the file of its
// concern (directories, output, command start).
#include "platform_posix.h"

#include "directories_posix.h"
#include "output_posix.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace zorvo {
namespace {

class PosixPlatform final : public Platform {
 public:
  // `untilExit`: the program's own platform, which lives until the process ends.
  PosixPlatform(SpawnMethod spawn, ReadBatch readBatch, StartHooks hooks, bool untilExit)
      : spawn(spawn), hooks(hooks), signals(untilExit), directories(readBatch) {}

  bool CurrentDirectory(std::string* path, std::string* error) override {
    if (!directories.CurrentDirectory(path, error)) return false;
    startLength = path->size();
    return true;
  }
  bool RealPath(const std::string& path, std::string* real, std::string* error) override {
    return directories.RealPath(path, real, error);
  }
  bool Enter(const std::string& path, DirectoryIdentity* identity, std::string* error) override {
    return directories.Enter(path, identity, error);
  }
  bool EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                    std::string* error) override {
    return directories.EnterByParts(path, parts, error);
  }
  ListResult ListCurrentDirectory(bool identifyEach, DirectoryListing* listing,
                                  std::vector<UnexaminedEntry>* unexamined,
                                  std::string* error) override {
    return directories.List(identifyEach, listing, unexamined, error);
  }

  // The system's limits that no directory of the walk can meet; one that only some fail to meet
  // (a longer PWD) is found by trying to start the command there.
  std::string RefusalBeforeStart(const std::string& commandLine) override {
    Direct(commandLine);
    return refusal;
  }
  CommandResult RunCommand(const std::string& commandLine) override {
    return RunInterpreter(commandLine, spawn, signals, hooks, Direct(commandLine));
  }
  Interrupt NotedInterrupt() const override {
    switch (NotedSignal()) {
      case 0:
        return Interrupt::kNone;
      case SIGQUIT:
        return Interrupt::kQuit;
      default:
        return Interrupt::kInterrupt;
    }
  }

  bool WriteLine(const std::string& text, std::string* error) override {
    return streams.WriteLine(text, error);
  }
  void WriteDiagnostic(const std::string& text) override { streams.WriteDiagnostic(text); }

  void OccupyClosedStandardDescriptors() { streams.OccupyClosed(); }

 private:
  // How `commandLine` starts without the shell, where it can, and why no directory of the walk
  // can start it, if so: found once, in the first directory entered, for the walk's one command
  // line. Every directory of the walk lies below the start: none has a shorter PWD.
  const DirectStart* Direct(const std::string& commandLine) {
    if (!planned || plannedLine != commandLine) {
      direct = PlanDirectStart(commandLine);
      const char* const pwd = std::getenv("PWD");
      refusal = RefusalEverywhere(commandLine, direct.get(),
                                  startLength      ? *startLength
                                  : pwd != nullptr ? std::strlen(pwd)
                                                   : 1);
      plannedLine = commandLine;
      planned = true;
    }
    return direct.get();
  }

  const SpawnMethod spawn;
  const StartHooks hooks;
  const SignalSettings signals;
  Directories directories;
  StandardStreams streams;
  std::optional<std::size_t> startLength;  // of the path the walk starts from, once asked
  bool planned = false;
  std::string plannedLine;
  std::unique_ptr<DirectStart> direct;
  std::string refusal;
};

}  // namespace

// The copy matters: strerror may reuse its buffer on a later call.
std::string Reason(int error) { return std::strerror(error); }

// An undefined ZORVO_SPAWN_POSIX_SPAWN counts as 0 in the #if, which selects vfork.
SpawnMethod DefaultSpawnMethod() {
#if ZORVO_SPAWN_POSIX_SPAWN
  return SpawnMethod::kPosixSpawn;
#else
  return SpawnMethod::kVfork;
#endif
}

std::unique_ptr<Platform> MakePosixPlatform(SpawnMethod spawn, ReadBatch readBatch,
                                            StartHooks hooks) {
  return std::make_unique<PosixPlatform>(spawn, readBatch, hooks, false);
}

std::unique_ptr<Platform> MakeSystemPlatform() {
  // The concrete type is kept here because the next call is to a method of PosixPlatform itself.
  // The null reader means the system's own.
  auto platform =
      std::make_unique<PosixPlatform>(DefaultSpawnMethod(), nullptr, StartHooks{}, true);
  // Done before the caller receives the platform, so nothing opened through it can land on a
  // closed standard descriptor.
  platform->OccupyClosedStandardDescriptors();
  return platform;
}

}  // namespace zorvo
