// Directories on POSIX systems: where the walk starts, entering a directory by its path or a name
// at a time, and what a listing tells of each entry. PWD tells each command where it is.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform_posix.h"

namespace zorvo {
namespace {

// The environment's PWD entry, rewritten in place at every change of directory: setenv would
// keep a copy of every value it was ever given, one per directory of the walk.
char pwdEntry[sizeof "PWD=" + PATH_MAX];

// From this many levels down a chain's directories are watched (AncestorWatch) rather than each
// entered by its whole path, which costs some 45 ns a level more the deeper it is (a walk alone:
// 37 us a directory on a chain of 1,000, 59 on one of 2,000), where a watched one costs about 20:
// about even at 120 levels. A walk that watched also waits once, as it ends, for the system to be
// done with the watches, some milliseconds. Above half of it the watch is given up again.
constexpr std::size_t kWatchFrom = 128;
constexpr std::size_t kWatchUntil = kWatchFrom / 2;

// The levels of an absolute path, the root's included.
std::size_t LevelsOf(const std::string& path) {
  return path == "/" ? 1 : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

DirectoryIdentity IdentityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool Refused(int code, std::string* error) {
  *error = Reason(code);
  return false;
}

// As Refused, but a listing that finds no memory has run out of memory as anything else would.
bool Failed(int code, std::string* error) {
  if (code == ENOMEM) throw std::bad_alloc();
  return Refused(code, error);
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

// A listed entry, with what the listing tells of it: a directory's own identity from the entry,
// a link's or an unknown kind's from what it leads to.
void AddEntry(int directory, dev_t device, const char* name, unsigned char type, ino_t inode,
              DirectoryListing* listing, std::vector<UnexaminedEntry>* unexamined) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  if (type == DT_DIR) {
    // A directory listed here is on this device, but for one with a file system mounted on it,
    // which is then told apart when it is entered.
    listing->Add(name, true, true,
                 {static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode)});
    return;
  }
  if (type != DT_LNK && type != DT_UNKNOWN) {
    listing->Add(name, false);
    return;
  }
  std::string problem;
  DirectoryIdentity identity;
  const bool isDirectory = IsDirectoryAt(directory, name, &identity, &problem);
  if (problem.empty()) {
    listing->Add(name, isDirectory, isDirectory, identity);
  } else {
    unexamined->push_back({name, std::move(problem)});
  }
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

}  // namespace

bool Directories::CurrentDirectory(std::string* path, std::string* error) {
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

bool Directories::RealPath(const std::string& path, std::string* real, std::string* error) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) {
    *error = Reason(errno);
    return false;
  }
  real->assign(buffer);
  return true;
}

Directories::Directories(ReadBatch readBatch) : reader(readBatch), watchFrom(kWatchFrom) {}

bool Directories::Enter(const std::string& path, DirectoryIdentity* identity, std::string* error) {
  if (path.size() >= PATH_MAX) {
    *error = Reason(ENAMETOOLONG);
    return false;
  }
  if (!EnterNear(path)) {
    EndWatch(0);
    enteredPath.clear();
    if (chdir(path.c_str()) != 0) return Refused(errno, error);
  }
  struct stat status {};
  if (stat(".", &status) != 0) return Refused(errno, error);
  if (identity != nullptr) *identity = IdentityOf(status);
  return Entered(path, status.st_dev, error);
}

// Each name is looked up in the directory entered just before it: one name's links at a time,
// so that no limit on the links of one path applies, and every part is what was entered.
bool Directories::EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                               std::string* error) {
  EndWatch(0);
  enteredPath.clear();
  if (path.size() >= PATH_MAX || path.empty() || path[0] != '/') {
    *error = Reason(path.empty() || path[0] != '/' ? EINVAL : ENAMETOOLONG);
    return false;
  }
  struct stat status {};
  if (chdir("/") != 0 || stat(".", &status) != 0) return Refused(errno, error);
  parts->push_back({1, IdentityOf(status)});
  for (std::size_t begin = 1; begin < path.size();) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(begin, end - begin);
    if (chdir(name.c_str()) != 0 || stat(".", &status) != 0) return Refused(errno, error);
    parts->push_back({end, IdentityOf(status)});
    begin = end + 1;
  }
  return Entered(path, status.st_dev, error);
}

bool Directories::List(DirectoryListing* listing, std::vector<UnexaminedEntry>* unexamined,
                       std::string* error) {
  // Handed back on every way out, an exception's too: no descriptor is held between listings.
  struct Reading {
    DirectoryReader& reader;
    ~Reading() { reader.Close(); }
  } reading{reader};
  // The watch's descriptor is the one to give up where the listing needs it.
  bool opened = reader.Open();
  if (!opened && errno == EMFILE && watch.Open()) {
    EndWatch(LevelsOf(enteredPath));
    watch.Close();
    opened = reader.Open();
  }
  if (!opened) return Failed(errno, error);
  const int directory = reader.Descriptor();
  if (directory < 0) return true;  // removed by its own command: nothing to list
  // A directory entered here is on the device it was entered on.
  dev_t device = enteredDevice;
  if (enteredPath.empty()) {
    struct stat status {};
    if (fstat(directory, &status) != 0) return Failed(errno, error);
    device = status.st_dev;
  }
  const char* name = nullptr;
  unsigned char type = DT_UNKNOWN;
  ino_t inode = 0;
  while (reader.Next(&name, &type, &inode)) {
    AddEntry(directory, device, name, type, inode, listing, unexamined);
  }
  return errno == 0 || Failed(errno, error);
}

