// The platform on POSIX systems: paths, listings and the standard streams; PWD tells each
// command where it is, and command_posix.cpp starts it.
#include "platform_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "command_posix.h"
#include "directory_reader_posix.h"
#include "output_posix.h"

namespace zorvo {
namespace {

// The environment's PWD entry, rewritten in place at every change of directory: setenv would
// keep a copy of every value it was ever given, one per directory of the walk.
char pwdEntry[sizeof "PWD=" + PATH_MAX];

std::string Reason(int error) { return std::strerror(error); }

DirectoryIdentity IdentityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Whether `name` in `directory` leads to a directory, and which. Where that cannot be told for
// another reason than that it leads nowhere (a dangling link), `problem` says why.
bool IsDirectoryAt(int directory, const char* name, DirectoryIdentity* identity,
                   std::string* problem) {
  problem->clear();
  struct stat status {};
  if (fstatat(directory, name, &status, 0) == 0) {
    *identity = IdentityOf(status);
    return S_ISDIR(status.st_mode);
  }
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
  PosixPlatform(SpawnMethod spawn, ReadBatch readBatch, StartHooks hooks, bool untilExit)
      : spawn(spawn), hooks(hooks), signals(untilExit), reader(readBatch) {}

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

  // The current directory is what the process holds of a directory, as a descriptor would hold
  // it: "." names the directory entered whatever its path leads to a moment later, and entering
  // takes none of the descriptors the process may have, nor permission to read.
  bool Enter(const std::string& path, DirectoryIdentity* identity, std::string* error) override {
    if (path.size() >= PATH_MAX) {
      *error = Reason(ENAMETOOLONG);
      return false;
    }
    struct stat status {};
    if (!EnterChild(path, &status)) {
      enteredPath.clear();
      if (chdir(path.c_str()) != 0 || stat(".", &status) != 0) {
        *error = Reason(errno);
        return false;
      }
    }
    if (identity != nullptr) *identity = IdentityOf(status);
    return Entered(path, status, error);
  }

  // Each name is looked up in the directory entered just before it, which the process holds as
  // its current directory: one name's links at a time, so that no limit on the links of one path
  // applies, and every part is what was entered.
  bool EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                    std::string* error) override {
    enteredPath.clear();
    if (path.size() >= PATH_MAX || path.empty() || path[0] != '/') {
      *error = Reason(path.empty() || path[0] != '/' ? EINVAL : ENAMETOOLONG);
      return false;
    }
    struct stat status {};
    if (chdir("/") != 0 || stat(".", &status) != 0) {
      *error = Reason(errno);
      return false;
    }
    parts->push_back({1, IdentityOf(status)});
    for (std::size_t begin = 1; begin < path.size();) {
      std::size_t end = path.find('/', begin);
      if (end == std::string::npos) end = path.size();
      const std::string name = path.substr(begin, end - begin);
      if (chdir(name.c_str()) != 0 || stat(".", &status) != 0) {
        *error = Reason(errno);
        return false;
      }
      parts->push_back({end, IdentityOf(status)});
      begin = end + 1;
    }
    return Entered(path, status, error);
  }

  bool ListCurrentDirectory(std::vector<DirectoryEntry>* entries,
                            std::vector<UnexaminedEntry>* unexamined, std::string* error) override {
    // Handed back on every way out, an exception's too: no descriptor is held between listings.
    struct Listing {
      DirectoryReader& reader;
      ~Listing() { reader.Close(); }
    } listing{reader};
    if (!reader.Open()) return Failed(errno, error);
    const int directory = reader.Descriptor();
    if (directory < 0) return true;  // removed by its own command: nothing to list
    // A directory entered through this platform is on the device it was entered on.
    dev_t device = enteredDevice;
    struct stat status {};
    if (enteredPath.empty()) {
      if (fstat(directory, &status) != 0) return Failed(errno, error);
      device = status.st_dev;
    }
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    ino_t inode = 0;
    while (reader.Next(&name, &type, &inode)) {
      AddEntry(directory, device, name, type, inode, entries, unexamined);
    }
    return errno == 0 || Failed(errno, error);
  }

  // The system's limits on a command line are found by trying to start it.
  std::string RefusalBeforeStart(const std::string&) override { return ""; }

