// What each system call of a directory costs on a real tree, so that the walk's floor beside bfs
// and the start of a command beside the bare vfork loop can be told call by call. Each call is
// timed alone, in place, on every directory of the tree below the current one, round after round;
// the report gives each call's median over the rounds in ns a directory (the clock's own cost
// taken out), with the least and the most of the rounds.
// Usage: call_costs [ROUNDS]   (default 11), in the tree; run it pinned, e.g. taskset -c 14.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "monotonic_clock.h"

namespace {

struct Directory {
  std::string path;    // absolute
  std::string parent;  // absolute; empty for the top
  std::string name;    // in the parent
};

// The directories below `path` in depth-first order, links not followed.
void Collect(const std::string& path, const std::string& parent, const std::string& name,
             std::vector<Directory>* out) {
  out->push_back({path, parent, name});
  DIR* const stream = opendir(path.c_str());
  if (stream == nullptr) return;
  std::vector<std::string> children;
  while (const dirent* entry = readdir(stream)) {
    if (entry->d_type != DT_DIR || std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    children.emplace_back(entry->d_name);
  }
  closedir(stream);
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) Collect(path + "/" + child, path, child, out);
}

// The calls timed, in the order a directory makes them.
enum Call {
  kChdirByPath,  // chdir to the whole path, as the walk enters a directory not just listed
  kChdirByName,  // chdir to the name from its parent, as it enters one just listed
  kFchdir,       // fchdir to a descriptor held open
  kGetcwd,       // the check that a name still leads where the path says
  kStatDot,      // newfstatat of ".": the identity of the directory entered
  kStatOpen,     // fstat of a descriptor held open to it: the same identity
  kOpenPath,     // openat of the name with O_PATH, which needs no read permission
  kWritev,       // the announcement, unbuffered, to /dev/null
  kSigprocmask,  // one rt_sigprocmask, as around a vfork
  kSigaction,    // one rt_sigaction, as a child's reset of a signal
  kOpenDot,      // openat of "." for the listing after the command
  kOpenAtName,   // openat of the name from the parent's descriptor, as bfs opens it
  kGetdents,     // the first getdents64, which reads the entries (all of them, on these trees)
  kGetdentsEnd,  // the getdents64 calls after it, the last of which finds the end
  kClose,        // the listing's close
  kCallCount
};
constexpr const char* kNames[kCallCount] = {
    "chdir(path)",       "chdir(name)",       "fchdir",         "getcwd",
    "newfstatat(\".\")", "fstat(fd)",         "openat(O_PATH)", "writev",
    "rt_sigprocmask",    "rt_sigaction",      "openat(\".\")",  "openat(fd, name)",
    "getdents64",        "getdents64 to end", "close"};

// One round over every directory: the nanoseconds each call took, summed over the tree. Returns
// the calls that failed, which would make the figures those of something else.
long Round(const std::vector<Directory>& tree, int output, long long clockCost, long long* spent) {
  long failures = 0;
  char buffer[32768];
  std::fill(spent, spent + kCallCount, 0LL);
  auto time = [&](Call call, auto&& body) {
    const long long start = zorvo::NowNanoseconds();
    body();
    spent[call] += zorvo::NowNanoseconds() - start - clockCost;
  };
  for (const Directory& d : tree) {
    const int parent = d.parent.empty() ? -1 : open(d.parent.c_str(), O_RDONLY | O_DIRECTORY);
    const int self = open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
    time(kChdirByPath, [&] { failures += chdir(d.path.c_str()) != 0; });
    if (parent >= 0) {
      failures += fchdir(parent) != 0;
      time(kChdirByName, [&] { failures += chdir(d.name.c_str()) != 0; });
    }
    time(kFchdir, [&] { failures += fchdir(self) != 0; });
    time(kGetcwd, [&] { failures += getcwd(buffer, sizeof buffer) == nullptr; });
    struct stat status {};
    time(kStatDot, [&] { failures += fstatat(AT_FDCWD, ".", &status, 0) != 0; });
    time(kStatOpen, [&] { failures += fstat(self, &status) != 0; });
    const std::string line = ">> Zorvo >> " + d.path;
    char newline[] = "\n";
    const iovec parts[] = {{const_cast<char*>(line.data()), line.size()}, {newline, 1}};
    time(kWritev, [&] { failures += writev(output, parts, 2) < 0; });
    sigset_t previous;
    time(kSigprocmask, [&] { sigprocmask(SIG_SETMASK, nullptr, &previous); });
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    time(kSigaction, [&] { sigaction(SIGXFSZ, &byDefault, nullptr); });
    int listing = -1;
    time(kOpenDot, [&] { listing = openat(AT_FDCWD, ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY); });
    time(kGetdents,
         [&] { failures += syscall(SYS_getdents64, listing, buffer, sizeof buffer) < 0; });
    time(kGetdentsEnd, [&] {
      while (syscall(SYS_getdents64, listing, buffer, sizeof buffer) > 0) {
      }
    });
    time(kClose, [&] { close(listing); });
    if (parent >= 0) {
      int byName = -1;
      time(kOpenAtName,
           [&] { byName = openat(parent, d.name.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY); });
      close(byName);
      time(kOpenPath, [&] { byName = openat(parent, d.name.c_str(), O_PATH | O_CLOEXEC); });
      failures += byName < 0;
      close(byName);
      close(parent);
    }
    failures += listing < 0 || self < 0;
    close(self);
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  char here[4096];
  if (rounds < 1 || getcwd(here, sizeof here) == nullptr) return 2;
  std::vector<Directory> tree;
  Collect(here, "", "", &tree);
  const int output = open("/dev/null", O_WRONLY);
  // The clock's own cost, the least of many pairs of reads.
  long long clockCost = 1LL << 40;
  for (int i = 0; i < 100000; ++i) {
    const long long start = zorvo::NowNanoseconds();
    clockCost = std::min(clockCost, zorvo::NowNanoseconds() - start);
  }
  std::vector<std::vector<double>> perDirectory(kCallCount);
  long failures = 0;
  for (int r = 0; r < rounds; ++r) {
    long long spent[kCallCount];
    failures += Round(tree, output, clockCost, spent);
    for (int c = 0; c < kCallCount; ++c) perDirectory[c].push_back(double(spent[c]) / tree.size());
  }
  std::printf(
      "%zu directories, %d rounds, clock %lld ns taken out; ns a directory, median (least-most)\n",
      tree.size(), rounds, clockCost);
  for (int c = 0; c < kCallCount; ++c) {
    std::vector<double>& v = perDirectory[c];
    std::sort(v.begin(), v.end());
    std::printf("  %-18s %8.0f (%.0f-%.0f)\n", kNames[c], v[v.size() / 2], v.front(), v.back());
  }
  if (failures != 0) std::fprintf(stderr, "call_costs: %ld calls failed\n", failures);
  return failures == 0 ? 0 : 1;
}
