// The Windows platform's own: what its files share (one a concern: directories_windows.cpp enters
// and lists directories, output_windows.cpp writes Zorvo's lines, command_windows.cpp starts the
// interpreter, path_windows.cpp spells paths), the system's reasons and kernel handles.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace zorvo {

// The system's text for `error`, with its inserts ("%1" and the like) filled with `insert`.
std::string Reason(DWORD error, const std::string& insert = "it");
inline std::string LastReason() { return Reason(::GetLastError()); }

// Closes a kernel handle on every path out.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle(handle) {}
  ~Handle() {
    if (IsValid()) ::CloseHandle(handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool IsValid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle; }

 private:
  const HANDLE handle;
};

// The separators of `path` (either slash), read as the ANSI code page spells characters: in a
// double-byte code page (932, 936, 949, 950) the second byte of a character may be 0x5C, and is
// part of that character, not a separator.
std::vector<std::size_t> SeparatorsIn(const std::string& path);

// The length of the root that `path` begins with: a leading separator, a drive and its separator
// (C:\), or a network share (\\server\share\).
std::size_t RootLength(const std::string& path);

bool IsNetworkPath(const std::string& path);

// The order of paths as the ANSI code page spells them.
int CompareWindowsPaths(const char* a, const char* b);

// How many characters Windows counts in `text`, spelled in the ANSI code page: its limits on
// paths and command lines are in UTF-16 units, of which a double-byte character is one.
std::size_t CharacterCount(const std::string& text);

// The environment variable `name`, or none when it is not set.
bool ReadEnvironment(const char* name, std::string* value);

// Directories: where the walk stands and what it lists. Each operation is the Platform
// operation of its name.
class Directories {
 public:
  bool CurrentDirectory(std::string* path, std::string* error);
  bool RealPath(const std::string& path, std::string* real, std::string* error);
  bool Enter(const std::string& path, DirectoryIdentity* identity, std::string* error);
  bool EnterByParts(const std::string& path, std::vector<PathPart>* parts, std::string* error);
  // Where List reads a listing from: the system's listing with file numbers, or the directory
  // search (which the first falls back to on a file system that gives none).
  enum class ListingSource { kFileNumbers, kSearch };
  bool List(DirectoryListing* listing, std::vector<UnexaminedEntry>* unexamined, std::string* error,
            ListingSource source = ListingSource::kFileNumbers);
  // The directory made current last, where the command starts; empty before any.
  const std::string& EnteredPath() const { return enteredPath; }

 private:
  static bool TooLongToEnter(const std::string& path, std::string* error);
  bool Entered(const std::string& path, DirectoryIdentity* identity, std::string* error);
  bool Identify(const std::string& path, DirectoryIdentity* identity, std::string* error);
  bool ListBySearch(DirectoryListing* listing, std::vector<UnexaminedEntry>* unexamined,
                    std::string* error);
  void AddEntry(std::wstring_view wide, std::wstring_view shortName, DWORD attributes,
                const DirectoryIdentity* listed, DirectoryListing* listing,
                std::vector<UnexaminedEntry>* unexamined);

  std::string enteredPath;
  std::optional<std::uint64_t> enteredVolume;  // of enteredPath, where entering it asked
  std::vector<std::uint64_t> queryBuffer;      // kept from one listing to the next
};

// Output: writes `text` and a line end to standard output, in text mode, and flushes it.
bool WriteStandardOutputLine(const std::string& text, std::string* error);
// The same to standard error; where it fails, there is nowhere left to say so.
void WriteStandardErrorLine(const std::string& text);

// Command start: the console interrupt noted since ConsoleInterrupts were last made, or 0.
int NotedConsoleInterrupt();

// Notes Ctrl-C and Ctrl-Break for as long as it lives.
class ConsoleInterrupts {
 public:
  ConsoleInterrupts();
  ~ConsoleInterrupts();
  ConsoleInterrupts(const ConsoleInterrupts&) = delete;
  ConsoleInterrupts& operator=(const ConsoleInterrupts&) = delete;
};

// Why the interpreter that RunInterpreter would start cannot run `commandLine` in `directory`,
// told without starting it, or empty.
std::string RefusalOfInterpreter(const std::string& commandLine, const std::string& directory);

// Runs `commandLine` through the interpreter (COMSPEC, or cmd.exe found along PATH) in
// `directory`, the current directory (none before the walk made one current), and waits for it.
CommandResult RunInterpreter(const std::string& commandLine, const std::string& directory);

}  // namespace zorvo
