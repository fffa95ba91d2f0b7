// The POSIX platform's own: what its files share (one a concern: directories_posix.cpp enters
// and lists directories, directory_reader_posix.cpp reads them, output_posix.cpp writes Zorvo's
// lines, command_posix.cpp starts the interpreter), and the seams its tests use. The program uses
// MakeSystemPlatform.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace zorvo {

// The system's text for the error number `error`.
std::string Reason(int error);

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
  // Once the child exists, before it runs anything: in the vfork child after its look at the
  // note, just before execve, and just after posix_spawn has returned.
  StartHook whileStarting = nullptr;
};

// A test's way into the moment after the line writer's last look at the interrupt note, before
// it waits for the stream, where an interrupt may still arrive.
using OutputHook = void (*)();

// The POSIX platform with the given seams; it catches interrupts from now until it is destroyed.
// `readBatch`: the system's own where none.
std::unique_ptr<Platform> MakePosixPlatform(SpawnMethod spawn, ReadBatch readBatch = nullptr,
                                            StartHooks hooks = {});

// Directories: the one reader, and entering and listing.

class DirectoryReader {
 public:
  // `readBatch`: the system's own read where none.
  explicit DirectoryReader(ReadBatch readBatch);
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Opens the current directory for reading, as it is now. False with errno set where it cannot
  // be; a directory removed since it was entered opens as one with no entries.
  bool Open();
  // The next entry of the directory opened last, "." and ".." included: its name (valid until
  // the next call), its type as the listing gives it (DT_UNKNOWN where it does not) and its file
  // number. False at the end, with errno 0, or on a failure, with errno set.
  bool Next(const char** name, unsigned char* type, ino_t* inode);
  // The directory opened last, for looking up its entries; -1 where none is open.
  int Descriptor() const;
  // Gives back what Open took, so that the walk holds no descriptor between listings.
  void Close();

 private:
  struct State;  // the system's own: a buffer of entries, or a stream
  const std::unique_ptr<State> state;
};

// The directories from the root down to the current one, each watched from the moment it is
// watched for being moved, removed or unmounted, and the process's mounts for any change: while
// nothing is told, a path entered a name at a time below them still names where the walk stands,
// and is not looked up whole again. Where the system cannot watch, nothing is ever watched.
// Level 0 is the root.
class AncestorWatch {
 public:
  AncestorWatch();
  ~AncestorWatch();
  AncestorWatch(const AncestorWatch&) = delete;
  AncestorWatch& operator=(const AncestorWatch&) = delete;

  bool Active() const;
  // Whether it holds descriptors, as it does from the first watch until Close.
  bool Open() const;
  // Watches the current directory and the `levels - 1` directories above it as the system places
  // them: ".", "..", "../.." and so on. True where every one is watched; whether they are where the
  // caller thinks is then for the caller to confirm once, by other means.
  bool Begin(std::size_t levels);
  // Watches `name` of the current directory as the next level down, where it is a directory of
  // its own: a link is not watched.
  bool Push(const char* name);
  // Leaves the deepest level: its news still counts until the next look finds none.
  void Pop();
  // Whether every level, and every one left since the last look, is still where it was watched:
  // nothing moved, removed or unmounted, no mount came, went or moved anywhere, and no news lost.
  bool Undisturbed();
  // Stops watching, keeping the descriptors for the next watch.
  void End();
  // Stops watching and hands back the descriptors.
  void Close();

 private:
  struct State;  // the system's own
  const std::unique_ptr<State> state;
};

// Where the walk stands and what it lists: the process's current directory is what the platform
// holds of a directory, as a descriptor would hold it, so that "." names the directory entered
// whatever its path leads to a moment later, and entering takes none of the process's
// descriptors, nor permission to read. Each operation is the Platform operation of its name.
class Directories {
 public:
  explicit Directories(ReadBatch readBatch);

  bool CurrentDirectory(std::string* path, std::string* error);
  bool RealPath(const std::string& path, std::string* real, std::string* error);
  bool Enter(const std::string& path, DirectoryIdentity* identity, std::string* error);
  bool EnterByParts(const std::string& path, std::vector<PathPart>* parts, std::string* error);
  bool List(DirectoryListing* listing, std::vector<UnexaminedEntry>* unexamined,
            std::string* error);

