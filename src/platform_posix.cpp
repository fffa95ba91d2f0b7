// The platform on POSIX systems: /bin/sh runs the command, PWD tells it where it is.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

extern char** environ;

namespace zorvo {
namespace {

// The interrupt that arrived while a command ran. Signal handlers leave no other way.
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

// Catches the interrupts that a terminal sends to the whole process group while a command runs,
// so that the walk can stop once the command has ended; the previous handling comes back after.
class InterruptCatcher {
 public:
  InterruptCatcher() {
    caughtInterrupt = 0;
    struct sigaction catcher {};
    catcher.sa_handler = NoteInterrupt;
    sigemptyset(&catcher.sa_mask);
    for (std::size_t i = 0; i < kCount; ++i) {
      sigaction(kSignals[i], nullptr, &previous[i]);
      // A signal ignored by whoever started us stays ignored, for us and the command.
      if (previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &catcher, nullptr);
    }
  }
  ~InterruptCatcher() {
    for (std::size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &previous[i], nullptr);
  }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // The caught signals, which the command must start with at their default action.
  void AddCaught(sigset_t* set) const {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (previous[i].sa_handler != SIG_IGN) sigaddset(set, kSignals[i]);
    }
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGQUIT};
  static constexpr std::size_t kCount = std::size(kSignals);
  struct sigaction previous[kCount] {};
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

// Whether `name` in `directory` is a directory or a link that leads to one.
bool IsDirectoryAt(int directory, const char* name) {
  struct stat status {};
  return fstatat(directory, name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

bool IsLinkAt(int directory, const char* name) {
  struct stat status {};
  return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

class PosixPlatform final : public Platform {
 public:
  TextCompare PathOrder() const override { return ComparePosixPaths; }
  char Separator() const override { return '/'; }

  bool CurrentDirectory(std::string* path, std::string* error) override {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
      *error = Reason(errno);
      return false;
    }
    path->assign(buffer);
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

  bool ListCurrentDirectory(std::vector<DirectoryEntry>* entries, std::string* error) override {
    const DirectoryStream stream(opendir("."));
    if (stream.get() == nullptr) {
      *error = Reason(errno);
      return false;
    }
    const int directory = dirfd(stream.get());
    for (;;) {
      errno = 0;
      const dirent* const item = readdir(stream.get());
      if (item == nullptr) {
        if (errno == 0) return true;
        *error = Reason(errno);
        return false;
      }
      const char* const name = item->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      DirectoryEntry entry{name, false, false};
      switch (item->d_type) {
        case DT_DIR:
          entry.isDirectory = true;
          break;
        case DT_LNK:
          entry.isLink = true;
          entry.isDirectory = IsDirectoryAt(directory, name);
          break;
        case DT_UNKNOWN:
          entry.isLink = IsLinkAt(directory, name);
          entry.isDirectory = IsDirectoryAt(directory, name);
          break;
        default:
          break;
      }
      entries->push_back(std::move(entry));
    }
  }

  bool FullPath(const std::string& directory, const std::string& name, std::string* path,
                std::string* error) override {
    if (JoinPath(directory, name, "/", PATH_MAX - 1, path)) return true;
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

  CommandResult RunCommand(const std::string& commandLine) override {
    CommandResult result;
    // Whatever was written must come before the command's own output.
    std::fflush(stdout);
    const InterruptCatcher catcher;
    sigset_t defaults;
    sigemptyset(&defaults);
    catcher.AddCaught(&defaults);
    SpawnAttributes attributes;
    if (const int error = attributes.Configure(defaults)) {
      result.reason = Reason(error);
      return result;
    }
    char shell[] = "sh";
    char option[] = "-c";
    char* const arguments[] = {shell, option, const_cast<char*>(commandLine.c_str()), nullptr};
    pid_t child = 0;
    if (const int error =
            posix_spawn(&child, "/bin/sh", nullptr, attributes.get(), arguments, environ)) {
      result.reason = "/bin/sh: " + Reason(error);
      result.interrupt = caughtInterrupt;
      return result;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) {
        result.reason = Reason(errno);
        result.interrupt = caughtInterrupt;
        return result;
      }
    }
    result.started = true;
    result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.interrupt = caughtInterrupt;
    return result;
  }

  bool WriteLine(const std::string& text, std::string* error) override {
    if (stdoutClosed) {
      *error = Reason(EBADF);
      return false;
    }
    return WriteStandardOutputLine(text, error);
  }

  void WriteDiagnostic(const std::string& text) override { WriteStandardErrorLine(text); }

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
  bool stdoutClosed = false;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() {
  auto platform = std::make_unique<PosixPlatform>();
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
}

}  // namespace zorvo
