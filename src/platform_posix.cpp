// The platform on POSIX systems: /bin/sh runs the command, PWD tells it where it is.
#include "platform_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zorvo {
namespace {

// The interrupt noted while the walk runs. Signal handlers leave no other way.
volatile sig_atomic_t caughtInterrupt = 0;

// The environment's PWD entry, rewritten in place at every change of directory: setenv would
// keep a copy of every value it was ever given, one per directory of the walk.
char pwdEntry[sizeof "PWD=" + PATH_MAX];

extern "C" void NoteInterrupt(int signal) { caughtInterrupt = signal; }

std::string Reason(int error) { return std::strerror(error); }

// Closes a directory stream on every path out of the listing.
class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* stream) : stream(stream) {}
  ~DirectoryStream() {
    if (stream != nullptr) closedir(stream);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return stream; }

 private:
  DIR* const stream;
};

// The signal handling the walk needs, from its start to its end, and what the commands start
// with instead. Interrupts from the terminal reach the whole process group: Zorvo notes them
// and stops once the running command has ended. A file-size limit makes a write fail instead
// of ending Zorvo; the program keeps it so up to its exit, where what is written then (a coverage
// build's data) fails too rather than ending it by the signal. SIGCHLD must be at its default, or
// the kernel reaps the commands itself. A signal that whoever started Zorvo ignored stays ignored,
// for Zorvo and its commands.
class SignalSettings {
 public:
  explicit SignalSettings(bool untilExit) : untilExit(untilExit) {
    caughtInterrupt = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      const int signal = kSignals[i];
      sigaction(signal, nullptr, &previous[i]);
      if (previous[i].sa_handler == SIG_IGN && signal != SIGCHLD) continue;
      struct sigaction action {};
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      action.sa_handler = signal == SIGXFSZ ? SIG_IGN : signal == SIGCHLD ? SIG_DFL : NoteInterrupt;
      sigaction(signal, &action, nullptr);
      childDefaults[childDefaultCount++] = signal;
      sigaddset(&childDefaultSet, signal);
    }
  }
  ~SignalSettings() {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (kSignals[i] != SIGXFSZ || !untilExit) sigaction(kSignals[i], &previous[i], nullptr);
    }
  }
  SignalSettings(const SignalSettings&) = delete;
  SignalSettings& operator=(const SignalSettings&) = delete;

  // The signals that a command starts with at their default action.
  const sigset_t& ChildDefaults() const { return childDefaultSet; }

  // Puts those signals back to their default action, `first` called as it begins (a test's
  // interrupt at that moment). Async-signal-safe, for a child of vfork.
  void ResetForChild(StartHook first) const {
    if (first != nullptr) first();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (std::size_t i = 0; i < childDefaultCount; ++i) {
      sigaction(childDefaults[i], &byDefault, nullptr);
    }
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGXFSZ, SIGCHLD};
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
// tables and no work in the child beyond what the commands must start with.
//
// Until execve the child shares Zorvo's memory and stack, so it does only what is safe there:
// sigaction and sigprocmask to give the command its signals, a read of the interrupt note, a
// store into the parent's `stopped` or `execError` (why nothing runs), and _exit. On Linux and the
// BSDs the parent is suspended until the child calls execve or _exit, so these touch nothing that
// the parent uses meanwhile. No handler of Zorvo's runs in the child but the interrupts' own, which
// only notes the signal, into the same memory: every other signal is blocked across vfork. So an
// interrupt is either noted before the child looks at the note, and the child ends without
// running anything, or it comes after the child put it back at its default, and ends the child:
// the note is read only once the signals are back at their defaults. Nothing in the child may
// resolve a symbol lazily, which would run the dynamic linker on the shared stack: the program
// is linked with -z now.
int StartWithVfork(char* const* arguments, const SignalSettings& signals, const StartHooks& hooks,
                   pid_t* child, int* processError) {
  sigset_t blocked;
  sigset_t previous;
  sigfillset(&blocked);
  sigprocmask(SIG_SETMASK, nullptr, &previous);
  for (const int interrupt : {SIGINT, SIGQUIT}) {
    if (sigismember(&previous, interrupt) == 0) sigdelset(&blocked, interrupt);
  }
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  if (hooks.beforeStart != nullptr) hooks.beforeStart();
  volatile int execError = 0;
  volatile bool stopped = false;
  const pid_t pid = vfork();
  if (pid == 0) {
    signals.ResetForChild(hooks.whileStarting);
    if (caughtInterrupt != 0) {
      stopped = true;
      _exit(128 + caughtInterrupt);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    execve(kShell, arguments, environ);
    execError = errno;
    _exit(127);
  }
  *processError = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return kNoProcess;
  if (execError != 0 || stopped) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return stopped ? kStoppedByInterrupt : execError;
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
  if (error == EAGAIN) {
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

// Writes all of `text` and a line end to `descriptor`, in one write where the system takes it
// whole, and with no memory of its own. A descriptor that a command made non-blocking is waited
// for: a full pipe is no failure of the stream.
bool WriteLineTo(int descriptor, const std::string& text, std::string* error) {
  char lineEnd = '\n';
  iovec pieces[2] = {{const_cast<char*>(text.data()), text.size()}, {&lineEnd, 1}};
  iovec* next = pieces;
  int count = 2;
  while (count > 0) {
    const ssize_t written = writev(descriptor, next, count);
    if (written >= 0) {
      // Past what was written: whole pieces, then part of one.
      std::size_t left = static_cast<std::size_t>(written);
      while (count > 0 && left >= next->iov_len) {
        left -= next->iov_len;
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + left;
        next->iov_len -= left;
      }
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{descriptor, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        *error = Reason(errno);
        return false;
      }
    } else if (errno != EINTR) {
      *error = Reason(errno);
      return false;
    }
  }
  return true;
}

// Whether `name` in `directory` leads to a directory. Where that cannot be told for another
// reason than that it leads nowhere (a dangling link), `problem` says why.
bool IsDirectoryAt(int directory, const char* name, std::string* problem) {
  problem->clear();
  struct stat status {};
  if (fstatat(directory, name, &status, 0) == 0) return S_ISDIR(status.st_mode);
  if (errno != ENOENT && errno != ENOTDIR) *problem = Reason(errno);
  return false;
}

bool SameFile(const char* a, const char* b) {
  struct stat x {};
  struct stat y {};
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// PWD, when it names the current directory as `pwd -L` decides: an absolute path that fits,
// with no ".", ".." or empty name, leading to the same file as ".".
bool LogicalCurrentDirectory(std::string* path) {
  const char* const pwd = std::getenv("PWD");
  if (pwd == nullptr || pwd[0] != '/' || std::strlen(pwd) >= PATH_MAX) return false;
  const std::string text = pwd;
  for (std::size_t begin = 1; begin < text.size();) {
    std::size_t end = text.find('/', begin);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(begin, end - begin);
    if (name.empty() || name == "." || name == "..") return false;
    begin = end + 1;
    if (begin == text.size()) return false;  // a trailing separator
  }
  if (!SameFile(pwd, ".")) return false;
  *path = text;
  return true;
}

class PosixPlatform final : public Platform {
 public:
  // `untilExit`: the program's own platform, which lives until the process ends.
  PosixPlatform(SpawnMethod spawn, ReadEntry readEntry, StartHooks hooks, bool untilExit)
      : spawn(spawn), readEntry(readEntry), hooks(hooks), signals(untilExit) {}

  TextCompare PathOrder() const override { return ComparePosixPaths; }
  std::vector<std::size_t> SeparatorPositions(const std::string& path) const override {
    std::vector<std::size_t> positions;
    for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
      positions.push_back(at);
    }
    return positions;
  }

  bool CurrentDirectory(std::string* path, std::string* error) override {
    if (LogicalCurrentDirectory(path)) return true;
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
      // getcwd's own reason for a path longer than its buffer is "Numerical result out of range".
      *error = Reason(errno == ERANGE ? ENAMETOOLONG : errno);
      return false;
    }
    path->assign(buffer);
    return true;
  }

  bool RealPath(const std::string& path, std::string* real, std::string* error) override {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
      *error = Reason(errno);
      return false;
    }
    real->assign(buffer);
    return true;
  }

  bool ChangeDirectory(const std::string& path, std::string* error) override {
    if (path.size() >= PATH_MAX) {
      *error = Reason(ENAMETOOLONG);
      return false;
    }
    if (chdir(path.c_str()) != 0) {
      *error = Reason(errno);
      return false;
    }
    // The shell trusts PWD when it names the current directory, so `pwd` in the command prints
    // the path the walk announced, also below a link. The path fits: it was checked above.
    const bool first = pwdEntry[0] == '\0';
    std::memcpy(pwdEntry, "PWD=", 4);
    std::memcpy(pwdEntry + 4, path.c_str(), path.size() + 1);
    if (first && putenv(pwdEntry) != 0) {
      *error = Reason(errno);
      pwdEntry[0] = '\0';
      return false;
    }
    return true;
  }

  bool ListCurrentDirectory(std::vector<DirectoryEntry>* entries,
                            std::vector<UnexaminedEntry>* unexamined, std::string* error) override {
    const DirectoryStream stream(opendir("."));
    if (stream.get() == nullptr) {
      *error = Reason(errno);
      return false;
    }
    const int directory = dirfd(stream.get());
    for (;;) {
      errno = 0;
      const dirent* const item = readEntry(stream.get());
      if (item == nullptr) {
        if (errno == 0) return true;
        *error = Reason(errno);
        return false;
      }
      const char* const name = item->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      DirectoryEntry entry{name, false};
      std::string problem;
      if (item->d_type == DT_DIR) {
        entry.isDirectory = true;
      } else if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
        entry.isDirectory = IsDirectoryAt(directory, name, &problem);
      }
      if (problem.empty()) {
        entries->push_back(std::move(entry));
      } else {
        unexamined->push_back({name, std::move(problem)});
      }
    }
  }

  bool FullPath(const std::string& directory, const std::string& name, std::string* path,
                std::string* error) override {
    const bool endsInSeparator = !directory.empty() && directory.back() == '/';
    if (JoinPath(directory, endsInSeparator, name, '/', PATH_MAX - 1, path)) return true;
    *error = Reason(ENAMETOOLONG);
    return false;
  }

  bool Identify(const std::string& path, DirectoryIdentity* identity, std::string* error) override {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
      *error = Reason(errno);
      return false;
    }
    *identity = {static_cast<std::uint64_t>(status.st_dev),
                 static_cast<std::uint64_t>(status.st_ino)};
    return true;
  }

  bool IsLink(const std::string& path) override {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  }

  CommandResult RunCommand(const std::string& commandLine) override {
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
                          ? StartWithVfork(arguments, signals, hooks, &child, &processError)
                          : StartWithPosixSpawn(arguments, signals, hooks, &child, &processError);
    if (error == kStoppedByInterrupt) return result;
    if (error == kNoProcess) {
      result.reason = "cannot start a process: " + Reason(processError);
      return result;
    }
    if (error != 0) {
      result.reason = std::string(kShell) + ": " + Reason(error);
      if (error == E2BIG) {
        result.tooLong = true;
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

  int Interrupted() const override { return caughtInterrupt; }

  // Written straight to the descriptor, the text and its line end together where the system
  // takes both at once, so there is nothing left to flush.
  bool WriteLine(const std::string& text, std::string* error) override {
    if (stdoutClosed) {
      *error = Reason(EBADF);
      return false;
    }
    return WriteLineTo(STDOUT_FILENO, text, error);
  }

  // As announcements are written: a standard error that a command made non-blocking is waited
  // for. Where it fails, there is nowhere left to say so.
  void WriteDiagnostic(const std::string& text) override {
    std::string ignored;
    WriteLineTo(STDERR_FILENO, text, &ignored);
  }

  // A closed standard descriptor would be taken by the next file opened, which the commands would
  // then inherit as their input or output: hold each closed one open on /dev/null instead.
  void OccupyClosedStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
      if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
      const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
      if (opened != descriptor && opened >= 0) close(opened);
      if (descriptor == 1) stdoutClosed = true;
    }
  }

 private:
  const SpawnMethod spawn;
  const ReadEntry readEntry;
  const StartHooks hooks;
  const SignalSettings signals;
  bool stdoutClosed = false;
};

}  // namespace

SpawnMethod DefaultSpawnMethod() {
#if ZORVO_SPAWN_POSIX_SPAWN
  return SpawnMethod::kPosixSpawn;
#else
  return SpawnMethod::kVfork;
#endif
}

std::unique_ptr<Platform> MakePosixPlatform(SpawnMethod spawn, ReadEntry readEntry,
                                            StartHooks hooks) {
  return std::make_unique<PosixPlatform>(spawn, readEntry, hooks, false);
}

std::unique_ptr<Platform> MakeSystemPlatform() {
  auto platform =
      std::make_unique<PosixPlatform>(DefaultSpawnMethod(), readdir, StartHooks{}, true);
  platform->OccupyClosedStandardDescriptors();
  return platform;
}

void EndByInterrupt(int signal) {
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
