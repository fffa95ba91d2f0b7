// The built program and signals: interrupts that end the walk, or a wait for a stream, and the
// signal settings the commands start with.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "faults_posix.h"

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, AnInterruptEndsTheWalkOnceTheCommandHasEnded) {
  tree.Directories({"a", "b", "c"});
  const std::string mark = tree.Path("mark");
  const std::string log = tree.Path("log");
  struct Case {
    int signal;
    std::string setUp;      // what the command at b does before it marks that it is ready
    std::string wait;       // how it then waits for the signal
    std::string lastWords;  // what it logs before it ends
  };
  const Case cases[] = {
      {SIGINT, "", "sleep 10", ""},
      {SIGQUIT, "", "sleep 10", ""},
      // A command that outlives the signal: Zorvo waits for it before it ends.
      {SIGINT,
       "trap " + Quoted(Sh("kill $! 2>/dev/null; sleep 0.3; echo finished >> {}; exit 0", {log})) +
           " INT;",
       "sleep 10 & wait", "finished\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + ": " + c.setUp + c.wait);
    std::filesystem::remove(mark);
    std::filesystem::remove(log);
    ProcessOptions options;
    options.ownProcessGroup = true;
    options.meanwhile = [&](int pid) {
      // As a terminal does: the signal goes to the whole group, the command's shell included.
      for (int i = 0; i < 2000 && !std::filesystem::exists(mark); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(-pid, c.signal);
    };
    // The run in a fails, so that a summary line would show if one were written.
    const std::string command = LogCommand(tree) + "; case \"$PWD\" in */a) exit 3;; */b) " +
                                c.setUp + Sh(" : > {}; ", {mark}) + c.wait + ";; esac";
    const ProcessResult result = RunZorvo(tree, {command}, options);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "b"}));
    EXPECT_EQ(result.err, "");  // after an interrupt nothing more is said
    EXPECT_EQ(ReadFile(log),
              tree.Path(".") + "\n" + tree.Path("a") + "\n" + tree.Path("b") + "\n" + c.lastWords);
  }
}

TEST_F(EndToEndTest, StopsAtTheFirstFailureWhenTheCommandSaysSo) {
  tree.Directories({"a", "b", "c"});
  // The README's recipe: a failing command ends the walk as Ctrl-C does.
  const ProcessResult result = RunZorvo(
      tree, {InTree(tree, LogCommand(tree) + "; [ \"${PWD##*/}\" != b ] || kill -INT $PPID")});
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(result.out, Visits(tree, {".", "a", "b"}));
  EXPECT_EQ(result.err, "");
}

// What the command's shell ignores, of the signals Zorvo handles, from /proc.
std::string IgnoredSignalsCommand(const TempTree& tree) {
  std::string report = "ign=0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); echo";
  for (const auto& [name, signal] : std::vector<std::pair<std::string, int>>{
           {"int", SIGINT}, {"quit", SIGQUIT}, {"chld", SIGCHLD}, {"xfsz", SIGXFSZ}}) {
    report += " " + name + "=$(( ign >> " + std::to_string(signal - 1) + " & 1 ))";
  }
  return report + Sh(" >> {}", {tree.Path("log")});
}

TEST_F(EndToEndTest, KeepsTheSignalsTheCallerSetAndStartsCommandsWithTheirDefaults) {
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "no /proc/self/status here";
  tree.Directories({"a", "b", "c"});
  struct Case {
    const char* name;
    std::vector<int> ignored;
    std::string ignoredByCommands;  // as IgnoredSignalsCommand shows it
  };
  const Case cases[] = {
      {"nothing ignored", {}, "int=0 quit=0 chld=0 xfsz=0"},
      // An interrupt that the caller ignores stays ignored: the command at b sends one to Zorvo.
      {"interrupts ignored", {SIGINT, SIGQUIT}, "int=1 quit=1 chld=0 xfsz=0"},
      // Otherwise the kernel would reap the commands itself, and no run could be awaited.
      {"SIGCHLD ignored", {SIGCHLD}, "int=0 quit=0 chld=0 xfsz=0"},
      {"SIGXFSZ ignored", {SIGXFSZ}, "int=0 quit=0 chld=0 xfsz=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tree.Path("log"));
    ProcessOptions options;
    options.ignoredSignals = c.ignored;
    const std::string interrupt =
        c.ignored.empty() || c.ignored[0] != SIGINT
            ? ""
            : "; case \"$PWD\" in */b) kill -INT $PPID; kill -QUIT $PPID;; esac";
    const ProcessResult result = RunZorvo(tree, {IgnoredSignalsCommand(tree) + interrupt}, options);
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "b", "c"}));
    std::string expected;
    for (int run = 0; run < 4; ++run) expected += c.ignoredByCommands + "\n";
    EXPECT_EQ(ReadFile(tree.Path("log")), expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
  }
}

