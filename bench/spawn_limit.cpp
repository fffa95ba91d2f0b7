// The limit a walk that runs a command everywhere can reach: for each directory named on standard
// input, one line each, a chdir into it and one start of /bin/sh -c true with vfork and execve,
// awaited; given a program's path, a start of that program alone instead, with no shell. Nothing
// is listed, sorted or announced.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

extern char** environ;

namespace {

// One start of sh -c true, or of `program` where there is one, awaited; false when it could not
// be started.
bool RunTrue(char* program) {
  char shell[] = "sh";
  char option[] = "-c";
  char command[] = "true";
  char* const arguments[] = {shell, option, command, nullptr};
  char* const alone[] = {program, nullptr};
  const pid_t child = vfork();
  if (child == 0) {
    if (program != nullptr) {
      execve(program, alone, environ);
    } else {
      execve("/bin/sh", arguments, environ);
    }
    _exit(127);
  }
  if (child < 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  char* const program = argc > 1 ? argv[1] : nullptr;
  std::size_t runs = 0;
  for (std::string directory; std::getline(std::cin, directory); ++runs) {
    if (chdir(directory.c_str()) != 0) {
      std::perror(directory.c_str());
      return 1;
    }
    if (!RunTrue(program)) {
      std::perror("vfork");
      return 1;
    }
  }
  return runs == 0;
}
