// Times whole programs side by side on one tree: round after round, each program once in turn, and
// reports each one's median with a 95 % interval of the median, the first program's time over each
// other's taken round by round, and the peak resident set of each.
//
// Usage: rounds [OPTION]... -- NAME [<INPUT] PROGRAM [ARGUMENT]... [-- NAME ...]...
//   --label TEXT    the tree's name in the report
//   --dirs N        directories in the tree, for the time a directory
//   --rounds N      rounds timed (default 21); --warmup N rounds run first and not timed (1)
//   --cwd DIR       where every program runs
//   --output FILE   every program's standard output, truncated before each run (default /dev/null);
//                   "|" is a pipe read to its end by a process of its own, as a pager reads
//   --reader-cpu N  the CPU that reader runs on (default: where rounds runs)
//   --tsv FILE      one line a program appended: label, name, µs a directory and its interval, the
//                   first program over this one and its interval, peak RSS in kB, rounds
// A program is started directly, no shell between; `<INPUT` gives its standard input.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

#include "monotonic_clock.h"

namespace {

struct Program {
  std::string name;
  std::string input = "/dev/null";
  std::vector<std::string> arguments;
  std::vector<double> seconds;  // one a timed round
  long peakKilobytes = 0;       // the largest of any run
};

struct Options {
  std::string label = "tree";
  double directories = 1;
  int rounds = 21;
  int warmup = 1;
  std::string workingDirectory;
  std::string output = "/dev/null";
  int readerCpu = -1;
  std::string tsv;
  std::vector<Program> programs;
};

// The file actions of one start, released however the start ends.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions; }

 private:
  posix_spawn_file_actions_t actions;
};

// The pipe that every program writes its standard output to with `--output "|"`, for the whole of
// the rounds: read by a child of its own that throws away what it reads, 64 KiB at a time, so that
// a writer meets a reader that keeps up, as a pager or `| cat` on another core would.
class PipeReader {
 public:
  PipeReader() = default;
  ~PipeReader() {
    if (writeEnd >= 0) close(writeEnd);
    if (reader > 0) waitpid(reader, nullptr, 0);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  bool Start(int cpu) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    reader = fork();
    if (reader == 0) {
      close(ends[1]);
      if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
      }
      static char buffer[65536];
      while (read(ends[0], buffer, sizeof buffer) > 0) {
      }
      _exit(0);
    }
    close(ends[0]);
    writeEnd = ends[1];
    return reader > 0;
  }
  int WriteEnd() const { return writeEnd; }

 private:
  pid_t reader = -1;
  int writeEnd = -1;
};

double Now() { return static_cast<double>(zorvo::NowNanoseconds()) * 1e-9; }

// Runs the program once, its output where the options say; the wall time from the start to the
// end of the wait, or a negative time when it could not start or did not exit with 0. The
// program's own start is part of its time, as it is of a user's.
double RunOnce(Program& program, const Options& options, const PipeReader& pipe) {
  FileActions actions;
  if (posix_spawn_file_actions_addopen(actions.Get(), 0, program.input.c_str(), O_RDONLY, 0) != 0 ||
      (pipe.WriteEnd() >= 0
           ? posix_spawn_file_actions_adddup2(actions.Get(), pipe.WriteEnd(), 1)
           : posix_spawn_file_actions_addopen(actions.Get(), 1, options.output.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0644)) != 0) {
    return -1;
  }
  std::vector<char*> arguments;
  for (std::string& argument : program.arguments) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  const double start = Now();
  pid_t child = 0;
  if (const int error =
          posix_spawnp(&child, arguments[0], actions.Get(), nullptr, arguments.data(), environ);
      error != 0) {
    std::fprintf(stderr, "rounds: cannot start %s: %s\n", arguments[0], std::strerror(error));
    return -1;
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  const double elapsed = Now() - start;
  program.peakKilobytes = std::max(program.peakKilobytes, usage.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "rounds: %s did not exit with 0 (status %d)\n", program.name.c_str(),
                 status);
    return -1;
  }
  return elapsed;
}

// P(X <= k) for X binomial with n trials of one half.
double BinomialHalfAtMost(int n, int k) {
  double sum = 0;
  for (int i = 0; i <= k; ++i) {
    sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) -
                    n * std::log(2.0));
  }
  return sum;
}

// The 95 % interval of the median of n values by order statistics: the j-th smallest to the j-th
// largest, for the largest j whose interval still holds the median with at least 95 %
// probability, whatever the distribution. Too few rounds (under 6) give only the range, whose
// coverage the report states.
struct Interval {
  std::size_t low = 0, high = 0;  // indices into the sorted values
  double coverage = 0;
};

