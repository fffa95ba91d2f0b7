// The operating system as the walk sees it: the few operations it needs, each reporting failure
// as a value with the system's reason. One implementation per system; tests substitute their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvo {

// What identifies a directory whatever path it is reached by.
struct DirectoryIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

// One subdirectory of a listing, or a link that leads to one, its name kept in the listing's
// block of names.
struct DirectoryEntry {
  std::uint32_t nameOffset = 0;
  // What the entry leads to, where the listing tells it without looking the path up again; the
  // directory entered later by the entry's path is compared with it.
  bool identified = false;
  DirectoryIdentity identity;
};

// The subdirectories of one directory, their names in one block: a directory of many costs little
// more than their names.
class DirectoryListing {
 public:
  void Add(std::string_view name, bool identified = false, DirectoryIdentity identity = {}) {
    entries.push_back({static_cast<std::uint32_t>(names.size()), identified, identity});
    names.append(name);
    names.push_back('\0');
  }
  void Clear() {
    entries.clear();
    names.clear();
  }
  // Gives back the memory as well.
  void Release() {
    std::vector<DirectoryEntry>().swap(entries);
    std::string().swap(names);
  }
  const char* Name(const DirectoryEntry& entry) const { return names.data() + entry.nameOffset; }

  std::vector<DirectoryEntry> entries;

 private:
  std::string names;  // each name ended by a zero
};

// How a listing of the current directory ended.
enum class ListResult {
  kListed,  // every entry read
  kGone,    // the directory was removed since it was entered: there was nothing to list
  kFailed,  // reading failed; what was read before is kept
};

// A directory on the way to another, as it was entered: `length` bytes of the path name it.
struct PathPart {
  std::size_t length = 0;
  DirectoryIdentity identity;
};

// An entry of a listing whose target cannot be examined, for another reason than that it leads
// nowhere: whether it is a directory cannot be told.
struct UnexaminedEntry {
  std::string name;
  std::string reason;
};

// An interrupt from the terminal or the console: Ctrl-C (or Ctrl-Break), or on POSIX Ctrl-\.
enum class Interrupt { kNone, kInterrupt, kQuit };

// How one run of the command ended.
struct CommandResult {
  bool started = false;    // the interpreter could be started; otherwise `reason` says why
  bool succeeded = false;  // it ran and exited with status 0
  // Not started for a reason that holds in every directory below this one too: a command line
  // longer than the system starts a program with (a directory further down has only a longer
  // environment), or a network path where the interpreter cannot run.
  bool failsBelowToo = false;
  std::string reason;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The absolute path of the process's current directory, as the user made it current: on POSIX
  // the PWD this process was given when it names that directory, as `pwd -L` decides.
  virtual bool CurrentDirectory(std::string* path, std::string* error) = 0;
  // The absolute path of the directory `path` leads to, with every link on the way resolved;
  // false where the system cannot tell.
  virtual bool RealPath(const std::string& path, std::string* real, std::string* error) = 0;
  // Makes the absolute `path` current, looked up as one path, for the command run next and the
  // listing that follows, and tells the environment that children inherit where they are.
  // `identity`, where given, is what was made current. Holds nothing open: whatever the path
  // leads to a moment later, the directory made current stays current.
  virtual bool Enter(const std::string& path, DirectoryIdentity* identity, std::string* error) = 0;
  // Makes the absolute `path` current as Enter does, but a name at a time: the root
  // first, then each name looked up in the directory entered just before it, following that
  // name's own links only. `parts` receives every directory entered on the way, the root first
  // and `path` itself last, each as it was when entered; where a name cannot be entered, those
  // before it, and false.
  virtual bool EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                            std::string* error) = 0;
  // Adds each subdirectory of the current directory, and each link that leads to one, to
  // `listing`, in the order the system yields them; the rest is left out as it is read, so that a
  // listing costs what its subdirectories cost. The directory is opened for reading only now, so
  // that what its command did to it counts. With `identifyEach`, each one's identity is looked up
  // as it is listed, as entering it would find it, rather than taken from what the listing tells:
  // the walk asks so on a volume whose listings proved to tell other identities. Entries whose
  // target cannot be examined go to `unexamined` instead. Running out of memory for the listing
  // throws std::bad_alloc, as anywhere else.
  virtual ListResult ListCurrentDirectory(bool identifyEach, DirectoryListing* listing,
                                          std::vector<UnexaminedEntry>* unexamined,
                                          std::string* error) = 0;
  // Why `commandLine` cannot be started in the current directory, where that is known without
  // starting it, or empty. Such a reason holds in every directory below this one too. Asked
  // before the directory is announced, so that an announcement means the command was started.
  virtual std::string RefusalBeforeStart(const std::string& commandLine) = 0;
  // Runs `commandLine` through the command interpreter in the current directory, with this
  // process's standard handles and environment, and waits for it to end. Once an interrupt has
  // been noted, the interpreter is not started (or, where it was being started as the
  // interrupt came, gets it too).
  virtual CommandResult RunCommand(const std::string& commandLine) = 0;
  // The interrupt (Ctrl-C and the like) noted since this platform was made, if any. Interrupts
  // are caught for the platform's whole life, so none ends the process by itself: the walk asks.
  virtual Interrupt NotedInterrupt() const = 0;
  // Writes `text` and a line end to standard output and flushes it.
  virtual bool WriteLine(const std::string& text, std::string* error) = 0;
  // Writes one line to standard error, waiting for it as for standard output.
  virtual void WriteDiagnostic(const std::string& text) = 0;
};

// The platform of the system this program was built for.
std::unique_ptr<Platform> MakeSystemPlatform();

// Why this process's environment makes running commands in other people's directories unsafe,
// or empty where nothing does. On POSIX: a relative entry in PATH (empty, ".", or any other),
// through which each directory's own programs would run in place of the ones meant.
std::string UnsafeEnvironment();

// Ends the process as `interrupt` ends a program that does not catch it.
[[noreturn]] void EndByInterrupt(Interrupt interrupt);

}  // namespace zorvo
