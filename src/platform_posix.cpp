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
#include "output_posix.h"

namespace zorvo {
namespace {

// The environment's PWD entry, rewritten in place at every change of directory: setenv would
// keep a copy of every value it was ever given, one per directory of the walk.
char pwdEntry[sizeof "PWD=" + PATH_MAX];

std::string Reason(int error) { return std::strerror(error); }

// Closes a descriptor on every path out, unless it was handed on.
class Descriptor {
 public:
  explicit Descriptor(int descriptor = -1) : descriptor(descriptor) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    Close();
    descriptor = std::exchange(other.descriptor, -1);
    return *this;
  }
  int get() const { return descriptor; }
  int Release() { return std::exchange(descriptor, -1); }

 private:
  void Close() {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
  }
  int descriptor;
};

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

// How a directory on the way to another is opened: only to look up names in it, where the system
// can open a directory for that alone (one may search it without reading it).
#if defined(O_PATH)
constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kSearchOnly = O_SEARCH;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif

// Opens the directory at the absolute `path` for reading, one name at a time from the root, so
// that each name's links are followed on their own: the system follows at most a few dozen links
// in one path, and `cd` step by step gets further.
int OpenStepByStep(const std::string& path) {
  Descriptor directory(open("/", kSearchOnly | O_DIRECTORY | O_CLOEXEC));
  std::size_t begin = 1;
  while (directory.get() >= 0 && begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(begin, end - begin);
    begin = end + 1;
    const int flags = begin >= path.size() ? O_RDONLY : kSearchOnly;
    directory = Descriptor(openat(directory.get(), name.c_str(), flags | O_DIRECTORY | O_CLOEXEC));
  }
  return directory.Release();
}

// Opens the directory at the absolute `path` for reading: as one path, or, where it goes through
// more links than the system follows in one path, a name at a time.
int OpenDirectory(const std::string& path) {
  const int opened = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened >= 0 || errno != ELOOP) return opened;
  return OpenStepByStep(path);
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