Interval MedianInterval(int n) {
  int j = 1;
  while (j + 1 <= (n + 1) / 2 && BinomialHalfAtMost(n, j) <= 0.025) ++j;
  Interval interval;
  interval.low = static_cast<std::size_t>(j - 1);
  interval.high = static_cast<std::size_t>(n - j);
  interval.coverage = 1 - 2 * BinomialHalfAtMost(n, j - 1);
  return interval;
}

struct Summary {
  double median = 0, low = 0, high = 0;
};

Summary Summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const Interval interval = MedianInterval(static_cast<int>(n));
  Summary summary;
  summary.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  summary.low = values[interval.low];
  summary.high = values[interval.high];
  return summary;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return false;
    const char* const value = argv[++i];
    if (option == "--label")
      options->label = value;
    else if (option == "--dirs")
      options->directories = std::atof(value);
    else if (option == "--rounds")
      options->rounds = std::atoi(value);
    else if (option == "--warmup")
      options->warmup = std::atoi(value);
    else if (option == "--cwd")
      options->workingDirectory = value;
    else if (option == "--output")
      options->output = value;
    else if (option == "--reader-cpu")
      options->readerCpu = std::atoi(value);
    else if (option == "--tsv")
      options->tsv = value;
    else
      return false;
  }
  while (i < argc) {
    ++i;  // the "--"
    if (i >= argc) return false;
    Program program;
    program.name = argv[i++];
    if (i < argc && argv[i][0] == '<') program.input = argv[i++] + 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) program.arguments.push_back(argv[i]);
    if (program.arguments.empty()) return false;
    options->programs.push_back(std::move(program));
  }
  return !options->programs.empty() && options->rounds > 0 && options->directories > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs("usage: rounds [OPTION]... -- NAME [<INPUT] PROGRAM [ARGUMENT]... [-- ...]\n",
               stderr);
    return 2;
  }
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
    std::perror(options.workingDirectory.c_str());
    return 1;
  }
  PipeReader pipe;
  if (options.output == "|" && !pipe.Start(options.readerCpu)) {
    std::perror("rounds: the pipe's reader");
    return 1;
  }
  std::vector<Program>& programs = options.programs;
  const std::size_t count = programs.size();
  // Each round starts one program later than the last, so that none always follows the same one
  // or always runs first after the pause between rounds.
  for (int round = 0; round < options.warmup + options.rounds; ++round) {
    for (std::size_t k = 0; k < count; ++k) {
      Program& program = programs[(static_cast<std::size_t>(round) + k) % count];
      const double seconds = RunOnce(program, options, pipe);
      if (seconds < 0) return 1;
      if (round >= options.warmup) program.seconds.push_back(seconds);
    }
  }

  const Interval interval = MedianInterval(options.rounds);
  std::printf(
      "%s: %.0f directories, %d rounds; medians, in brackets the %.1f %% interval of the "
      "median by order statistics\n",
      options.label.c_str(), options.directories, options.rounds, interval.coverage * 100);
  std::printf("  %-10s %26s %26s %10s\n", "program", "µs a directory",
              (programs[0].name + " ÷ it").c_str(), "peak RSS");
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> tsv(
      options.tsv.empty() ? nullptr : std::fopen(options.tsv.c_str(), "a"), std::fclose);
  for (const Program& program : programs) {
    std::vector<double> perDirectory, ratios;
    for (std::size_t r = 0; r < program.seconds.size(); ++r) {
      perDirectory.push_back(program.seconds[r] * 1e6 / options.directories);
      ratios.push_back(programs[0].seconds[r] / program.seconds[r]);
    }
    const Summary time = Summarize(perDirectory);
    const Summary ratio = Summarize(ratios);
    char timeText[64], ratioText[64];
    std::snprintf(timeText, sizeof timeText, "%.2f (%.2f–%.2f)", time.median, time.low, time.high);
    std::snprintf(ratioText, sizeof ratioText, "%.3f (%.3f–%.3f)", ratio.median, ratio.low,
                  ratio.high);
    // The en dash is three bytes that print as one column.
    std::printf("  %-10s %26s %26s %7.1f MB\n", program.name.c_str(), timeText, ratioText,
                static_cast<double>(program.peakKilobytes) / 1024);
    if (tsv != nullptr) {
      std::fprintf(tsv.get(), "%s\t%s\t%.3f\t%.3f\t%.3f\t%.4f\t%.4f\t%.4f\t%ld\t%d\n",
                   options.label.c_str(), program.name.c_str(), time.median, time.low, time.high,
                   ratio.median, ratio.low, ratio.high, program.peakKilobytes, options.rounds);
    }
  }
  return 0;
}
