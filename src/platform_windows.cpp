// The platform on Windows: ANSI calls throughout, so paths stay bytes in the system code page;
// the interpreter is found the way the C runtime's system() finds it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace zorvo {
namespace {

// The system's text for `error`, with its inserts ("%1" and the like) filled with `insert`.
std::string Reason(DWORD error, const std::string& insert = "it") {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length != 0 ? std::string(text, length) : "error " + std::to_string(error);
  ::LocalFree(text);
  for (std::size_t at = reason.find('%'); at != std::string::npos; at = reason.find('%', at)) {
    const bool isInsert = at + 1 < reason.size() && reason[at + 1] >= '1' && reason[at + 1] <= '9';
    reason.replace(at, isInsert ? 2 : 1, isInsert ? insert : "%");
    at += isInsert ? insert.size() : 1;
  }
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

std::string LastReason() { return Reason(::GetLastError()); }

// The console interrupt noted while the walk runs. The console calls its handlers on a thread of
// their own, so the note is all they touch.
volatile LONG consoleInterrupt = 0;

// Ctrl-C and Ctrl-Break reach every process of the console, the running command included, which
// decides for itself; Zorvo notes them and stops once the command has ended. Closing the console,
// logging off and shutting down keep their default.
BOOL WINAPI NoteConsoleInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ::InterlockedExchange(&consoleInterrupt, SIGINT);
  return TRUE;
}

// Writes `text` and a line end through the C library's stream, in text mode, so that the line
// ends in CR LF, and flushes it.
bool WriteStandardOutputLine(const std::string& text, std::string* error) {
  errno = 0;
  ::SetLastError(ERROR_SUCCESS);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
    // The system's own reason where it gave one: the C library makes "Invalid argument" of an
    // ended pipe.
    const DWORD code = ::GetLastError();
    *error = code != ERROR_SUCCESS ? Reason(code) : std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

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

// Closes a directory search on every path out.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle(handle) {}
  ~FindHandle() {
    if (IsValid()) ::FindClose(handle);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool IsValid() const { return handle != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle; }

 private:
  const HANDLE handle;
};

// The separators of `path` (either slash), read as the ANSI code page spells characters: in a
// double-byte code page (932, 936, 949, 950) the second byte of a character may be 0x5C, and is
// part of that character, not a separator.
std::vector<std::size_t> SeparatorsIn(const std::string& path) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(path[i]);
    if (byte == '\\' || byte == '/') {
      positions.push_back(i);
    } else if (::IsDBCSLeadByte(byte) && i + 1 < path.size()) {
      ++i;
    }
  }
  return positions;
}

bool EndsInSeparator(const std::string& path) {
  const std::vector<std::size_t> positions = SeparatorsIn(path);
  return !positions.empty() && positions.back() + 1 == path.size();
}

bool IsNetworkPath(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The environment variable `name`, or none when it is not set.
bool ReadEnvironment(const char* name, std::string* value) {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableA(name, buffer.data(), buffer.size());
    if (length == 0) {
      value->clear();
      return ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      *value = std::move(buffer);
      return true;
    }
    buffer.resize(length);
  }
}

// The fallback interpreter found along PATH, as the C runtime does when COMSPEC fails: its own
// directory and the system directories do not come first.
bool FindFallbackInterpreter(std::string* path) {
  const bool ntFamily = (::GetVersion() & 0x80000000u) == 0;
  const std::string name = ntFamily ? "cmd.exe" : "command.com";
  std::string searchPath;
  ReadEnvironment("PATH", &searchPath);
  std::size_t begin = 0;
  while (begin <= searchPath.size()) {
    std::size_t end = searchPath.find(';', begin);
    if (end == std::string::npos) end = searchPath.size();
    std::string directory = searchPath.substr(begin, end - begin);
    if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"') {
      directory = directory.substr(1, directory.size() - 2);
    }
    if (!directory.empty()) {
      const char last = directory.back();
      std::string candidate = directory + (last == '\\' || last == '/' ? "" : "\\") + name;
      if (IsFile(candidate)) {
        *path = std::move(candidate);
        return true;
      }
    }
    begin = end + 1;
  }
  return false;
}