  bool ChangeDirectory(const std::string& path, DirectoryIdentity* identity,
                       std::string* error) override {
    listingError = 0;
    if (path.size() >= PATH_MAX) {
      *error = Reason(ENAMETOOLONG);
      return false;
    }
    struct stat status {};
    if (!EnterChild(path, &status)) {
      // Opened once: what is made current, identified and listed is the same directory, whatever
      // the path leads to a moment later.
      Descriptor opened(OpenDirectory(path));
      bool entered = false;
      if (opened.get() >= 0) {
        entered = fstat(opened.get(), &status) == 0 && fchdir(opened.get()) == 0;
      } else if (errno == EACCES && chdir(path.c_str()) == 0) {
        // One that may be entered but not read: the command runs there, the listing fails.
        listingError = EACCES;
        entered = stat(".", &status) == 0;
      }
      if (!entered) {
        *error = Reason(errno);
        current = Descriptor();
        return false;
      }
      current = std::move(opened);
    }
    currentPath.assign(path);
    listedDevice = status.st_dev;
    if (identity != nullptr) *identity = IdentityOf(status);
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
    if (listingError != 0) {
      *error = Reason(std::exchange(listingError, 0));
      return false;
    }
#if defined(__linux__)
    // The system's own call, into one buffer for every listing: no stream to make and free.
    if (readEntry == readdir && current.get() >= 0) {
      return ListThroughBuffer(entries, unexamined, error);
    }
#endif
    // Through a stream of its own on the directory entered, or "." where none is held (not
    // entered through this platform).
    const DirectoryStream stream(current.get() >= 0 ? fdopendir(dup(current.get())) : opendir("."));
    if (stream.get() == nullptr) {
      if (errno == ENOMEM) throw std::bad_alloc();
      *error = Reason(errno);
      return false;
    }
    rewinddir(stream.get());
    const int directory = dirfd(stream.get());
    struct stat status {};
    if (current.get() < 0 && fstat(directory, &status) == 0) listedDevice = status.st_dev;
    for (;;) {
      errno = 0;
      const dirent* const item = readEntry(stream.get());
      if (item == nullptr) {
        if (errno == 0) return true;
        *error = Reason(errno);
        return false;
      }
      AddEntry(directory, item->d_name, item->d_type, item->d_ino, entries, unexamined);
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
    return RunInterpreter(commandLine, spawn, signals, hooks);
  }

  int Interrupted() const override { return NotedInterrupt(); }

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
  // Enters `path` from the directory entered last, where it is a directory of that one's own
  // (no link) and the system places it at `path` exactly: `getcwd` shows it. No path is looked up
  // but the name, which keeps a deep tree's cost per directory flat. False, with nothing done
  // that counts, where it is not so.
  bool EnterChild(const std::string& path, struct stat* status) {
    if (current.get() < 0 || path.size() <= currentPath.size() + 1 ||
        path.compare(0, currentPath.size(), currentPath) != 0) {
      return false;
    }
    const std::size_t nameStart = currentPath.size() + (currentPath.back() == '/' ? 0 : 1);
    if (nameStart > currentPath.size() && path[currentPath.size()] != '/') return false;
    const char* const name = path.c_str() + nameStart;
    if (std::strchr(name, '/') != nullptr) return false;
    Descriptor child(openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    char where[PATH_MAX];
    if (child.get() < 0 || fstat(child.get(), status) != 0 || fchdir(child.get()) != 0 ||
        getcwd(where, sizeof where) == nullptr || path != where) {
      return false;
    }
    current = std::move(child);
    return true;
  }

  // A listed entry, with what the listing tells of it: a directory's own identity from the
  // entry, a link's or an unknown kind's from what it leads to.
  void AddEntry(int directory, const char* name, unsigned char type, ino_t inode,
                std::vector<DirectoryEntry>* entries, std::vector<UnexaminedEntry>* unexamined) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    DirectoryEntry entry;
    entry.name = name;
    std::string problem;
    if (type == DT_DIR) {
      // A directory listed here is on this device, but for one with a file system mounted on
      // it, which is then told apart when it is entered.
      entry.isDirectory = true;
      entry.identity = {static_cast<std::uint64_t>(listedDevice),
                        static_cast<std::uint64_t>(inode)};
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

#if defined(__linux__)
  bool ListThroughBuffer(std::vector<DirectoryEntry>* entries,
                         std::vector<UnexaminedEntry>* unexamined, std::string* error) {
    constexpr std::size_t kBufferSize = 32 * 1024;
    if (!entryBuffer) entryBuffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    const int directory = current.get();
    if (lseek(directory, 0, SEEK_SET) != 0) {
      *error = Reason(errno);
      return false;
    }
    for (;;) {
      const ssize_t filled = getdents64(directory, entryBuffer.get(), kBufferSize);
      if (filled == 0) return true;
      if (filled < 0) {
        if (errno == ENOMEM) throw std::bad_alloc();
        *error = Reason(errno);
        return false;
      }
      for (ssize_t at = 0; at < filled;) {
        const auto* const item = reinterpret_cast<const dirent64*>(entryBuffer.get() + at);
        AddEntry(directory, item->d_name, item->d_type, item->d_ino, entries, unexamined);
        at += item->d_reclen;
      }
    }
  }
#endif

  const SpawnMethod spawn;
  const ReadEntry readEntry;
  const StartHooks hooks;
  const SignalSettings signals;
  bool stdoutClosed = false;
  // The directory entered last, as opened (for its listing and for entering its own directories
  // by name), the path it was entered by, and the device it is on; or why it cannot be listed.
  Descriptor current;
  std::string currentPath;
  dev_t listedDevice = 0;
  int listingError = 0;
  std::unique_ptr<char[]> entryBuffer;  // what the system lists into, made once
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
      std::make_unique<PosixPlatform>(DefaultSpawnMethod(), readdir, StartHooks{}, true);
  platform->OccupyClosedStandardDescriptors();
  return platform;
}

}  // namespace zorvo
