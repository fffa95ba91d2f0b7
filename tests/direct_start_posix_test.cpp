// The built program's start of a command line that needs no shell: whatever it runs, and however
// that ends, everything is as it is through /bin/sh -c; and a line that no directory can start is
// refused before anything runs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_posix.h"

namespace zorvo::testing {
namespace {

// The probe is built beside this suite.
std::string ProbePath() {
  const std::filesystem::path probe =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "start_probe";
  return std::filesystem::exists(probe) ? probe.string() : "";
}

// Every line of `out` that says who started the probe, taken out of it.
std::vector<std::string> TakeStarters(std::string* out) {
  std::vector<std::string> starters;
  std::string rest;
  for (std::size_t begin = 0; begin < out->size();) {
    std::size_t end = out->find('\n', begin);
    end = end == std::string::npos ? out->size() : end + 1;
    const std::string line = out->substr(begin, end - begin);
    if (line.rfind("started by: ", 0) == 0) {
      starters.push_back(line.substr(12, line.size() - 13));
    } else {
      rest += line;
    }
    begin = end;
  }
  *out = rest;
  return starters;
}

class DirectStartTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (ProbePath().empty()) GTEST_FAIL() << "no start_probe beside this suite";
  }

  void Program(const std::filesystem::path& path, bool executable = true) const {
    std::filesystem::copy_file(ProbePath(), path);
    if (!executable) std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  }
  static void Text(const std::filesystem::path& path, const std::string& text,
                   std::filesystem::perms permissions) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, permissions);
  }

  TempTree tools;  // the programs along PATH, outside the walked tree
};

TEST_F(DirectStartTest, RunsWhatTheShellRunsAndEndsAsItEnds) {
  const std::filesystem::path first = tools.Root() / "first", second = tools.Root() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  Program(second / "probe");
  // Found in a later entry: the earlier one's file of that name cannot be executed.
  Program(first / "later", false);
  Program(second / "later");
  Text(first / "unexecutable", "exit 3\n", std::filesystem::perms::owner_read);
  Text(first / "script", "echo a script: \"$0\" \"$@\"\n", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(first / "folder");
  // Programs that the shell's built-ins and reserved words hide, and names that are plain to it.
  const std::vector<std::string> shellWords = {
      ":",     "[",    "alias", "bg",     "break",  "cd",    "chdir",    "command", "continue",
      "echo",  "eval", "exec",  "exit",   "export", "false", "fg",       "getopts", "hash",
      "jobs",  "kill", "local", "printf", "pwd",    "read",  "readonly", "return",  "set",
      "shift", "test", "times", "trap",   "true",   "type",  "ulimit",   "umask",   "unalias",
      "unset", "wait", "!",     "{",      "}",      "case",  "do",       "done",    "elif",
      "else",  "esac", "fi",    "for",    "if",     "in",    "then",     "until",   "while"};
  for (const std::string& name : shellWords) Program(first / name);
  for (const char* const name : {"a:b", "%x", "-x", "+x", "@x", ",x", "x=y", "=x"}) {
    Program(first / name);
  }
  tree.Directories({"a", "b"});
  Program(tree.Root() / "a" / "tool");
  tree.File("f1");

  struct Case {
    std::string line;
    bool direct;  // started without the shell
  };
  std::vector<Case> cases = {
      {"probe one two,three a=b", true},
      {"later", true},
      {(second / "probe").string() + " exit 0", true},
      {"probe exit 1", true},
      {"probe exit 255", true},
      {"probe signal " + std::to_string(SIGTERM), true},
      {"probe signal " + std::to_string(SIGUSR1), true},
      {"probe signal " + std::to_string(SIGINT), true},
      {"probe signal " + std::to_string(SIGPIPE), true},
      {"nosuch program", false},
      {"unexecutable", false},
      {"script one", false},
      {"folder", false},
      {"./a", false},
      {"./tool x", false},  // in a alone: there it starts without the shell
      {"a:b", true},
      {"%x 1", true},
      {"-x", true},
      {"+x", true},
      {"@x", true},
      {",x", true},
      {"A=b probe", false},
      {"x=y", false},
      {"=x", false},
      {"probe 'a b'", false},
      {"probe \"a b\"", false},
      {"probe $HOME", false},
      {"probe `echo a`", false},
      {"probe a\\ b", false},
      {"probe f*", false},
      {"probe f?", false},
      {"probe [f]1", false},
      {"probe ~", false},
      {"probe #x", false},
      {"probe >out", false},
      {"probe <f1", false},
      {"probe a;probe b", false},
      {"probe a&&probe b", false},
      {"probe a|probe b", false},
      {"(probe a)", false},
      {"probe\ta", false},
      {"probe\na", false},
      {"probe  a", false},
      {" probe", false},
      {"probe ", false},
      {"", false},
      {"probe \xc3\xa9", false},
  };
  for (const std::string& name : shellWords) cases.push_back({name, false});
  const std::vector<std::string> reserved = {"!",    "{",    "}",     "case", "do",  "done",
                                             "elif", "else", "esac",  "fi",   "for", "if",
                                             "in",   "then", "until", "while"};
  ProcessOptions options;
  options.environment = {"PATH=" + first.string() + ":" + second.string() + ":/usr/bin:/bin",
                         "IFS=x",
                         "OPTIND=4",
                         "LINENO=7",
                         "1NOT_A_NAME=1",
                         "a-b=2"};
  options.ignoredSignals = {SIGHUP, SIGUSR2};
  options.closeStdin = true;
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.line + "]");
    // The same line as the shell takes it: a line end after it means nothing more to the shell.
    ProcessResult direct = RunZorvo(tree, {c.line}, options);
    // Where a line end would change the shell's own message (input that ends too early, a second
    // line), the line as it is: the shell alone runs it either way.
    const bool lineEndNeutral =
        c.line.find('\n') == std::string::npos &&
        std::find(reserved.begin(), reserved.end(), c.line) == reserved.end();
    ProcessResult shell = RunZorvo(tree, {c.line + (lineEndNeutral ? "\n" : "")}, options);
    const std::vector<std::string> directStarters = TakeStarters(&direct.out);
    const std::vector<std::string> shellStarters = TakeStarters(&shell.out);
    // What the shell prints of its own variables or times differs from run to run.
    if (c.line != "set" && c.line != "times") {
      EXPECT_EQ(direct.out, shell.out);
    }
    EXPECT_EQ(direct.err, shell.err);
    EXPECT_EQ(direct.exitCode, shell.exitCode);
    EXPECT_EQ(direct.signal, shell.signal);
    EXPECT_EQ(directStarters.size(), shellStarters.size());
    for (const std::string& starter : shellStarters) EXPECT_EQ(starter, "the shell");
    // Where the shell runs a built-in or no program, no program is started without it either.
    if (c.line == "./tool x") {
      EXPECT_EQ(directStarters, std::vector<std::string>{"zorvo"});
    } else {
      for (const std::string& starter : directStarters) {
        EXPECT_EQ(starter, c.direct ? "zorvo" : "the shell");
      }
      if (c.direct) {
        EXPECT_EQ(directStarters.size(), 3u);
      }
    }
  }
}

