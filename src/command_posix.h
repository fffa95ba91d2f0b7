// The part of the POSIX platform that makes processes: starting the interpreter, and the signal
// handling that the walk and its commands need around it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "platform.h"
#include "platform_posix.h"

namespace zorvo {

// The interrupt (SIGINT or SIGQUIT) noted since the signal settings were last made, or 0.
int NotedInterrupt();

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

  // The signals it handles, exported so that no other list of them can drift from this one.
  static constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGXFSZ, SIGCHLD};

  // The signals that a command starts with at their default action.
  const sigset_t& ChildDefaults() const { return childDefaultSet; }

  // Puts those signals back to their default action, `first` called as it begins (a test's
  // interrupt at that moment). Async-signal-safe, for a child of vfork.
  void ResetForChild(StartHook first) const;

 private:
  static constexpr std::size_t kCount = std::size(kSignals);
  const bool untilExit;
  struct sigaction previous[kCount] {};
  int childDefaults[kCount] = {};
  std::size_t childDefaultCount = 0;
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
