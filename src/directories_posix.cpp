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

#include "directories_posix.h"
#include "platform_posix.h"

namespace zorvo {
namespace {

// The environment's PWD entry, rewritten in place at every change of directory: setenv would
// keep a copy of every value it was ever given, one per directory of the walk.
char pwdEntry[sizeof "PWD=" + PATH_MAX];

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

// A listed entry, kept where it is a directory or leads to one, with what the listing tells of
// it: a directory's own identity from the entry (or, where `identifyEach`, from what it is), a
// link's or an unknown kind's from what it leads to.
void AddEntry(int directory, dev_t device, bool identifyEach, const char* name, unsigned char type,
              ino_t inode, DirectoryListing* listing, std::vector<UnexaminedEntry>* unexamined) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  if (type == DT_DIR && !identifyEach) {
    // A directory listed here is on this device, but for one with a file system mounted on it,
    // which is then told apart when it is entered.
    listing->Add(name, true,
                 {static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode)});
    return;
  }
  if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) return;
  std::string problem;
  DirectoryIdentity identity;
  if (IsDirectoryAt(directory, name, &identity, &problem)) {
    listing->Add(name, true, identity);
  } else if (!problem.empty()) {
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

Directories::Directories(ReadBatch readBatch) : reader(readBatch) {}

bool Directories::Enter(const std::string& path, DirectoryIdentity* identity, std::string* error) {
  deviceKnown = false;
  if (path.size() >= PATH_MAX) {
    *error = Reason(ENAMETOOLONG);
    return false;
  }
  if (chdir(path.c_str()) != 0) return Refused(errno, error);
  struct stat status {};
  if (stat(".", &status) != 0) return Refused(errno, error);
  if (identity != nullptr) *identity = IdentityOf(status);
  return Entered(path, status.st_dev, error);
}

// Each name is looked up in the directory entered just before it: one name's links at a time,
// so that no limit on the links of one path applies, and every part is what was entered.
bool Directories::EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                               std::string* error) {
  deviceKnown = false;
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

ListResult Directories::List(bool identifyEach, DirectoryListing* listing,
                             std::vector<UnexaminedEntry>* unexamined, std::string* error) {
  // Handed back on every way out, an exception's too: no descriptor is held between listings.
  struct Reading {
    DirectoryReader& reader;
    ~Reading() { reader.Close(); }
  } reading{reader};
  const auto failed = [error](int code) {
    Failed(code, error);
    return ListResult::kFailed;
  };
  if (!reader.Open()) return errno == ENOENT ? ListResult::kGone : failed(errno);
  const int directory = reader.Descriptor();
  // A directory entered here is on the device it was entered on.
  dev_t device = enteredDevice;
  if (!deviceKnown) {
    struct stat status {};
    if (fstat(directory, &status) != 0) return failed(errno);
    device = status.st_dev;
  }
  const char* name = nullptr;
  unsigned char type = DT_UNKNOWN;
  ino_t inode = 0;
  while (reader.Next(&name, &type, &inode)) {
    AddEntry(directory, device, identifyEach, name, type, inode, listing, unexamined);
  }
  if (errno == 0) return ListResult::kListed;
  // Removed by its own command: what was there to list is gone with it.
  if (errno == ENOENT) return ListResult::kGone;
  return failed(errno);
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
  deviceKnown = true;
  enteredDevice = device;
  return true;
}

}  // namespace zorvo
