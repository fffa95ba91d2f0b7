// The heap the walk holds at its peak, in bytes a directory, and what it leaves behind: in-process
// WalkDirectories over generated trees with no command and no announcement. Its times leave out
// the writes and are not interleaved; the walk's cost is measured by bench/walk_compare.sh.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "directory_walk.h"
#include "no_command_platform.h"
#include "platform.h"
#include "tree_shapes.h"

extern char** environ;

// Heap accounting for the peak: every block with its real size, as malloc rounds it, and the
// word before it that malloc keeps.
namespace {
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* Allocate(std::size_t size) {
  void* const block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t live = liveBytes += malloc_usable_size(block) + sizeof(std::size_t);
  std::size_t peak = peakBytes.load();
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return block;
}
void Release(void* block) {
  if (block == nullptr) return;
  liveBytes -= malloc_usable_size(block) + sizeof(std::size_t);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

namespace zorvo {
namespace {

// Lists every directory below `root` with opendir, readdir and, where the type is not given,
// stat, as `find -type d` does; returns how many there are.
std::size_t FindDirectories(const std::string& root) {
  std::vector<std::string> stack = {root};
  std::size_t count = 0;
  while (!stack.empty()) {
    const std::string directory = std::move(stack.back());
    stack.pop_back();
    ++count;
    DIR* const stream = opendir(directory.c_str());
    if (stream == nullptr) continue;
    while (const dirent* const item = readdir(stream)) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      std::string path = directory + "/" + name;
      bool isDirectory = item->d_type == DT_DIR;
      if (item->d_type == DT_UNKNOWN) {
        struct stat status {};
        isDirectory = lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
      }
      if (isDirectory) stack.push_back(std::move(path));
    }
    closedir(stream);
  }
  return count;
}

enum class Shape { kWide, kBalanced, kDeep };

const char* ShapeName(Shape shape) {
  return shape == Shape::kWide ? "wide" : shape == Shape::kBalanced ? "balanced" : "deep";
}

// The generated trees, made once each below one temporary directory and removed at exit.
class Trees {
 public:
  ~Trees() {
    std::error_code ignored;
    if (!base.empty()) std::filesystem::remove_all(base, ignored);
  }

  // A tree of `count` directories, the root included.
  const std::string& Get(Shape shape, std::size_t count) {
    const std::string key = std::string(ShapeName(shape)) + std::to_string(count);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    if (base.empty()) {
      char pattern[] = "/tmp/zorvo-bench-XXXXXX";
      base = mkdtemp(pattern);
    }
    const std::string root = base + "/" + key;
    Make(shape, root, count);
    return made.emplace(key, root).first->second;
  }

 private:
  static void Make(Shape shape, const std::string& root, std::size_t count) {
    MakeTree(shape == Shape::kDeep   ? TreeShape::kChain
             : shape == Shape::kWide ? TreeShape::kWide
                                     : TreeShape::kBalanced,
             root, count);
  }

  std::string base;
  std::map<std::string, std::string> made;
};

Trees trees;

void WalkTree(benchmark::State& state, Shape shape) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::string& root = trees.Get(shape, count);
  const std::filesystem::path saved = std::filesystem::current_path();
  NoCommandPlatform platform(false);  // no announcement: the walk and its heap alone
  std::size_t peak = 0;
  long retained = 0;
  for (auto _ : state) {
    std::filesystem::current_path(root);
    const std::size_t before = liveBytes.load();
    const std::size_t mallocBefore = mallinfo2().uordblks;
    peakBytes = before;
    const WalkResult result = WalkDirectories("true", platform);
    peak = peakBytes.load() - before;
    // What the walk leaves behind in malloc, the C library's own blocks included.
    retained = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(mallocBefore);
    if (result.directoriesRun != count) state.SkipWithError("the walk missed directories");
  }
  std::filesystem::current_path(saved);
  state.counters["dirs"] = static_cast<double>(count);
  state.counters["per_dir"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["peak_bytes_per_dir"] = static_cast<double>(peak) / static_cast<double>(count);
  state.counters["retained_bytes"] = static_cast<double>(retained);
}

void FindTree(benchmark::State& state, Shape shape) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::string& root = trees.Get(shape, count);
  for (auto _ : state) {
    if (FindDirectories(root) != count) state.SkipWithError("the listing missed directories");
  }
  state.counters["dirs"] = static_cast<double>(count);
  state.counters["per_dir"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

std::size_t nftwCount = 0;

extern "C" int CountDirectory(const char*, const struct stat*, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR) ++nftwCount;
  return 0;
}

// The C library's own walk: nftw, which stats every entry and follows no link.
void NftwTree(benchmark::State& state, Shape shape) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::string& root = trees.Get(shape, count);
  for (auto _ : state) {
    nftwCount = 0;
    if (nftw(root.c_str(), CountDirectory, 64, FTW_PHYS) != 0 || nftwCount != count) {
      state.SkipWithError("nftw missed directories");
    }
  }
  state.counters["dirs"] = static_cast<double>(count);
  state.counters["per_dir"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The real tools on the same tree, as programs: `PROGRAM ROOT -type d`, its output thrown away.
// A program's own start (about a millisecond) is part of its time.
void ProgramTree(benchmark::State& state, Shape shape, const char* program) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::string& root = trees.Get(shape, count);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char type[] = "-type";
  char directory[] = "d";
  char* const arguments[] = {const_cast<char*>(program), const_cast<char*>(root.c_str()), type,
                             directory, nullptr};
  for (auto _ : state) {
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, program, &actions, nullptr, arguments, environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the program failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["dirs"] = static_cast<double>(count);
  state.counters["per_dir"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void FindProgramTree(benchmark::State& state, Shape shape) {
  ProgramTree(state, shape, "/usr/bin/find");
}
void BfsTree(benchmark::State& state, Shape shape) { ProgramTree(state, shape, "/usr/bin/bfs"); }

// Collects the time per directory of every run, to set Zorvo beside the baseline at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Of repeated runs only the median counts: a single run is at the mercy of the disk.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      const std::string& name = run.run_name.function_name;
      const auto perDir = run.counters.find("per_dir");
      if (perDir == run.counters.end()) continue;
      Result& result = results[name.substr(name.find('/') + 1) + "/" + run.run_name.args];
      (name.rfind("Zorvo", 0) == 0         ? result.zorvo
       : name.rfind("Nftw", 0) == 0        ? result.nftw
       : name.rfind("FindProgram", 0) == 0 ? result.findProgram
       : name.rfind("Bfs", 0) == 0         ? result.bfs
                                           : result.find) = perDir->second.value * 1e9;
      const auto peak = run.counters.find("peak_bytes_per_dir");
      if (peak != run.counters.end()) result.peak = peak->second.value;
      const auto retained = run.counters.find("retained_bytes");
      if (retained != run.counters.end()) result.retained = retained->second.value;
    }
  }

  void PrintSummary() const {
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\n%-18s %8s %8s %8s %8s %8s %7s %7s %7s %7s %10s %10s\n", "tree (shape/dirs)",
                "zorvo", "find-like", "nftw", "find(1)", "bfs", "/like", "/nftw", "/find(1)",
                "/bfs", "peak B/dir", "retained B");
    for (const auto& [tree, result] : results) {
      std::printf("%-18s %8.0f %8.0f %8.0f %8.0f %8.0f %7.2f %7.2f %7.2f %7.2f %10.3f %10.0f\n",
                  tree.c_str(), result.zorvo, result.find, result.nftw, result.findProgram,
                  result.bfs, ratio(result.zorvo, result.find), ratio(result.zorvo, result.nftw),
                  ratio(result.zorvo, result.findProgram), ratio(result.zorvo, result.bfs),
                  result.peak, result.retained);
    }
    std::printf("(ns per directory; find(1) and bfs are the programs, -type d, each run whole)\n");
    for (const char* shape : {"wide", "balanced"}) {
      const auto small = results.find(std::string(shape) + "/10000");
      for (const auto& [size, label] :
           {std::pair<const char*, const char*>{"100000", "10^5"}, {"1000000", "10^6"}}) {
        const auto large = results.find(std::string(shape) + "/" + size);
        if (small != results.end() && large != results.end() && small->second.zorvo > 0) {
          std::printf("%s: time per directory from 10^4 to %s directories grows %.2fx\n", shape,
                      label, large->second.zorvo / small->second.zorvo);
        }
      }
    }
    // Before the trees are removed, which takes a while for the largest.
    std::fflush(stdout);
  }

 private:
  struct Result {
    double zorvo = 0, find = 0, nftw = 0, findProgram = 0, bfs = 0, peak = 0, retained = 0;
  };
  std::map<std::string, Result> results;
};

void Register() {
  std::vector<std::pair<Shape, long>> cases = {
      {Shape::kWide, 10000},      {Shape::kWide, 100000}, {Shape::kBalanced, 10000},
      {Shape::kBalanced, 100000}, {Shape::kDeep, 1000},   {Shape::kDeep, 2000},
  };
  if (std::getenv("ZORVO_BENCH_MILLION") != nullptr) cases.push_back({Shape::kBalanced, 1000000});
  // Every tree is made, written out and read once before anything is timed, so that neither
  // side of a pair runs while the disk is still busy with a new tree or its cache is cold.
  for (const auto& [shape, count] : cases) trees.Get(shape, static_cast<std::size_t>(count));
  sync();
  for (const auto& [shape, count] : cases) {
    FindDirectories(trees.Get(shape, static_cast<std::size_t>(count)));
  }
  using Runner = void (*)(benchmark::State&, Shape);
  std::vector<std::pair<const char*, Runner>> sides = {
      {"Zorvo/", WalkTree}, {"Find/", FindTree}, {"Nftw/", NftwTree}};
  // The programs where they are installed (Debian's findutils and bfs).
  if (access("/usr/bin/find", X_OK) == 0) sides.push_back({"FindProgram/", FindProgramTree});
  if (access("/usr/bin/bfs", X_OK) == 0) sides.push_back({"Bfs/", BfsTree});
  for (const auto& [shape, count] : cases) {
    for (const auto& [side, function] : sides) {
      benchmark::RegisterBenchmark((side + std::string(ShapeName(shape))).c_str(), function, shape)
          ->Arg(count)
          ->Repetitions(3)
          ->ReportAggregatesOnly(true)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace
}  // namespace zorvo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zorvo::Register();
  zorvo::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
