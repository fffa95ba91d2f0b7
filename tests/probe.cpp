// A small program for the Windows tests: run as the command or as the interpreter, it shows
// where it runs, what the interpreter would learn of the drive's directory, and how it was started.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

int main() {
  char directory[MAX_PATH] = "";
  ::GetCurrentDirectoryA(MAX_PATH, directory);
  const char variable[] = {'=', directory[0], ':', '\0'};
  char drive[MAX_PATH] = "(unset)";
  ::GetEnvironmentVariableA(variable, drive, MAX_PATH);
  std::printf("cwd=%s\ndrive=%s\nline=%s\n", directory, drive, ::GetCommandLineA());
  return 0;
}