// The shell trusts PWD when it names the current directory, so `pwd` in the command prints the
// path the walk announced, also below a link. The path fits: it was checked before.
bool Directories::Entered(const std::string& path, dev_t device, std::string* error) {
  const bool first = pwdEntry[0] == '\0';
  std::memcpy(pwdEntry, "PWD=", 4);
  std::memcpy(pwdEntry + 4, path.c_str(), path.size() + 1);
  if (first && putenv(pwdEntry) != 0) {
    *error = Reason(errno);
    pwdEntry[0] = '\0';
    return false;
  }
  enteredPath.assign(path);
  enteredDevice = device;
  return true;
}

// Enters `path` from a directory entered before, by its last name only, where the system still
// places that directory at its part of `path`: any directory of a watched chain while the watch
// tells of no change, or deep down the directory entered last, where `getcwd` then shows `path`
// exactly. False where it is not so, or near the root, where the path looked up whole costs no
// more, with the process somewhere that does not count.
bool Directories::EnterNear(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (enteredPath.empty() || slash == std::string::npos || slash + 1 == path.size()) return false;
  const std::size_t parentLength = slash == 0 ? 1 : slash;
  if (parentLength > enteredPath.size() ||
      path.compare(0, parentLength, enteredPath, 0, parentLength) != 0) {
    return false;
  }
  const char* const name = path.c_str() + slash + 1;
  // Shallow again: a chain below may be watched.
  if (watchFrom != kWatchFrom && LevelsOf(path) < kWatchUntil) watchFrom = kWatchFrom;
  if (watch.Active()) return EnterWatched(path, parentLength, name);
  if (parentLength != enteredPath.size()) return false;
  const std::size_t levels = LevelsOf(path);
  return levels >= watchFrom && EnterChild(path, name, levels);
}

// Confirmed by `getcwd` before the watch begins, so that no watch is begun below a link.
bool Directories::EnterChild(const std::string& path, const char* name, std::size_t levels) {
  char where[PATH_MAX];
  if (chdir(name) != 0 || getcwd(where, sizeof where) == nullptr || path != where) return false;
  BeginWatch(path, levels);
  return true;
}

// Watches the current directory and every one above it, and confirms once more that `path`
// names them: from then on, what the watch does not tell of has not moved.
void Directories::BeginWatch(const std::string& path, std::size_t levels) {
  char where[PATH_MAX];
  if (!watch.Begin(levels) || getcwd(where, sizeof where) == nullptr || path != where ||
      !watch.Undisturbed()) {
    EndWatch(levels);
    return;
  }
  watchedLengths.assign(1, 1);
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    watchedLengths.push_back(at);
  }
  if (path.size() > 1) watchedLengths.push_back(path.size());
}

// Up through ".." to the watched parent, then down by `name`, each level watched before it is
// left or entered; false, with the watch given up, at the first sign of a change. The levels left
// stay watched until the look after `name` is entered: a move of one as the walk steps up out of
// it would lead ".." elsewhere.
bool Directories::EnterWatched(const std::string& path, std::size_t parentLength,
                               const char* name) {
  std::size_t parent = watchedLengths.size();
  while (parent > 0 && watchedLengths[parent - 1] > parentLength) --parent;
  // Where more levels are to be left than kept, the path looked up whole costs less.
  const std::size_t left = watchedLengths.size() - parent;
  if (parent == 0 || watchedLengths[parent - 1] != parentLength || parent <= kWatchUntil ||
      left > parent || (left != 0 && !watch.Undisturbed())) {
    EndWatch(0);
    return false;
  }
  while (watchedLengths.size() > parent) {
    if (chdir("..") != 0) {
      EndWatch(0);
      return false;
    }
    watch.Pop();
    watchedLengths.pop_back();
  }
  if (!watch.Push(name) || chdir(name) != 0 || !watch.Undisturbed()) {
    EndWatch(LevelsOf(path));
    return false;
  }
  watchedLengths.push_back(path.size());
  return true;
}

// Gives up the watch; where it failed at `failedAt` levels, none begins again until that much
// deeper, so that a chain that cannot be watched is not tried at every level.
void Directories::EndWatch(std::size_t failedAt) {
  watch.End();
  watchedLengths.clear();
  if (failedAt != 0) watchFrom = failedAt + kWatchFrom;
}

}  // namespace zorvo
