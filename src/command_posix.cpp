// Starting the interpreter on POSIX systems, and the signals around it.
#include "command_posix.h"

#include "platform_posix.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zorvo {
namespace {

// The interrupt noted while the walk runs. Signal handlers leave no other way.
volatile sig_atomic_t caughtInterrupt = 0;
// Set while a vfork child may still be on its way to execve, and by an interrupt that reached the
// child there: the child ended instead of running the command.
volatile sig_atomic_t childStarting = 0;
volatile sig_atomic_t childStopped = 0;
// The process whose interrupts are only noted; the handler runs in a vfork child too.
pid_t walkingProcess = 0;

// In a vfork child the handler ends the child at once: execve puts a handled signal back at its
// default only once it has replaced the program, so no command can start with an interrupt that
// came before that missed, and the child needs no call of its own to put the interrupts back.
extern "C" void NoteInterrupt(int signal) {
  caughtInterrupt = signal;
  if (childStarting != 0 && getpid() != walkingProcess) {
    childStopped = 1;
    _exit(128 + signal);
  }
}

// Zorvo's own writes past the file size limit fail (EFBIG) instead of ending it. A handler rather
// than SIG_IGN, which a command would inherit: execve puts a handled signal back by itself.
extern "C" void IgnoreFileSizeSignal(int) {}

class SpawnAttributes {
 public:
  SpawnAttributes() : error(posix_spawnattr_init(&attributes)) {}
  ~SpawnAttributes() {
    if (error == 0) posix_spawnattr_destroy(&attributes);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // Starts the child with `defaults` at their default action.
  int Configure(const sigset_t& defaults) {
    if (error != 0) return error;
    if (const int e = posix_spawnattr_setsigdefault(&attributes, &defaults)) return e;
    return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  const posix_spawnattr_t* get() const { return &attributes; }

 private:
  posix_spawnattr_t attributes;
  const int error;
};

constexpr char kShell[] = "/bin/sh";

// How a start ended, beside 0 for a started interpreter and an error number for a failed one.
constexpr int kStoppedByInterrupt = -1;  // an interrupt was noted first: nothing was run
constexpr int kNoProcess = -2;           // no process could be made; the error is in *processError

// Starts the interpreter with vfork and execve: the cost of a bare start, no copy of the page
// tables and no work in the child beyond what the commands must start with, which is nothing but
// the execve: the mask is the caller's throughout, and every signal Zorvo handles is back at its
// default once execve has replaced the program (SIGCHLD is at it already).
//
// Until execve the child shares Zorvo's memory and stack, so it does only what is safe there: a
// read of the interrupt note, a store into the parent's `execError` or `childStopped` (why
// nothing runs), and _exit. On Linux and the BSDs the parent is suspended until the child calls
// execve or _exit, so these touch nothing that the parent uses meanwhile. No handler of Zorvo's
// can run in the child but the interrupts' own, which ends the child, and the one for the file
// size limit, which does nothing: every other signal is at its default or ignored, as the caller
// left it. So an interrupt is either noted before the child looks at the note, or reaches the
// child before execve and ends it, or comes after and ends the command: in no case does a command
// run that an interrupt came before. Nothing in the child may resolve a symbol lazily, which
// would run the dynamic linker on the shared stack: the program is linked with -z now.
int StartWithVfork(char* const* arguments, const StartHooks& hooks, pid_t* child,
                   int* processError) {
  if (hooks.beforeStart != nullptr) hooks.beforeStart();
  volatile int execError = 0;
  childStopped = 0;
  childStarting = 1;
  const pid_t pid = vfork();
  if (pid == 0) {
    if (caughtInterrupt != 0) {
      childStopped = 1;
      _exit(128 + caughtInterrupt);
    }
    // A test's interrupt at the last moment, where only the handler can stop the command.
    if (hooks.whileStarting != nullptr) hooks.whileStarting();
    execve(kShell, arguments, environ);
    execError = errno;
    _exit(127);
  }
  *processError = errno;
  childStarting = 0;
  if (pid < 0) return kNoProcess;
  if (execError != 0 || childStopped != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return childStopped != 0 ? kStoppedByInterrupt : execError;
  }
  *child = pid;
  return 0;
}

// Starts the interpreter with posix_spawn, for systems where vfork is not usable. The interrupt
// note is read just before; one that lands inside posix_spawn, before the child exists, is
// passed on to the child as soon as it is there.
int StartWithPosixSpawn(char* const* arguments, const SignalSettings& signals,
                        const StartHooks& hooks, pid_t* child, int* processError) {
  SpawnAttributes attributes;
  if (const int error = attributes.Configure(signals.ChildDefaults())) return error;
  if (hooks.beforeStart != nullptr) hooks.beforeStart();
  if (caughtInterrupt != 0) return kStoppedByInterrupt;
  const int error = posix_spawn(child, kShell, nullptr, attributes.get(), arguments, environ);
  if (error == 0 && hooks.whileStarting != nullptr) hooks.whileStarting();
  // posix_spawn returns the failures of making the process and of the exec in it alike. A process
  // limit (EAGAIN) and no memory for a new process (ENOMEM: for the stack it starts on, or the
  // system's own) are failures to make one. An exec that finds no memory says ENOMEM too, and is
  // told the same way: the system is short, not the interpreter at fault.
  if (error == EAGAIN || error == ENOMEM) {
    *processError = error;
    return kNoProcess;
  }
  if (error == 0 && caughtInterrupt != 0) kill(*child, caughtInterrupt);
  return error;
}

// The most a command line can be, for a command line the system refused as too long: the limit
// it passed, with what the environment adds where the limit counts that too.
std::string CommandLineLimit(std::size_t length) {
  std::string text = "the command line has " + std::to_string(length) + " bytes";
#if defined(__linux__)
  // Linux takes at most 32 pages in one argument, its terminating zero included.
  const long perArgument = 32 * sysconf(_SC_PAGESIZE) - 1;
  if (perArgument > 0 && length > static_cast<std::size_t>(perArgument)) {
    return text + "; this system takes at most " + std::to_string(perArgument) + " in one argument";
  }
#endif
  std::size_t environment = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) environment += std::strlen(*entry) + 1;
  text += " and the environment " + std::to_string(environment) + " bytes; ";
  const long total = sysconf(_SC_ARG_MAX);
  if (total <= 0) return text + "this system's limit is not known";
  return text + "this system takes at most " + std::to_string(total) +
         " for the arguments and the environment together";
}

}  // namespace

int NotedSignal() { return caughtInterrupt; }

SignalSettings::SignalSettings(bool untilExit) : untilExit(untilExit) {
  caughtInterrupt = 0;
  walkingProcess = getpid();
  for (std::size_t i = 0; i < kCount; ++i) {
    const int signal = kSignals[i];
    sigaction(signal, nullptr, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN && signal != SIGCHLD) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART for the interrupts: a write that waits for a full pipe ends on one (EINTR)
    // instead of waiting on; waiting for a command is simply taken up again. The file size
    // signal, which an ignored one never did, interrupts nothing.
    action.sa_handler = signal == SIGXFSZ   ? IgnoreFileSizeSignal
                        : signal == SIGCHLD ? SIG_DFL
                                            : NoteInterrupt;
    if (signal == SIGXFSZ) action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
    sigaddset(&childDefaultSet, signal);
  }
}

SignalSettings::~SignalSettings() {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (kSignals[i] != SIGXFSZ || !untilExit) sigaction(kSignals[i], &previous[i], nullptr);
  }
}

