// The built program where things go wrong: directory loops, interrupts, failing or closed
// standard handles, directories it may not read or that vanish, paths past the limit, odd names.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_posix.h"
#include "string_list.h"

namespace zorvo::testing {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A command that notes each directory it runs in, in the file "log" at the tree's root.
std::string LogCommand(const TempTree& tree) {
  return "echo \"$PWD\" >> '" + tree.Path("log") + "'";
}

TEST_F(EndToEndTest, NeverEntersADirectoryLoop) {
  tree.Directories({"a/b/c", "x", "y"});
  tree.Link("a/up", "..");
  tree.Link("a/here", ".");
  tree.Link("a/b/c/top", tree.Path("."));
  std::filesystem::create_symlink("loop", tree.Root() / "loop");  // a link to itself
  tree.Link("x/to_y", "../y");
  tree.Link("y/to_x", "../x");
  tree.Link("y/other", "../a/b");  // leads elsewhere: followed
  const ProcessResult result = RunZorvo(tree, {"true"});
  EXPECT_EQ(result.out, Visits(tree, {".", "a", "a/b", "a/b/c", "x", "x/to_y", "x/to_y/other",
                                      "x/to_y/other/c", "y", "y/other", "y/other/c", "y/to_x"}));
  const auto loop = [&](const std::string& link, const std::string& ancestor) {
    return "zorvo: skipped " + tree.Path(link) + ": it leads back to " + tree.Path(ancestor) +
           " (a directory loop)";
  };
  EXPECT_EQ(Sorted(Lines(result.err)),
            Sorted({loop("a/up", "."), loop("a/here", "a"), loop("a/b/c/top", "."),
                    loop("x/to_y/to_x", "x"), loop("x/to_y/other/c/top", "."),
                    loop("y/other/c/top", "."), loop("y/to_x/to_y", "y")}));
  EXPECT_EQ(result.exitCode, 1);
}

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
       "trap 'kill $! 2>/dev/null; sleep 0.3; echo finished >> \"" + log + "\"; exit 0' INT;",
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
    const std::string command = LogCommand(tree) + "; case \"$PWD\" in */b) " + c.setUp + " : > '" +
                                mark + "'; " + c.wait + ";; esac";
    const ProcessResult result = RunZorvo(tree, {command}, options);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "b"}));
    EXPECT_EQ(ReadFile(log),
              tree.Path(".") + "\n" + tree.Path("a") + "\n" + tree.Path("b") + "\n" + c.lastWords);
  }
}

