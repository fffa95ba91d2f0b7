// A small program for the Windows tests: run as the command or as the interpreter, it shows
// where it runs, what the interpreter would learn of the drive's directory, and how it was started.
// Started as "probe launch PROGRAM ARGUMENTS", it starts PROGRAM with itself as COMSPEC, ignores
// Ctrl-C, and ends with PROGRAM's exit status; "probe launch-with-cmd ..." does the same with the
// system's cmd.exe as COMSPEC. As that interpreter, for the command line "interrupt-in NAME LOG",
// or as a program run with those words, it notes in LOG where it runs and, in a directory called
// NAME, sends Ctrl-C to its console, ignores it itself, and ends a moment after it arrived; with
// "interrupt-die-in NAME LOG" Ctrl-C ends it at once with the status that Windows's default
// handling gives (STATUS_CONTROL_C_EXIT; Wine's own gives 0), and with "interrupt-default-in
// NAME LOG" it is left to the system's default handling. For "exit-as-interrupted-in NAME" it
// ends, in a directory called NAME, with the status of a program ended by Ctrl-C, and no event.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

volatile LONG interrupted = 0;

BOOL WINAPI Ignore(DWORD event) {
  if (event == CTRL_C_EVENT) ::InterlockedExchange(&interrupted, 1);
  return TRUE;
}

BOOL WINAPI EndAsWindowsDoes(DWORD) { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

// What a command does with Ctrl-C.
enum class Reaction { kIgnore, kEndAsWindowsDoes, kDefault };

void Note(const std::string& log, const std::string& line) {
  if (FILE* const file = std::fopen(log.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

int InterruptIn(const std::string& arguments, const std::string& directory, Reaction reaction) {
  const std::size_t space = arguments.find(' ');
  const std::string name = arguments.substr(0, space);
  const std::string log = arguments.substr(space + 1);
  Note(log, "ran " + directory);
  if (directory.size() <= name.size() ||
      directory.compare(directory.size() - name.size() - 1, std::string::npos, "\\" + name) != 0) {
    return 0;
  }
  if (reaction == Reaction::kIgnore) ::SetConsoleCtrlHandler(Ignore, TRUE);
  if (reaction == Reaction::kEndAsWindowsDoes) ::SetConsoleCtrlHandler(EndAsWindowsDoes, TRUE);
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    Note(log, "cannot send Ctrl-C: error " + std::to_string(::GetLastError()));
    return 1;
  }
  for (int i = 0; i < 500 && interrupted == 0; ++i) ::Sleep(10);
  if (reaction != Reaction::kIgnore) {
    Note(log, "survived Ctrl-C");
    return 0;
  }
  ::Sleep(300);  // outlives the event: whoever started it must wait
  Note(log, interrupted != 0 ? "received Ctrl-C, finished" : "no Ctrl-C arrived");
  return 0;
}

int Launch(const std::string& commandLine, bool withCmd) {
  char interpreter[MAX_PATH] = "";
  if (withCmd) {
    ::GetSystemDirectoryA(interpreter, MAX_PATH);
    std::strcat(interpreter, "\\cmd.exe");
  } else {
    ::GetModuleFileNameA(nullptr, interpreter, MAX_PATH);
  }
  ::SetEnvironmentVariableA("COMSPEC", interpreter);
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
  if (argc > 2 &&
      (std::strcmp(argv[1], "launch") == 0 || std::strcmp(argv[1], "launch-with-cmd") == 0)) {
    const std::string line = ::GetCommandLineA();
    const std::string word = std::string(" ") + argv[1] + " ";
    return Launch(line.substr(line.find(word) + word.size()), argv[1][6] == '-');
  }
  char directory[MAX_PATH] = "";
  ::GetCurrentDirectoryA(MAX_PATH, directory);
  const std::string line = ::GetCommandLineA();
  const std::string ending = " /c exit-as-interrupted-in ";
  if (const std::size_t at = line.find(ending); at != std::string::npos) {
    const std::string name = "\\" + line.substr(at + ending.size());
    const std::string here = directory;
    if (here.size() >= name.size() &&
        here.compare(here.size() - name.size(), name.size(), name) == 0) {
      ::ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return 0;
  }
  const std::pair<const char*, Reaction> modes[] = {
      {"interrupt-in ", Reaction::kIgnore},
      {"interrupt-die-in ", Reaction::kEndAsWindowsDoes},
      {"interrupt-default-in ", Reaction::kDefault}};
  for (const auto& [word, reaction] : modes) {
    const std::string mode = word;
    std::size_t at = line.find(" /c " + mode);
    if (at != std::string::npos) at += 4;
    if (at == std::string::npos) at = line.find(" " + mode);  // run as a program by cmd
    if (at != std::string::npos) {
      at = line.find(mode, at);
      return InterruptIn(line.substr(at + mode.size()), directory, reaction);
    }
  }
  const char variable[] = {'=', directory[0], ':', '\0'};
  char drive[MAX_PATH] = "(unset)";
  ::GetEnvironmentVariableA(variable, drive, MAX_PATH);
  std::printf("cwd=%s\ndrive=%s\nline=%s\n", directory, drive, line.c_str());
  return 0;
}
