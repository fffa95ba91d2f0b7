// Starting the interpreter on Windows, the way the C runtime's system() finds it, and the
// console's Ctrl-C around it.
#include <csignal>
#include <cstdio>
#include <string>

#include "platform_windows.h"
#include "string_list.h"

namespace zorvo {
namespace {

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

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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
                  CommandResult* result, DWORD* error) {
  // The child's command line is the interpreter, /c and the command, joined as they are.
  std::string childLine = interpreter + " /c " + commandLine;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // It inherits the directory the walk just made current, as system() gives it: named here, a
  // network path is one that the system may fail to open for it and start it elsewhere.
  if (!::CreateProcessA(interpreter.c_str(), childLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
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

// Whether `interpreter` is cmd.exe, by its file name.
bool IsCmd(const std::string& interpreter) {
  const std::vector<std::size_t> separators = SeparatorsIn(interpreter);
  const std::string name =
      separators.empty() ? interpreter : interpreter.substr(separators.back() + 1);
  return CompareNoCase(name.c_str(), "cmd.exe") == 0 || CompareNoCase(name.c_str(), "cmd") == 0;
}

// cmd.exe does not take a network path as its current directory: it runs the command in the
// Windows directory instead (unless a registry setting allows it), so that `del *.tmp` would
// delete there. It is not started in one; it is known by its name.
bool RefusedHere(const std::string& interpreter, const std::string& directory,
                 CommandResult* result) {
  if (!IsNetworkPath(directory) || !IsCmd(interpreter)) return false;
  result->reason = interpreter +
                   ": cmd.exe cannot run in a network path and would run in the Windows "
                   "directory instead; map the share to a drive letter (as pushd \\\\server\\share "
                   "does) and start Zorvo there, or name another interpreter in COMSPEC";
  // Every directory below a network path is one too.
  result->failsBelowToo = true;
  return true;
}

// The longest command line CreateProcess starts a program with, its terminator included, and the
// longest that cmd.exe itself takes, both in characters.
constexpr std::size_t kCreateProcessLimit = 32767;
constexpr std::size_t kCmdLimit = 8191;

// A command line that cannot be started with `interpreter`: Windows would refuse it in every
// directory ("Invalid parameter"), and cmd.exe would run nothing or only a part of it.
bool TooLongToStart(const std::string& interpreter, const std::string& commandLine,
                    CommandResult* result) {
  const std::size_t characters = CharacterCount(commandLine);
  const std::size_t whole = CharacterCount(interpreter) + sizeof " /c " - 1 + characters;
  if (whole + 1 > kCreateProcessLimit) {
    result->reason = interpreter + ": the command line has " + std::to_string(characters) +
                     " characters, " + std::to_string(whole) +
                     " with the interpreter and /c; Windows starts a program with at most " +
                     std::to_string(kCreateProcessLimit - 1);
  } else if (IsCmd(interpreter) && characters > kCmdLimit) {
    result->reason = interpreter + ": the command line has " + std::to_string(characters) +
                     " characters; cmd.exe takes at most " + std::to_string(kCmdLimit) +
                     ": shorten it, put it in a batch file and run that, or name another "
                     "interpreter in COMSPEC";
  } else {
    return false;
  }
  result->failsBelowToo = true;
  return true;
}

bool FallbackApplies(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_ACCESS_DENIED;
}

}  // namespace

int NotedConsoleInterrupt() { return consoleInterrupt; }

ConsoleInterrupts::ConsoleInterrupts() {
  consoleInterrupt = 0;
  ::SetConsoleCtrlHandler(NoteConsoleInterrupt, TRUE);
}

ConsoleInterrupts::~ConsoleInterrupts() { ::SetConsoleCtrlHandler(NoteConsoleInterrupt, FALSE); }

std::string RefusalOfInterpreter(const std::string& commandLine, const std::string& directory) {
  // The interpreter RunInterpreter starts: COMSPEC, or the fallback where that names no file.
  std::string interpreter;
  if (!ReadEnvironment("COMSPEC", &interpreter) || interpreter.empty() || !IsFile(interpreter)) {
    if (!FindFallbackInterpreter(&interpreter)) return "";
  }
  CommandResult result;
  if (RefusedHere(interpreter, directory, &result)) return result.reason;
  if (TooLongToStart(interpreter, commandLine, &result)) return result.reason;
  return "";
}

CommandResult RunInterpreter(const std::string& commandLine, const std::string& current) {
  CommandResult result;
  std::fflush(stdout);
  std::string interpreter;
  DWORD error = ERROR_FILE_NOT_FOUND;
  // COMSPEC is read at every run: a command may not change it, but the user's machine may.
  if (ReadEnvironment("COMSPEC", &interpreter) && !interpreter.empty()) {
    if (RefusedHere(interpreter, current, &result)) return result;
    if (TooLongToStart(interpreter, commandLine, &result)) return result;
    if (StartAndWait(interpreter, commandLine, &result, &error)) return result;
  }
  // Checked again here: a COMSPEC that is a file may still fail to start, and leave its place to
  // the fallback, which nobody asked about in advance.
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
  if (TooLongToStart(fallback, commandLine, &result)) return result;
  if (!StartAndWait(fallback, commandLine, &result, &error)) {
    result.reason = fallback + ": " + Reason(error, fallback);
  }
  return result;
}

}  // namespace zorvo