TEST_F(EndToEndTest, GoesOnWhenStandardOutputFails) {
  tree.Directories({"a", "b"});
  ProcessOptions options;
  options.stdoutPath = "/dev/full";
  const ProcessResult result = RunZorvo(tree, {LogCommand(tree)}, options);
  EXPECT_EQ(ReadFile(tree.Path("log")),
            tree.Path(".") + "\n" + tree.Path("a") + "\n" + tree.Path("b") + "\n");
  EXPECT_EQ(result.err, "zorvo: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, KeepsClosedStandardHandlesAwayFromTheCommands) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
  tree.Directories({"a"});
  // The shell itself shows what it inherited: a redirection would change its own descriptors.
  ProcessOptions options;
  options.closeStdin = true;
  options.closeStdout = true;
  const ProcessResult result = RunZorvo(
      tree,
      {"fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"$fds\" >> '" + tree.Path("log") + "'"},
      options);
  EXPECT_EQ(ReadFile(tree.Path("log")), "/dev/null\n/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(result.err, "zorvo: cannot write to standard output: Bad file descriptor\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, ReportsDirectoriesItMayNotReadOrEnter) {
  tree.Directories({"closed/inside", "locked/inside", "open"});
  std::vector<std::string> arguments = {ZorvoPath()};
  const TempTree programCopy;
  if (geteuid() == 0) {
    // Permissions do not bite root: the walk runs as nobody, on a tree nobody owns, with a copy
    // of the program where nobody may run it (the build tree may lie below a private directory).
    RunProcess({"/bin/chown", "-R", "nobody:nogroup", tree.Path(".")}, {});
    const std::filesystem::path copy = programCopy.Root() / "zorvo";
    std::filesystem::copy_file(ZorvoPath(), copy);
    for (const std::filesystem::path& path : {programCopy.Root(), copy}) {
      std::filesystem::permissions(
          path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    }
    arguments = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                 copy.string()};
  }
  std::filesystem::permissions(tree.Path("closed"), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
  std::filesystem::permissions(tree.Path("locked"), std::filesystem::perms::owner_exec |
                                                        std::filesystem::perms::owner_write);
  arguments.push_back(LogCommand(tree));
  ProcessOptions options;
  options.directory = tree.Root();
  const ProcessResult result = RunProcess(arguments, options);
  EXPECT_EQ(result.out, Visits(tree, {".", "locked", "open"}));
  EXPECT_EQ(ReadFile(tree.Path("log")),
            tree.Path(".") + "\n" + tree.Path("locked") + "\n" + tree.Path("open") + "\n");
  EXPECT_EQ(result.err, "zorvo: cannot enter " + tree.Path("closed") +
                            ": Permission denied\nzorvo: cannot list " + tree.Path("locked") +
                            ": Permission denied\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, ReportsDirectoriesThatVanishBeforeTheirTurn) {
  for (const char* change : {"rm -r ../b", "mv ../b ../bb"}) {
    SCOPED_TRACE(change);
    RemoveTree(tree.Path("b"));
    RemoveTree(tree.Path("bb"));
    tree.Directories({"a", "b/x", "c"});
    const ProcessResult result =
        RunZorvo(tree, {std::string("case \"$PWD\" in */a) ") + change + ";; esac"});
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "c"}));
    EXPECT_EQ(result.err,
              "zorvo: cannot enter " + tree.Path("b") + ": No such file or directory\n");
    EXPECT_EQ(result.exitCode, 1);
  }
}

TEST_F(EndToEndTest, StopsAtThePathLimitWithoutCuttingAPath) {
  const std::string name(200, 'n');
  // Every path that fits is visited; the first that does not is reported, once.
  std::vector<std::string> fitting = {"."};
  while (tree.Path(fitting.back()).size() + 1 + name.size() <= PATH_MAX - 1) {
    fitting.push_back(fitting.back() == "." ? name : fitting.back() + "/" + name);
  }
  const std::string tooLong = "zorvo: cannot resolve " + name + " in " + tree.Path(fitting.back()) +
                              ": File name too long\n";
  {
    // Made below the limit with directory descriptors, since no path reaches that deep.
    int directory = open(tree.Path(".").c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t level = 0; level < fitting.size() + 2; ++level) {
      ASSERT_EQ(mkdirat(directory, name.c_str(), 0755), 0);
      const int below = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY);
      close(directory);
      directory = below;
    }
    close(directory);
    const ProcessResult result = RunZorvo(tree, {"true"});
    EXPECT_EQ(result.out, Visits(tree, fitting));
    EXPECT_EQ(result.err, tooLong);
    EXPECT_EQ(result.exitCode, 1);
  }
  RemoveTree(tree.Path(name));
  {
    // A command that makes a directory wherever it runs ends at the same place.
    const ProcessResult result = RunZorvo(tree, {"mkdir " + name});
    EXPECT_EQ(result.out, Visits(tree, fitting));
    EXPECT_EQ(result.err, tooLong);
    EXPECT_EQ(result.exitCode, 1);
  }
}

TEST_F(EndToEndTest, AnnouncesOddNamesByteForByte) {
  const std::vector<std::string> names = {
      " lead", "quo'te",    "dq\"x", "$HOME",        "semi;colon",  "amp&",
      "star*", "new\nline", "-dash", "\x80\xff\xc3", "back\\slash", std::string(255, 'L'),
  };
  std::vector<std::string> paths = {tree.Path(".")};
  for (const std::string& name : names) {
    std::filesystem::create_directory(tree.Root() / name);
    paths.push_back(tree.Path(name));
  }
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return ComparePosixPaths(a.c_str(), b.c_str()) < 0;
  });
  std::string expected;
  for (const std::string& path : paths) expected += ">> Zorvo >> " + path + "\n" + path + "\n";
  // The command sees each directory as its current directory only: no name reaches the shell.
  const ProcessResult result = RunZorvo(tree, {"pwd"});
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(EndToEndTest, HandsTheCommandLineToTheShellUntouched) {
  tree.Directories({"a"});
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string output;  // after each announcement
  };
  const Case cases[] = {
      {"metacharacters", {"echo \"a  b\" | tr a x; echo $((1+2)) > f && cat f; rm f"}, "x  b\n3\n"},
      {"an empty command line", {""}, ""},
      {"100 KB", {": " + std::string(100000, 'x') + "; echo ok"}, "ok\n"},
      {"words joined by single spaces", {"printf", "[%s]", "a", "", "b"}, "[a][b]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = RunZorvo(tree, c.words);
    EXPECT_EQ(result.out, Visits(tree, {".", "a"}, c.output));
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
}  // namespace zorvo::testing
