// A program that says what it was started with: its words, directory, signal mask and actions,
// descriptors and environment, and whether the shell or another program started it. Given
// `exit N` it then exits with N; given `signal N`, it ends by that signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern char** environ;

namespace {

std::string ExecutableOf(long pid) {
  char path[PATH_MAX] = "";
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

long ParentOf(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the name in parentheses: the state, then the parent.
  const std::size_t end = line.rfind(')');
  return end == std::string::npos ? 0 : std::atol(line.c_str() + end + 4);
}

char TypeOf(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return '?';
  if (S_ISREG(status.st_mode)) return 'f';
  if (S_ISDIR(status.st_mode)) return 'd';
  if (S_ISCHR(status.st_mode)) return 'c';
  if (S_ISFIFO(status.st_mode)) return 'p';
  if (S_ISSOCK(status.st_mode)) return 's';
  return 'o';
}

}  // namespace

int main(int argc, char** argv) {
  std::string text = "words:";
  for (int i = 0; i < argc; ++i) text += std::string(" [") + argv[i] + "]";
  char directory[PATH_MAX] = "";
  text += std::string("\ndirectory: ") + (getcwd(directory, sizeof directory) ? directory : "?");
  unsigned long long blocked = 0, ignored = 0, caught = 0;
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int signal = 1; signal <= 64; ++signal) {
    const unsigned long long bit = 1ULL << (signal - 1);
    if (sigismember(&mask, signal) == 1) blocked |= bit;
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_IGN) ignored |= bit;
    if (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) caught |= bit;
  }
  char line[160];
  std::snprintf(line, sizeof line, "\nsignals: blocked %016llx ignored %016llx caught %016llx",
                blocked, ignored, caught);
  text += line;
  text += "\ndescriptors:";
  for (int descriptor = 0; descriptor < 1024; ++descriptor) {
    const int flags = fcntl(descriptor, F_GETFD);
    if (flags < 0) continue;
    std::snprintf(line, sizeof line, " %d%c%s/%x", descriptor, TypeOf(descriptor),
                  (flags & FD_CLOEXEC) != 0 ? "e" : "", fcntl(descriptor, F_GETFL));
    text += line;
  }
  // Zorvo's own process id differs from run to run: it is named, wherever PPID holds it.
  char shell[PATH_MAX] = "";
  const bool byShell = realpath("/bin/sh", shell) != nullptr && ExecutableOf(getppid()) == shell;
  const long zorvo = byShell ? ParentOf(getppid()) : getppid();
  text += "\nenvironment:";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PPID=", 5) == 0 && std::atol(*entry + 5) == zorvo) {
      text += "\n  PPID=zorvo";
    } else {
      text += std::string("\n  ") + *entry;
    }
  }
  text += std::string("\nstarted by: ") + (byShell ? "the shell" : "zorvo") + "\n";
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) return 125;
  if (argc == 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "signal") == 0) {
    const int signal = std::atoi(argv[2]);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
  }
  return 0;
}