// Starts `interpreter` with "/c" and the command line and waits for it; false with the system's
// error code when it could not be started.
bool StartAndWait(const std::string& interpreter, const std::string& commandLine,
                  const std::string& directory, CommandResult* result, DWORD* error) {
  // The child's command line is the interpreter, /c and the command, joined as they are.
  std::string childLine = interpreter + " /c " + commandLine;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Started in the announced directory by name, so that it can start nowhere else; before any
  // change of directory, in the current one.
  if (!::CreateProcessA(interpreter.c_str(), childLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
    *error = ::GetLastError();
    return false;
  }
  const Handle processHandle(process.hProcess);
  const Handle threadHandle(process.hThread);
  result->started = true;
  DWORD exitCode = 1;
  if (::WaitForSingleObject(processHandle.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(processHandle.get(), &exitCode)) {
    result->reason = LastReason();
  }
  // A command ended by Ctrl-C was interrupted, also when it ended before Zorvo's own handler,
  // which the system runs on a thread of its own, has noted the event.
  if (exitCode == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) {
    ::InterlockedCompareExchange(&consoleInterrupt, SIGINT, 0);
  }
  result->succeeded = exitCode == 0;
  return true;
}

// GetFinalPathNameByHandleA, where the system has it (from Vista on): looked up at run time, so
// that the program still loads on XP.
using FinalPathName = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);

FinalPathName FindFinalPathName() {
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<FinalPathName>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "GetFinalPathNameByHandleA")));
}

