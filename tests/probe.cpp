// A small program for the Windows tests: run as the command or as the interpreter, it shows
// where it runs, what the interpreter would learn of the drive's directory, and how it was started.
// Started as "probe launch PROGRAM ARGUMENTS", it starts PROGRAM with itself as COMSPEC, ignores
// Ctrl-C, and ends with PROGRAM's exit status. As that interpreter, for the command line
// "interrupt-in NAME LOG", it notes in LOG where it runs and, in a directory called NAME, sends
// Ctrl-C to its console, ignores it itself, and ends a moment after it arrived.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile LONG interrupted = 0;

BOOL WINAPI Ignore(DWORD event) {
  if (event == CTRL_C_EVENT) ::InterlockedExchange(&interrupted, 1);
  return TRUE;
}

void Note(const std::string& log, const std::string& line) {
  if (FILE* const file = std::fopen(log.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

int InterruptIn(const std::string& arguments, const std::string& directory) {
  const std::size_t space = arguments.find(' ');
  const std::string name = arguments.substr(0, space);
  const std::string log = arguments.substr(space + 1);
  Note(log, "ran " + directory);
  if (directory.size() <= name.size() ||
      directory.compare(directory.size() - name.size() - 1, std::string::npos, "\\" + name) != 0) {
    return 0;
  }
  ::SetConsoleCtrlHandler(Ignore, TRUE);
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    Note(log, "cannot send Ctrl-C: error " + std::to_string(::GetLastError()));
    return 1;
  }
  for (int i = 0; i < 500 && interrupted == 0; ++i) ::Sleep(10);
  ::Sleep(300);  // outlives the event: whoever started it must wait
  Note(log, interrupted != 0 ? "received Ctrl-C, finished" : "no Ctrl-C arrived");
  return 0;
}

int Launch(const std::string& commandLine) {
  char self[MAX_PATH] = "";
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  ::SetEnvironmentVariableA("COMSPEC", self);
  ::SetConsoleCtrlHandler(Ignore, TRUE);  // a handler, unlike ignoring, is not inherited
  std::string line = commandLine;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::printf("cannot start %s: error %lu\n", line.c_str(), ::GetLastError());
    return 1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "launch") == 0) {
    const std::string line = ::GetCommandLineA();
    return Launch(line.substr(line.find(" launch ") + 8));
  }
  char directory[MAX_PATH] = "";
  ::GetCurrentDirectoryA(MAX_PATH, directory);
  const std::string line = ::GetCommandLineA();
  const std::string mode = " /c interrupt-in ";
  const std::size_t at = line.find(mode);
  if (at != std::string::npos) return InterruptIn(line.substr(at + mode.size()), directory);
  const char variable[] = {'=', directory[0], ':', '\0'};
  char drive[MAX_PATH] = "(unset)";
  ::GetEnvironmentVariableA(variable, drive, MAX_PATH);
  std::printf("cwd=%s\ndrive=%s\nline=%s\n", directory, drive, line.c_str());
  return 0;
}