 private:
  bool Entered(const std::string& path, dev_t device, std::string* error);
  bool EnterNear(const std::string& path);
  bool EnterChild(const std::string& path, const char* name, std::size_t levels);
  bool EnterWatched(const std::string& path, std::size_t parentLength, const char* name);
  void BeginWatch(const std::string& path, std::size_t levels);
  void EndWatch(std::size_t failedAt);

  // The directory entered last, where the process still stands in it, and its device.
  std::string enteredPath;
  dev_t enteredDevice = 0;
  DirectoryReader reader;
  // Where `watch` is active: how much of `enteredPath` names each of its levels.
  AncestorWatch watch;
  std::vector<std::size_t> watchedLengths;
  // How deep a path must be for its directories to be watched: deeper after a watch failed there.
  std::size_t watchFrom;
};

// Output: Zorvo's own lines on the standard streams it shares with the commands.

// Writes all of `text` and a line end to `descriptor`, with no memory of its own. A descriptor
// that a command made non-blocking is waited for: a full pipe is no failure of the stream. An
// interrupt ends the wait whenever it lands, as it ends the walk: the line may then stay half
// written (a pipe is given at most PIPE_BUF bytes at a time), and the reason is EINTR's.
// `afterLook` is called at each such moment.
// A descriptor that `neverWaits` (a regular file, /dev/null) is written at once.
bool WriteLineTo(int descriptor, const std::string& text, std::string* error,
                 OutputHook afterLook = nullptr, bool neverWaits = false);

// Standard output and standard error as Zorvo writes to them: straight to the descriptor, the
// text and its line end together where the system takes both at once, so that there is nothing
// left to flush.
class StandardStreams {
 public:
  StandardStreams();

  // A closed standard descriptor would be taken by the next file opened, which the commands would
  // then inherit as their input or output: each closed one is held open on /dev/null instead.
  void OccupyClosed();
  bool WriteLine(const std::string& text, std::string* error);
  // As announcements are written: a standard error that a command made non-blocking is waited
  // for. Where it fails, there is nowhere left to say so.
  void WriteDiagnostic(const std::string& text);

 private:
  bool stdoutClosed = false;
  // Streams that take a line at once: no wait for them needs an interrupt to end it.
  bool stdoutNeverWaits;
  bool stderrNeverWaits;
};

// Command start: the interpreter, and the signal handling around it.

// The interrupt (SIGINT or SIGQUIT) noted since the signal settings were last made, or 0.
int NotedSignal();

// The signal handling the walk needs, from its start to its end, and what the commands start
// with instead. Interrupts from the terminal reach the whole process group: Zorvo notes them
// and stops once the running command has ended. A file-size limit makes a write fail instead
// of ending Zorvo; the program keeps it so up to its exit, where what is written then (a coverage
// build's data) fails too rather than ending it by the signal. SIGCHLD must be at its default, or
// the kernel reaps the commands itself. A signal that whoever started Zorvo ignored stays ignored,
// for Zorvo and its commands.
class SignalSettings {
 public:
  explicit SignalSettings(bool untilExit);
  ~SignalSettings();
  SignalSettings(const SignalSettings&) = delete;
  SignalSettings& operator=(const SignalSettings&) = delete;

  // The signals it handles, given out so that no other list of them can drift from this one.
  static constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGXFSZ, SIGCHLD};

  // The signals that a command starts with at their default action: with posix_spawn, set so
  // for it; with vfork, execve puts each handled one back by itself.
  const sigset_t& ChildDefaults() const { return childDefaultSet; }

 private:
  static constexpr std::size_t kCount = std::size(kSignals);
  const bool untilExit;
  struct sigaction previous[kCount] {};
  sigset_t childDefaultSet = EmptySet();

  static sigset_t EmptySet() {
    sigset_t set;
    sigemptyset(&set);
    return set;
  }
};

// Runs `commandLine` through /bin/sh in the current directory, with this process's standard
// handles and environment, started by `spawn` with the signals that `signals` give commands, and
// waits for it. Once an interrupt has been noted, nothing is started (or, where it was being
// started as the interrupt came, it gets the interrupt too).
CommandResult RunInterpreter(const std::string& commandLine, SpawnMethod spawn,
                             const SignalSettings& signals, const StartHooks& hooks);

}  // namespace zorvo
