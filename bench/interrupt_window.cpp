// Measures the instant a command starts under Ctrl-C: runs zorvo over a small tree many times with
// a stand-in bound over /bin/sh (stand_in_shell), sends SIGINT or SIGQUIT to zorvo's process group
// at a random moment of the walk, as a terminal does, and counts the commands that began after the
// interrupt and ran to their end: each one is a command started once an interrupt had reached
// zorvo. The binding is made in a mount namespace of this program's own, so it needs root.
// With `direct`, the command line is the stand-in's own path, which zorvo starts without the shell.
// Usage: interrupt_window ZORVO STAND_IN [TRIALS [WORKERS [direct]]]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "monotonic_clock.h"

namespace {

struct Counts {
  long trials = 0;
  long interrupted = 0;  // zorvo ended by the signal, as it should once it arrived mid-walk
  long lateStarts = 0;   // commands that began after the interrupt and finished
  long lateBegins = 0;   // commands whose first instruction ran after it, but that it then ended
};

// One run: zorvo started in `tree`, the signal sent to its group after `delay` microseconds.
void Trial(const std::string& zorvo, const std::string& command, const std::string& tree,
           const std::string& log, int interrupt, long delay, Counts* counts) {
  std::filesystem::remove(log);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    for (int s = 1; s < NSIG; ++s) {
      if (s != SIGKILL && s != SIGSTOP) std::signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setenv("ZORVO_STAND_IN_LOG", log.c_str(), 1) != 0 || chdir(tree.c_str()) != 0 ||
        setenv("PWD", tree.c_str(), 1) != 0) {
      _exit(126);
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(zorvo.c_str(), "zorvo", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(child, child);
  const timespec pause{delay / 1000000, (delay % 1000000) * 1000};
  nanosleep(&pause, nullptr);
  const long long sent = zorvo::NowNanoseconds();
  kill(-child, interrupt);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  ++counts->trials;
  if (WIFSIGNALED(status) && WTERMSIG(status) == interrupt) ++counts->interrupted;
  std::ifstream lines(log);
  char what = 0;
  long long began = 0;
  long late = 0;
  long lateFinished = 0;
  while (lines >> what >> began) {
    if (began > sent) ++(what == 'F' ? lateFinished : late);
  }
  counts->lateStarts += lateFinished;
  counts->lateBegins += late - lateFinished;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: interrupt_window ZORVO STAND_IN [TRIALS [WORKERS [direct]]]\n");
    return 2;
  }
  const std::string zorvo = std::filesystem::absolute(argv[1]).string();
  const std::string standIn = std::filesystem::absolute(argv[2]).string();
  const long trials = argc > 3 ? std::atol(argv[3]) : 10000;
  const int workers = argc > 4 ? std::atoi(argv[4]) : 4;
  const bool direct = argc > 5 && std::string(argv[5]) == "direct";

  // /bin/sh is the stand-in, for this program and its children only.
  char shell[PATH_MAX];
  if (realpath("/bin/sh", shell) == nullptr || unshare(CLONE_NEWNS) != 0 ||
      mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(standIn.c_str(), shell, nullptr, MS_BIND, nullptr) != 0) {
    std::perror("binding the stand-in over /bin/sh (run as root)");
    return 1;
  }
  char pattern[] = "/tmp/zorvo-interrupt-window-XXXXXX";
  const std::string base = mkdtemp(pattern);
  const std::string tree = base + "/tree";
  for (int i = 0; i < 10; ++i) std::filesystem::create_directories(tree + "/d" + std::to_string(i));

  // A walk of 11 directories takes about 11 ms of stand-ins: the signal lands anywhere in it.
  for (const int signal : {SIGINT, SIGQUIT}) {
    std::vector<pid_t> children;
    std::vector<std::string> results;
    for (int worker = 0; worker < workers; ++worker) {
      const std::string result = base + "/result-" + std::to_string(worker);
      results.push_back(result);
      const pid_t pid = fork();
      if (pid == 0) {
        std::mt19937 random(static_cast<unsigned>(zorvo::NowNanoseconds()) +
                            static_cast<unsigned>(worker));
        std::uniform_int_distribution<long> delay(0, 14000);
        Counts counts;
        const std::string log = base + "/log-" + std::to_string(worker);
        for (long i = worker; i < trials; i += workers) {
          Trial(zorvo, direct ? standIn : "run", tree, log, signal, delay(random), &counts);
        }
        std::ofstream(result) << counts.trials << " " << counts.interrupted << " "
                              << counts.lateStarts << " " << counts.lateBegins << "\n";
        _exit(0);
      }
      children.push_back(pid);
    }
    Counts total;
    for (std::size_t worker = 0; worker < children.size(); ++worker) {
      int status = 0;
      waitpid(children[worker], &status, 0);
      Counts counts;
      std::ifstream(results[worker]) >> counts.trials >> counts.interrupted >> counts.lateStarts >>
          counts.lateBegins;
      total.trials += counts.trials;
      total.interrupted += counts.interrupted;
      total.lateStarts += counts.lateStarts;
      total.lateBegins += counts.lateBegins;
    }
    std::printf(
        "%s%s: %ld trials, %ld ended by the signal, %ld commands started after it and ran to their "
        "end, %ld more began after it and were interrupted at once\n",
        signal == SIGINT ? "SIGINT" : "SIGQUIT", direct ? " (started without the shell)" : "",
        total.trials, total.interrupted, total.lateStarts, total.lateBegins);
  }
  std::filesystem::remove_all(base);
  return 0;
}
