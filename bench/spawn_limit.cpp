// The limit a walk that runs a command everywhere can reach: for each directory named on standard
// input, one line each, a chdir into it and one start of /bin/sh -c true with vfork and execve,
// awaited. Nothing is listed, sorted or announced.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

extern char** environ;

namespace {

// One start of sh -c true, awaited; false when it could not be started.
bool RunTrue() {
  char shell[] = "sh";
  char option[] = "-c";
  char command[] = "true";
  char* const arguments[] = {shell, option, command, nullptr};
  const pid_t child = vfork();
  if (child == 0) {
    execve("/bin/sh", arguments, environ);
    _exit(127);
  }
  if (child < 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

int main() {
  std::size_t runs = 0;
  for (std::string directory; std::getline(std::cin, directory); ++runs) {
    if (chdir(directory.c_str()) != 0) {
      std::perror(directory.c_str());
      return 1;
    }
    if (!RunTrue()) {
      std::perror("vfork");
      return 1;
    }
  }
  return runs == 0;
}