// Opens the directory or file at `path`, following links, for asking what it is.
HANDLE OpenForQuery(const std::string& path) {
  // Backup semantics let CreateFile open a directory.
  return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether `interpreter` is cmd.exe, by its file name.
bool IsCmd(const std::string& interpreter) {
  const std::vector<std::size_t> separators = SeparatorsIn(interpreter);
  const std::string name =
      separators.empty() ? interpreter : interpreter.substr(separators.back() + 1);
  return CompareNoCase(name.c_str(), "cmd.exe") == 0 || CompareNoCase(name.c_str(), "cmd") == 0;
}

// cmd.exe does not take a network path as its current directory: it runs the command in the
// Windows directory instead, so that `del *.tmp` would delete there. It is not started in one.
bool RefusedHere(const std::string& interpreter, const std::string& directory,
                 CommandResult* result) {
  if (!IsNetworkPath(directory) || !IsCmd(interpreter)) return false;
  result->reason = interpreter +
                   ": cmd.exe cannot run in a network path and would run in the Windows "
                   "directory instead; map the share to a drive letter (as pushd \\\\server\\share "
                   "does) and start Zorvo there";
  return true;
}

bool FallbackApplies(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_ACCESS_DENIED;
}

class WindowsPlatform final : public Platform {
 public:
  WindowsPlatform() {
    consoleInterrupt = 0;
    ::SetConsoleCtrlHandler(NoteConsoleInterrupt, TRUE);
  }
  ~WindowsPlatform() override { ::SetConsoleCtrlHandler(NoteConsoleInterrupt, FALSE); }
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  TextCompare PathOrder() const override { return CompareNoCase; }
  std::vector<std::size_t> SeparatorPositions(const std::string& path) const override {
    return SeparatorsIn(path);
  }

  bool CurrentDirectory(std::string* path, std::string* error) override {
    char buffer[MAX_PATH];
    const DWORD length = ::GetCurrentDirectoryA(MAX_PATH, buffer);
    if (length == 0) {
      *error = LastReason();
      return false;
    }
    if (length >= MAX_PATH) {
      *error = Reason(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    path->assign(buffer, length);
    return true;
  }

  bool RealPath(const std::string& path, std::string* real, std::string* error) override {
    static const FinalPathName finalPathName = FindFinalPathName();
    if (finalPathName == nullptr) {
      *error = Reason(ERROR_CALL_NOT_IMPLEMENTED);
      return false;
    }
    const Handle file(OpenForQuery(path));
    if (!file.IsValid()) {
      *error = LastReason();
      return false;
    }
    char buffer[MAX_PATH + 8];  // the "\\?\" or "\\?\UNC\" before the path
    const DWORD length = finalPathName(file.get(), buffer, sizeof buffer, 0);
    if (length == 0) {
      *error = LastReason();
      return false;
    }
    if (length >= sizeof buffer) {
      *error = Reason(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    std::string text(buffer, length);
    if (text.rfind("\\\\?\\UNC\\", 0) == 0) {
      text = "\\\\" + text.substr(8);
    } else if (text.rfind("\\\\?\\", 0) == 0) {
      text = text.substr(4);
    }
    *real = std::move(text);
    return true;
  }

  bool ChangeDirectory(const std::string& path, DirectoryIdentity* identity,
                       std::string* error) override {
    // SetCurrentDirectory takes at most MAX_PATH - 2 characters but for a trailing separator;
    // past that a child cannot be started there.
    const bool trailingSeparator = EndsInSeparator(path);
    if (path.size() - trailingSeparator > MAX_PATH - 2) {
      *error = Reason(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    if (!::SetCurrentDirectoryA(path.c_str())) {
      *error = LastReason();
      return false;
    }
    // A name ending in dots or spaces, or one that the ANSI calls spell with a look-alike, leads
    // elsewhere than asked: the directory the system reports must be the one announced.
    std::string reported;
    if (!CurrentDirectory(&reported, error)) return false;
    if (CompareNoCase(reported.c_str(), path.c_str()) != 0) {
      *error = "its name cannot be used as it is: the system makes it " + reported;
      return false;
    }
    current = path;
    // What was made current, looked at through the current directory itself: the listing reads
    // no file numbers.
    if (identity != nullptr && !Identify(".", identity, error)) return false;
    // The interpreter learns each drive's directory from "=X:"; network paths have no drive.
    if (IsNetworkPath(reported)) return true;
    char first = reported[0];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
    const char variable[] = {'=', first, ':', '\0'};
    if (!::SetEnvironmentVariableA(variable, reported.c_str())) {
      *error = LastReason();
      return false;
    }
    return true;
  }

  // The listing gives every entry's kind itself: nothing is left unexamined.
  bool ListCurrentDirectory(std::vector<DirectoryEntry>* entries, std::vector<UnexaminedEntry>*,
                            std::string* error) override {
    WIN32_FIND_DATAA data;
    const FindHandle search(::FindFirstFileA("*.*", &data));
    if (!search.IsValid()) {
      const DWORD code = ::GetLastError();
      // A drive root has no "." and "..": an empty one has nothing at all.
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return true;
      *error = Reason(code);
      return false;
    }
    do {
      const char* const name = data.cFileName;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      const DWORD attributes = data.dwFileAttributes;
      entries->push_back({name, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, false, {}});
    } while (::FindNextFileA(search.get(), &data));
    const DWORD code = ::GetLastError();
    if (code == ERROR_NO_MORE_FILES) return true;
    *error = Reason(code);
    return false;
  }

  bool FullPath(const std::string& directory, const std::string& name, std::string* path,
                std::string* error) override {
    if (JoinPath(directory, EndsInSeparator(directory), name, '\\', MAX_PATH - 1, path)) {
      return true;
    }
    *error = Reason(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }

  bool Identify(const std::string& path, DirectoryIdentity* identity, std::string* error) override {
    const Handle file(OpenForQuery(path));
    BY_HANDLE_FILE_INFORMATION information;
    if (!file.IsValid() || !::GetFileInformationByHandle(file.get(), &information)) {
      *error = LastReason();
      return false;
    }
    identity->volume = information.dwVolumeSerialNumber;
    identity->file =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
  }

  bool IsLink(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  CommandResult RunCommand(const std::string& commandLine) override {
    CommandResult result;
    std::fflush(stdout);
    std::string interpreter;
    DWORD error = ERROR_FILE_NOT_FOUND;
    // COMSPEC is read at every run: a command may not change it, but the user's machine may.
    if (ReadEnvironment("COMSPEC", &interpreter) && !interpreter.empty()) {
      if (RefusedHere(interpreter, current, &result)) return result;
      if (StartAndWait(interpreter, commandLine, current, &result, &error)) return result;
    }
    if (!FallbackApplies(error)) {
      result.reason = interpreter + ": " + Reason(error, interpreter);
      return result;
    }
    std::string fallback;
    if (!FindFallbackInterpreter(&fallback)) {
      result.reason = "no command interpreter: COMSPEC fails and PATH holds no cmd.exe";
      return result;
    }
    if (RefusedHere(fallback, current, &result)) return result;
    if (!StartAndWait(fallback, commandLine, current, &result, &error)) {
      result.reason = fallback + ": " + Reason(error, fallback);
    }
    return result;
  }

  int Interrupted() const override { return consoleInterrupt; }

 private:
  std::string current;  // the directory made current last, where the command starts

 public:
  bool WriteLine(const std::string& text, std::string* error) override {
    return WriteStandardOutputLine(text, error);
  }

  void WriteDiagnostic(const std::string& text) override {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() { return std::make_unique<WindowsPlatform>(); }

// cmd.exe looks in the current directory before PATH whatever PATH holds, and running each
// directory's own build.bat is a use people have: nothing here is refused.
std::string UnsafeEnvironment() { return ""; }

// As the console's default handler ends a program: with the status of a Ctrl-C exit.
void EndByInterrupt(int) {
  std::fflush(nullptr);
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace zorvo
