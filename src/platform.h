// The operating system as the walk sees it: the few operations it needs, each reporting failure
// as a value with the system's reason. One implementation per system; tests substitute their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "string_list.h"

namespace zorvo {

// What identifies a directory whatever path it is reached by.
struct DirectoryIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

// One entry of a directory listing.
struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;  // a directory, or a link that leads to one
  // What the entry leads to, where the listing tells it without looking the path up again; the
  // directory entered later by the entry's path is compared with it.
  bool identified = false;
  DirectoryIdentity identity;
};

// An entry of a listing whose target cannot be examined, for another reason than that it leads
// nowhere: whether it is a directory cannot be told.
struct UnexaminedEntry {
  std::string name;
  std::string reason;
};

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

  // The order in which this system's paths are kept and visited.
  virtual TextCompare PathOrder() const = 0;
  // Where the separators of `path` are, in ascending order. A byte with the separator's value
  // inside a character of the system's code page (the second byte of a double-byte character)
  // is none.
  virtual std::vector<std::size_t> SeparatorPositions(const std::string& path) const = 0;

  // The absolute path of the process's current directory, as the user made it current: on POSIX
  // the PWD this process was given when it names that directory, as `pwd -L` decides.
  virtual bool CurrentDirectory(std::string* path, std::string* error) = 0;
  // The absolute path of the directory `path` leads to, with every link on the way resolved;
  // false where the system cannot tell.
  virtual bool RealPath(const std::string& path, std::string* real, std::string* error) = 0;
  // Makes the absolute `path` current, for the command run next and the listing that follows,
  // and tells the environment that children inherit where they are. The path is resolved once:
  // `identity`, where given, is what was made current, and the listing reads that same directory.
  // A path through more links than the system follows in one path is followed a name at a time.
  virtual bool ChangeDirectory(const std::string& path, DirectoryIdentity* identity,
                               std::string* error) = 0;
  // Appends every entry of the directory made current last but "." and ".." to `entries`, in the
  // order the system yields them. On a failure while reading, the entries read so far are kept.
  // Entries whose target cannot be examined go to `unexamined` instead of `entries`. Running out
  // of memory for the listing throws std::bad_alloc, as anywhere else.
  virtual bool ListCurrentDirectory(std::vector<DirectoryEntry>* entries,
                                    std::vector<UnexaminedEntry>* unexamined,
                                    std::string* error) = 0;
  // `directory`, one separator unless it ends in one, and `name`: pure text, no link followed.
  // Fails when the result would exceed the system's path limit.
  virtual bool FullPath(const std::string& directory, const std::string& name, std::string* path,
                        std::string* error) = 0;
  // The identity of the directory that `path` leads to, following links.
  virtual bool Identify(const std::string& path, DirectoryIdentity* identity,
                        std::string* error) = 0;
  // Whether `path` itself is, at this moment, a symbolic link or another kind of redirection
  // (a junction); false also when it cannot be examined.
  virtual bool IsLink(const std::string& path) = 0;
  // Why `commandLine` cannot be started in the current directory, where that is known without
  // starting it, or empty. Such a reason holds in every directory below this one too. Asked
  // before the directory is announced, so that an announcement means the command was started.
  virtual std::string RefusalBeforeStart(const std::string& commandLine) = 0;
  // Runs `commandLine` through the command interpreter in the current directory, with this
  // process's standard handles and environment, and waits for it to end. Once an interrupt has
  // been noted, the interpreter is not started (or, where it was being started as the
  // interrupt came, gets it too).
  virtual CommandResult RunCommand(const std::string& commandLine) = 0;
  // The interrupt (Ctrl-C and the like) noted since this platform was made, or 0. Interrupts are
  // caught for the platform's whole life, so none ends the process by itself: the walk asks.
  virtual int Interrupted() const = 0;
  // Writes `text` and a line end to standard output and flushes it.
  virtual bool WriteLine(const std::string& text, std::string* error) = 0;
  // Writes one line to standard error, waiting for it as for standard output.
  virtual void WriteDiagnostic(const std::string& text) = 0;
};

// Joins `directory`, `separator` unless the directory `endsInSeparator` already, and `name` into
// `path`. False when the result would be longer than `maxLength`.
bool JoinPath(const std::string& directory, bool endsInSeparator, const std::string& name,
              char separator, std::size_t maxLength, std::string* path);

// The platform of the system this program was built for.
std::unique_ptr<Platform> MakeSystemPlatform();

// Why this process's environment makes running commands in other people's directories unsafe,
// or empty where nothing does. On POSIX: a relative entry in PATH (empty, ".", or any other),
// through which each directory's own programs would run in place of the ones meant.
std::string UnsafeEnvironment();

// Ends the process as the interrupt `signal` ends a program that does not catch it.
[[noreturn]] void EndByInterrupt(int signal);

}  // namespace zorvo