// Whether the process `pid` ends within two seconds; it is left for its parent to reap.
bool EndsWithinTwoSeconds(int pid) {
  for (int i = 0; i < 200; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(EndToEndTest, AnInterruptEndsAWaitForStandardOutput) {
  tree.Directories({"a"});
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "a blocking pipe" : "a non-blocking pipe, waited for");
    std::filesystem::remove(tree.Path("log"));
    FullPipe pipe;
    ASSERT_GT(pipe.filled, 0u);
    if (blocking) {
      ASSERT_EQ(fcntl(pipe.writer.get(), F_SETFL, 0), 0);
    }
    ProcessOptions options;
    options.stdoutDescriptor = pipe.writer.get();
    bool endedInTime = false;
    options.meanwhile = [&](int pid) {
      pipe.writer = HeldDescriptor();
      // Zorvo waits for the pipe with its first announcement when the interrupt comes; nobody
      // reads it until Zorvo has ended, or two seconds have gone by.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(pid, SIGINT);
      endedInTime = EndsWithinTwoSeconds(pid);
      std::string received;
      ReadSlowly(pipe.reader.get(), std::chrono::milliseconds(0), &received);
    };
    const ProcessResult result = RunZorvo(tree, {LogCommand(tree)}, options);
    EXPECT_TRUE(endedInTime);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_FALSE(std::filesystem::exists(tree.Path("log")));  // and nothing was started
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(EndToEndTest, AnInterruptEndsAWaitForTheLastDiagnostic) {
  struct Case {
    const char* name;
    bool blocking;
    bool lastCannotBeListed;  // the last line is a `cannot list`; otherwise the summary
  };
  const Case cases[] = {
      {"the summary, a blocking pipe", true, false},
      {"the summary, a non-blocking pipe, waited for", false, false},
      {"the last cannot list, a blocking pipe", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(tree.Root());
    std::filesystem::create_directory(tree.Root());
    tree.Directories({"a", "z"});
    std::vector<std::string> arguments = {ZorvoPath()};
    const TempTree programCopy;
    if (c.lastCannotBeListed) {
      arguments = ZorvoAsOwnerOf(tree, programCopy);
      std::filesystem::permissions(
          tree.Path("z"), std::filesystem::perms::owner_exec | std::filesystem::perms::owner_write);
    }
    const std::string log = tree.Path("log");
    arguments.push_back(LogCommand(tree) + (c.lastCannotBeListed ? "" : "; false"));
    FullPipe pipe;
    ASSERT_GT(pipe.filled, 0u);
    if (c.blocking) {
      ASSERT_EQ(fcntl(pipe.writer.get(), F_SETFL, 0), 0);
    }
    ProcessOptions options;
    options.directory = tree.Root();
    options.stderrDescriptor = pipe.writer.get();
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak check needs a process
    bool endedInTime = false;
    options.meanwhile = [&](int pid) {
      pipe.writer = HeldDescriptor();
      // Every command has run: Zorvo is at its last line, which the full pipe holds up.
      for (int i = 0; i < 2000 && Lines(ReadFile(log)).size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(pid, SIGINT);
      endedInTime = EndsWithinTwoSeconds(pid);
      std::string received;
      ReadSlowly(pipe.reader.get(), std::chrono::milliseconds(0), &received);
    };
    const ProcessResult result = RunProcess(arguments, options);
    EXPECT_TRUE(endedInTime);
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "z"}));
    EXPECT_EQ(ReadFile(log), tree.Path(".") + "\n" + tree.Path("a") + "\n" + tree.Path("z") + "\n");
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.exitCode, -1);
  }
}

}  // namespace
}  // namespace zorvo::testing
