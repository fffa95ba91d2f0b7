// Starting a command on POSIX systems, through the command interpreter or, where it needs none, as
// its program alone, and the signal handling around it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "command_words_posix.h"
#include "platform.h"

namespace zorvo {

// vfork and execve where the system allows it; posix_spawn elsewhere. Both are always built.
enum class SpawnMethod { kVfork, kPosixSpawn };

// The method this build starts the interpreter with (ZORVO_SPAWN in CMake).
SpawnMethod DefaultSpawnMethod();

// A test's way into the last moments of a start, after the walk's last look at the interrupt
// note, where an interrupt may still arrive.
using StartHook = void (*)();
struct StartHooks {
  // Before the interpreter is started: with vfork right before it, with posix_spawn before the
  // look that it takes itself.
  StartHook beforeStart = nullptr;
  // Once the child exists, before it runs anything: in the vfork child after its look at the
  // note, just before its first execve, and just after posix_spawn has returned.
  StartHook whileStarting = nullptr;
};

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

  // The signals it handles or put back at their default (SIGCHLD), which a command starts with
  // at their default: execve puts each handled one back by itself, and the rest are there already.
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

// A command line that the shell would only split into words and start as the program they name,
// started so without the shell: found once for a walk, as the shell would find it there.
struct DirectStart {
  std::string program;  // the path execve takes: the first word where it holds a `/`
  std::vector<std::string> words;
  std::vector<char*> arguments;  // the words', ended by a null pointer
  // What the shell would give the program; its PWD is this process's, as it is at each start.
  std::unique_ptr<ShellEnvironment> environment;
  sigset_t callersMask;      // the walk's, which the shell is started with where the program fails
  bool maskToClear = false;  // the walk's mask blocks a signal, which the program starts without
};

// The direct start of `commandLine`, or none where it needs the shell, where the shell is no
// Debian dash (whose ways the start copies), or where the program cannot be found along PATH.
// Asked once a directory has been entered, so that PWD is part of the environment.
std::unique_ptr<DirectStart> PlanDirectStart(const std::string& commandLine);

// Runs `commandLine` in the current directory with this process's standard handles and
// environment, started by `spawn` with the signals that `signals` give commands, and waits for
// it: as `direct` says where there is one, through /bin/sh otherwise, and through /bin/sh too
// where the direct start fails in any way, so that the shell says why as it always does. Once an
// interrupt has been noted, nothing is started (or, where it was being started as the interrupt
// came, it gets the interrupt too).
CommandResult RunInterpreter(const std::string& commandLine, SpawnMethod spawn,
                             const SignalSettings& signals, const StartHooks& hooks,
                             const DirectStart* direct = nullptr);

// Why `commandLine` cannot be started in any directory of a walk whose start directory's path
// has `startLength` bytes, started as `direct` says (where there is one) or through the shell;
// empty where it may be started somewhere. Only a limit of the system's is judged: a start that
// fails only where it runs is said where it fails.
std::string RefusalEverywhere(const std::string& commandLine, const DirectStart* direct,
                              std::size_t startLength);

}  // namespace zorvo