TEST_F(DirectStartTest, SaysNothingMoreThanTheShellOfACommandEndedByCtrlBackslash) {
  // The terminal's quit reaches the whole group: the shell, the command and Zorvo alike.
  for (const std::string line : {"/bin/sleep 5", "/bin/sleep 5\n"}) {
    SCOPED_TRACE(line);
    ProcessOptions options;
    options.ownProcessGroup = true;
    options.meanwhile = [](int pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(-pid, SIGQUIT);
    };
    const ProcessResult result = RunZorvo(tree, {line}, options);
    EXPECT_EQ(result.out, Visits(tree, {"."}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.signal, SIGQUIT);
  }
}

TEST_F(DirectStartTest, RefusesALineNoDirectoryCanStartBeforeAnythingRuns) {
  tree.Directories({"a"});
  // Two arguments that fit alone, joined into one that the shell would take past the limit.
  const std::string half(70000, 'x');
  for (const char* const program : {"true", "nosuch"}) {
    SCOPED_TRACE(program);
    const ProcessResult result = RunZorvo(tree, {program, half, half});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zorvo: cannot run the command in " + tree.Path(".") +
                              ": /bin/sh: Argument list too long (the command line has " +
                              std::to_string(std::strlen(program) + 140002) +
                              " bytes; this system takes at most " +
                              std::to_string(32 * sysconf(_SC_PAGESIZE) - 1) +
                              " in one argument); no directory below can start it either, so the "
                              "walk ends here\n");
    EXPECT_EQ(result.exitCode, 1);
  }
  // A program started without the shell takes each word as an argument of its own: it runs.
  const ProcessResult started = RunZorvo(tree, {"/usr/bin/printf", "%.3s", half, half});
  EXPECT_EQ(started.out, Visits(tree, {".", "a"}, "xxxxxx"));
  EXPECT_EQ(started.err, "");
  EXPECT_EQ(started.exitCode, 0);
}

}  // namespace
}  // namespace zorvo::testing
