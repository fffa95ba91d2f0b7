// Starting a command on POSIX systems, through the interpreter or, where it needs none, as its
// program alone, and the signals around it.
#include "command_posix.h"

#include "output_posix.h"
#include "platform_posix.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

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

  // Starts the child with `defaults` at their default action, and with no signal blocked where
  // `clearMask`, else with the caller's mask. What the default flag asks for holds without it:
  // each of `defaults` is handled, which the exec puts back at its default by itself, or is at
  // its default already (SIGCHLD). It is asked all the same, for a few calls in the child, so
  // that the start says itself what the commands begin with.
  int Configure(const sigset_t& defaults, bool clearMask) {
    if (error != 0) return error;
    if (const int e = posix_spawnattr_setsigdefault(&attributes, &defaults)) return e;
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (clearMask) {
      sigset_t none;
      sigemptyset(&none);
      if (const int e = posix_spawnattr_setsigmask(&attributes, &none)) return e;
      flags |= POSIX_SPAWN_SETSIGMASK;
    }
    return posix_spawnattr_setflags(&attributes, flags);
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

// Starts the command with vfork and execve: the cost of a bare start, no copy of the page tables
// and no work in the child beyond what the commands must start with. Every signal Zorvo handles is
// back at its default once execve has replaced the program (SIGCHLD is at it already). The
// interpreter starts with the caller's mask; a program started without it, with none blocked, as
// the shell starts its programs, and where that execve fails, the same child becomes the
// interpreter after all, with the caller's mask again.
//
// Until execve the child shares Zorvo's memory and stack, so it does only what is safe there: a
// read of the interrupt note, a store into the parent's `execError`, `directFailed` or
// `childStopped` (why nothing runs, or what did), the mask, and _exit. On Linux and the BSDs the
// parent is suspended until the child calls execve or _exit, so these touch nothing that the
// parent uses meanwhile. No handler of Zorvo's can run in the child but the interrupts' own, which
// ends the child, and the one for the file size limit, which does nothing: every other signal is
// at its default or ignored, as the caller left it. So an interrupt that reaches the group is
// either noted before the child looks at the note, or reaches the child before execve and ends
// it, or comes after and ends the command. One that reaches Zorvo alone waits while Zorvo is
// suspended, is noted as vfork returns, and is passed on to the command then, as posix_spawn's
// start does: in no case does a command run to its end that an interrupt came before. Nothing in
// the child may resolve a symbol lazily, which would run the dynamic linker on the shared stack:
// the program is linked with -z now.
int StartWithVfork(char* const* arguments, const DirectStart* direct, const StartHooks& hooks,
                   pid_t* child, int* processError, bool* ranDirect) {
  static const sigset_t none = [] {
    sigset_t set;
    sigemptyset(&set);
    return set;
  }();
  if (hooks.beforeStart != nullptr) hooks.beforeStart();
  volatile int execError = 0;
  volatile int directFailed = 0;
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
    if (direct != nullptr) {
      if (direct->maskToClear) sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(direct->program.c_str(), direct->arguments.data(), direct->environment->Entries());
      directFailed = 1;
      if (direct->maskToClear) sigprocmask(SIG_SETMASK, &direct->callersMask, nullptr);
    }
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
  // Noted while Zorvo was suspended for the child, which had already looked at the note.
  if (caughtInterrupt != 0) kill(pid, caughtInterrupt);
  *child = pid;
  *ranDirect = direct != nullptr && directFailed == 0;
  return 0;
}

// Starts the command with posix_spawn, for systems where vfork is not usable: a program started
// without the shell, as the shell would, where that is planned, and the interpreter where that
// start fails. The interrupt note is read just before each; one that lands inside posix_spawn,
// before the child exists, is passed on to the child as soon as it is there.
int StartWithPosixSpawn(char* const* arguments, const DirectStart* direct,
                        const SignalSettings& signals, const StartHooks& hooks, pid_t* child,
                        int* processError, bool* ranDirect) {
  SpawnAttributes attributes;
  if (const int error = attributes.Configure(signals.ChildDefaults(), false)) return error;
  if (hooks.beforeStart != nullptr) hooks.beforeStart();
  if (caughtInterrupt != 0) return kStoppedByInterrupt;
  int error = -1;
  if (direct != nullptr) {
    SpawnAttributes directAttributes;
    if (directAttributes.Configure(signals.ChildDefaults(), direct->maskToClear) == 0) {
      error = posix_spawn(child, direct->program.c_str(), nullptr, directAttributes.get(),
                          direct->arguments.data(), direct->environment->Entries());
    }
    *ranDirect = error == 0;
    if (error != 0 && caughtInterrupt != 0) return kStoppedByInterrupt;
  }
  // Whatever kept the program from starting, the shell meets it again and says it as it does.
  if (error != 0) error = posix_spawn(child, kShell, nullptr, attributes.get(), arguments, environ);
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

// Linux takes at most 32 pages in one argument, its terminating zero included; 0 where a system
// has no such limit of its own.
std::size_t ArgumentLimit() {
#if defined(__linux__)
  const long pages = sysconf(_SC_PAGESIZE);
  return pages > 0 ? static_cast<std::size_t>(32 * pages - 1) : 0;
#else
  return 0;
#endif
}

// The bytes of `entries` with their ends, PWD's counted as it is where its path has `pwdLength`
// bytes; `count` receives how many there are.
std::size_t EnvironmentSize(char* const* entries, std::size_t pwdLength, std::size_t* count) {
  std::size_t size = 0;
  *count = 0;
  for (char* const* entry = entries; *entry != nullptr; ++entry, ++*count) {
    size +=
        std::strncmp(*entry, "PWD=", 4) == 0 ? sizeof "PWD=" + pwdLength : std::strlen(*entry) + 1;
  }
  return size;
}

// The most a command line can be, for a command line the system refuses as too long: the limit
// it passes, with what the environment adds (`environment` bytes) where the limit counts that too.
std::string CommandLineLimit(std::size_t length, std::size_t environment) {
  std::string text = "the command line has " + std::to_string(length) + " bytes";
  if (const std::size_t perArgument = ArgumentLimit(); perArgument > 0 && length > perArgument) {
    return text + "; this system takes at most " + std::to_string(perArgument) + " in one argument";
  }
  text += " and the environment " + std::to_string(environment) + " bytes; ";
  const long total = sysconf(_SC_ARG_MAX);
  if (total <= 0) return text + "this system's limit is not known";
  return text + "this system takes at most " + std::to_string(total) +
         " for the arguments and the environment together";
}

// Whether a start of `program` with `arguments` and `environment` (`environmentSize` bytes in
// `environmentCount` entries) is past what the system takes, as the kernel counts it: every
// string with its end, the program's path among them, and a pointer for each argument and
// setting, against the limit sysconf tells, which is never below the kernel's own.
bool PastTheLimits(std::size_t program, const std::vector<std::size_t>& arguments,
                   std::size_t environmentSize, std::size_t environmentCount) {
  const std::size_t perArgument = ArgumentLimit();
  std::size_t need =
      program + 1 + environmentSize + (arguments.size() + environmentCount) * sizeof(char*);
  for (const std::size_t argument : arguments) {
    if (perArgument > 0 && argument > perArgument) return true;
    need += argument + 1;
  }
  const long total = sysconf(_SC_ARG_MAX);
  return total > 0 && need > static_cast<std::size_t>(total);
}

// Whether /bin/sh is Debian's dash, whose ways a direct start copies.
bool ShellIsDash() {
  char real[PATH_MAX];
  if (realpath(kShell, real) == nullptr) return false;
  const char* const name = std::strrchr(real, '/');
  return name != nullptr && std::strcmp(name, "/dash") == 0;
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
    // No SA_RESTART for the interrupts: a write to a blocking terminal or named pipe, which cannot
    // be asked not to wait, waits where another writer took the room after the writer's look
    // (output_posix.cpp), and an interrupt must end that wait (EINTR); the ppoll for room ends on
    // a handled signal whatever the flag, and the wait for a command is taken up again by hand.
    // The file size signal, which an ignored one never did, interrupts nothing.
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

std::unique_ptr<DirectStart> PlanDirectStart(const std::string& commandLine) {
  std::optional<std::vector<std::string>> words = PlainWords(commandLine);
  if (!words || std::getenv("PWD") == nullptr || !ShellIsDash()) return nullptr;
  auto direct = std::make_unique<DirectStart>();
  direct->program = words->front().find('/') != std::string::npos
                        ? words->front()
                        : FindProgram(words->front(), std::getenv("PATH"));
  if (direct->program.empty()) return nullptr;
  direct->words = std::move(*words);
  for (std::string& word : direct->words) direct->arguments.push_back(word.data());
  direct->arguments.push_back(nullptr);
  // The shell's parent is this process.
  direct->environment = std::make_unique<ShellEnvironment>(environ, getpid());
  sigprocmask(SIG_SETMASK, nullptr, &direct->callersMask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&direct->callersMask, signal) == 1) direct->maskToClear = true;
  }
  return direct;
}

std::string RefusalEverywhere(const std::string& commandLine, const DirectStart* direct,
                              std::size_t startLength) {
  std::size_t count = 0;
  const std::size_t environment = EnvironmentSize(environ, startLength, &count);
  if (!PastTheLimits(sizeof kShell - 1, {2, 2, 2, commandLine.size()}, environment, count)) {
    return "";
  }
  if (direct != nullptr) {
    std::vector<std::size_t> words;
    for (const std::string& word : direct->words) words.push_back(word.size());
    std::size_t directCount = 0;
    const std::size_t directEnvironment =
        EnvironmentSize(direct->environment->Entries(), startLength, &directCount);
    if (!PastTheLimits(direct->program.size(), words, directEnvironment, directCount)) return "";
  }
  // Where the program cannot start either, the shell is what the last try starts.
  return std::string(kShell) + ": " + Reason(E2BIG) + " (" +
         CommandLineLimit(commandLine.size(), environment) + ")";
}

CommandResult RunInterpreter(const std::string& commandLine, SpawnMethod spawn,
                             const SignalSettings& signals, const StartHooks& hooks,
                             const DirectStart* direct) {
  CommandResult result;
  // "--": a command line that begins with "-" or "+" is the command's, not the shell's options.
  char shell[] = "sh";
  char option[] = "-c";
  char endOfOptions[] = "--";
  char* const arguments[] = {shell, option, endOfOptions, const_cast<char*>(commandLine.c_str()),
                             nullptr};
  pid_t child = 0;
  int processError = 0;
  bool ranDirect = false;
  const int error =
      spawn == SpawnMethod::kVfork
          ? StartWithVfork(arguments, direct, hooks, &child, &processError, &ranDirect)
          : StartWithPosixSpawn(arguments, direct, signals, hooks, &child, &processError,
                                &ranDirect);
  if (error == kStoppedByInterrupt) return result;
  if (error == kNoProcess) {
    result.reason = "cannot start a process: " + Reason(processError);
    return result;
  }
  if (error != 0) {
    result.reason = std::string(kShell) + ": " + Reason(error);
    if (error == E2BIG) {
      result.failsBelowToo = true;
      const char* const pwd = std::getenv("PWD");
      std::size_t count = 0;
      const std::size_t environment =
          EnvironmentSize(environ, pwd != nullptr ? std::strlen(pwd) : 0, &count);
      result.reason += " (" + CommandLineLimit(commandLine.size(), environment) + ")";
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
  // What the shell would have said of the program it waited for. Once an interrupt has been
  // noted nothing is written, as the shell, which got it too, would have ended by it unheard.
  if (ranDirect) {
    if (const std::string message = ShellStatusMessage(status); !message.empty()) {
      std::string ignored;
      WriteLineTo(STDERR_FILENO, message, &ignored);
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