CommandResult RunInterpreter(const std::string& commandLine, SpawnMethod spawn,
                             const SignalSettings& signals, const StartHooks& hooks) {
  CommandResult result;
  // "--": a command line that begins with "-" or "+" is the command's, not the shell's options.
  char shell[] = "sh";
  char option[] = "-c";
  char endOfOptions[] = "--";
  char* const arguments[] = {shell, option, endOfOptions, const_cast<char*>(commandLine.c_str()),
                             nullptr};
  pid_t child = 0;
  int processError = 0;
  const int error = spawn == SpawnMethod::kVfork
                        ? StartWithVfork(arguments, hooks, &child, &processError)
                        : StartWithPosixSpawn(arguments, signals, hooks, &child, &processError);
  if (error == kStoppedByInterrupt) return result;
  if (error == kNoProcess) {
    result.reason = "cannot start a process: " + Reason(processError);
    return result;
  }
  if (error != 0) {
    result.reason = std::string(kShell) + ": " + Reason(error);
    if (error == E2BIG) {
      result.failsBelowToo = true;
      result.reason += " (" + CommandLineLimit(commandLine.size()) + ")";
    }
    return result;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      result.reason = Reason(errno);
      return result;
    }
  }
  result.started = true;
  result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

void EndByInterrupt(Interrupt interrupt) {
  const int signal = interrupt == Interrupt::kQuit ? SIGQUIT : SIGINT;
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signal, &defaultAction, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  _exit(128 + signal);  // only if the signal could not end the process
}

}  // namespace zorvo