  CommandResult RunCommand(const std::string& commandLine) override {
    return RunInterpreter(commandLine, spawn, signals, hooks);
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
  static bool Failed(int code, std::string* error) {
    if (code == ENOMEM) throw std::bad_alloc();
    *error = Reason(code);
    return false;
  }

  // Notes the directory made current as `path`, and tells the commands. The shell trusts PWD
  // when it names the current directory, so `pwd` in the command prints the path the walk
  // announced, also below a link. The path fits: it was checked before.
  bool Entered(const std::string& path, const struct stat& status, std::string* error) {
    const bool first = pwdEntry[0] == '\0';
    std::memcpy(pwdEntry, "PWD=", 4);
    std::memcpy(pwdEntry + 4, path.c_str(), path.size() + 1);
    if (first && putenv(pwdEntry) != 0) {
      *error = Reason(errno);
      pwdEntry[0] = '\0';
      return false;
    }
    enteredPath.assign(path);
    enteredDevice = status.st_dev;
    return true;
  }

  // Enters `path` from the directory entered last, where it is a directory of that one's own
  // (no link) and the system places it at `path` exactly: `getcwd` shows it. No path is looked up
  // but the name. False where it is not so, with the process somewhere that does not count.
  bool EnterChild(const std::string& path, struct stat* status) {
    if (enteredPath.empty() || path.size() <= enteredPath.size() + 1 ||
        path.compare(0, enteredPath.size(), enteredPath) != 0) {
      return false;
    }
    const std::size_t nameStart = enteredPath.size() + (enteredPath.back() == '/' ? 0 : 1);
    if (nameStart > enteredPath.size() && path[enteredPath.size()] != '/') return false;
    const char* const name = path.c_str() + nameStart;
    if (std::strchr(name, '/') != nullptr) return false;
    char where[PATH_MAX];
    return chdir(name) == 0 && getcwd(where, sizeof where) != nullptr && path == where &&
           stat(".", status) == 0;
  }

  // A listed entry, with what the listing tells of it: a directory's own identity from the
  // entry, a link's or an unknown kind's from what it leads to.
  static void AddEntry(int directory, dev_t device, const char* name, unsigned char type,
                       ino_t inode, std::vector<DirectoryEntry>* entries,
                       std::vector<UnexaminedEntry>* unexamined) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    DirectoryEntry entry;
    entry.name = name;
    std::string problem;
    if (type == DT_DIR) {
      // A directory listed here is on this device, but for one with a file system mounted on
      // it, which is then told apart when it is entered.
      entry.isDirectory = true;
      entry.identity = {static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode)};
      entry.identified = true;
    } else if (type == DT_LNK || type == DT_UNKNOWN) {
      entry.isDirectory = IsDirectoryAt(directory, name, &entry.identity, &problem);
      entry.identified = entry.isDirectory;
    }
    if (problem.empty()) {
      entries->push_back(std::move(entry));
    } else {
      unexamined->push_back({name, std::move(problem)});
    }
  }

  const SpawnMethod spawn;
  const StartHooks hooks;
  const SignalSettings signals;
  bool stdoutClosed = false;
  // The directory entered last through this platform, where the process still stands in it,
  // and the device it is on.
  std::string enteredPath;
  dev_t enteredDevice = 0;
  DirectoryReader reader;
};

}  // namespace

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

std::string UnsafeEnvironment() {
  const char* const searchPath = std::getenv("PATH");
  if (searchPath == nullptr) return "";
  const std::string text = searchPath;
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find(':', begin);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(begin, end - begin);
    if (entry.empty() || entry[0] != '/') {
      return "PATH holds " +
             (entry.empty() ? std::string("an empty entry, which stands for the current directory")
                            : "the relative directory " + entry) +
             ": the command would run programs found in each directory visited; remove it from "
             "PATH or make it absolute";
    }
    begin = end + 1;
  }
  return "";
}

std::unique_ptr<Platform> MakeSystemPlatform() {
  auto platform =
      std::make_unique<PosixPlatform>(DefaultSpawnMethod(), nullptr, StartHooks{}, true);
  platform->OccupyClosedStandardDescriptors();
  return platform;
}

}  // namespace zorvo
