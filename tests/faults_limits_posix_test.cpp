// The built program at the system's limits: the path limit, the limit on a command line and its
// environment, and no process to be had.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "faults_posix.h"

extern char** environ;

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, VisitsEveryPathUpToTheLimitExactly) {
  // A chain of long names, then one sized from this tree's root so that its path has exactly
  // PATH_MAX - 1 bytes, beside one of PATH_MAX bytes; below the first, one more name.
  const std::string name(200, 'n');
  std::vector<std::string> fitting = ChainUpToTheLimit(tree, ".", name, 10);
  const std::string parent = fitting.back();
  const std::size_t room = PATH_MAX - 1 - tree.Path(parent).size() - 1;
  const std::string last(room, 'e');
  const std::string over(room + 1, 'o');
  ASSERT_EQ(tree.Path(parent + "/" + last).size(), std::size_t{PATH_MAX - 1});
  std::vector<std::string> chain;
  for (std::size_t i = 1; i < fitting.size(); ++i) chain.push_back(name);
  chain.push_back(last);
  MakeChain(tree.Path("."), chain, {over}, {"c"});
  fitting.push_back(parent + "/" + last);
  const ProcessResult result = RunZorvo(tree, {"true"});
  EXPECT_EQ(result.out, Visits(tree, fitting));
  EXPECT_EQ(result.err, "zorvo: cannot resolve " + over + " in " + tree.Path(parent) +
                            ": File name too long\nzorvo: cannot resolve c in " +
                            tree.Path(fitting.back()) + ": File name too long\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, StopsAtThePathLimitWithoutCuttingAPath) {
  // A command that makes a directory wherever it runs ends at the limit: every path that fits is
  // visited, the first that does not is reported once.
  const std::string name(200, 'n');
  const std::vector<std::string> fitting = ChainUpToTheLimit(tree, ".", name);
  const ProcessResult result = RunZorvo(tree, {Sh("mkdir {}", {name})});
  EXPECT_EQ(result.out, Visits(tree, fitting));
  EXPECT_EQ(result.err, "zorvo: cannot resolve " + name + " in " + tree.Path(fitting.back()) +
                            ": File name too long\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, SaysWhyAStartBelowThePathLimitCannotBeUsed) {
  const std::string name(200, 'n');
  MakeChain(tree.Path("."), std::vector<std::string>(PATH_MAX / 200 + 1, name));
  // The shell gets there one name at a time.
  std::string script;
  for (std::size_t i = 0; i < PATH_MAX / 200 + 1; ++i) script += Sh("cd -P {} && ", {name});
  ProcessOptions options;
  options.directory = tree.Root();
  const ProcessResult result =
      RunProcess({"/bin/sh", "-c", script + "exec \"$0\" true", ZorvoPath()}, options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "zorvo: cannot determine the current directory: File name too long\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, SaysOnceThatACommandLineIsTooLongToStartAnywhere) {
  tree.Directories({"a", "b"});
  // Two words that Zorvo takes, joined into one longer than the system takes as one argument.
  const std::string word(100000, 'x');
  const ProcessResult result = RunZorvo(tree, {": " + word, word});
  // Known before any start: nothing is announced.
  EXPECT_EQ(result.out, "");
  const std::string limit = "this system takes at most " +
                            std::to_string(32 * sysconf(_SC_PAGESIZE) - 1) + " in one argument";
  EXPECT_EQ(result.err, "zorvo: cannot run the command in " + tree.Path(".") +
                            ": /bin/sh: Argument list too long (the command line has 200003 "
                            "bytes; " +
                            limit +
                            "); no directory below can start it either, so the walk "
                            "ends here\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, SaysWhereACommandLineBecomesTooLongBelowTheStart) {
  // An environment that leaves the start's shell a little room under the limit: a deeper
  // directory's longer PWD takes its own past it, while the walk goes on.
  const std::vector<std::string> chain = ChainUpToTheLimit(tree, ".", std::string(200, 'n'));
  tree.Directories({chain.back()});
  const std::string command = LogCommand(tree);
  // Linux passes a quarter of the stack limit to a new program: its file name, arguments and
  // environment, each with its terminator, and a pointer for each argument and setting.
  const long stack = 8L << 20;
  const long long limit = stack / 4;
  long long others = 0;  // what the test's own environment adds, PWD aside
  long long count = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PWD=", 4) == 0) continue;
    others += static_cast<long long>(std::strlen(*entry)) + 1;
    ++count;
  }
  const auto environmentAt = [&](const std::string& relative, long long padding) {
    return others + padding + static_cast<long long>(sizeof "PWD=" + tree.Path(relative).size());
  };
  const long long shell = sizeof "/bin/sh" + sizeof "sh" + sizeof "-c" + sizeof "--" +
                          static_cast<long long>(command.size()) + 1;
  ProcessOptions options;
  options.stackLimit = stack;
  long long padding = 0;
  for (int i = 0;; ++i) {
    const std::string setting = "ZORVO_PAD_" + std::to_string(i) + "=";
    const long long settings = count + 1 + static_cast<long long>(options.environment.size()) + 1;
    // 2 KB to spare at the start: each level below adds 201 bytes to PWD.
    const long long room = limit - 2048 - shell - environmentAt(".", padding) - (4 + settings) * 8 -
                           static_cast<long long>(setting.size()) - 1;
    if (room <= 0) break;
    options.environment.push_back(setting + std::string(std::min(room, 100000LL), 'p'));
    padding += static_cast<long long>(options.environment.back().size()) + 1;
  }
  const ProcessResult result = RunZorvo(tree, {command}, options);
  EXPECT_EQ(result.out, Visits(tree, chain));
  // The directories that fit come first, and run; those past the limit are each reported.
  const std::vector<std::string> ran = Lines(ReadFile(tree.Path("log")));
  ASSERT_GE(ran.size(), 2u) << result.err;
  ASSERT_LT(ran.size(), chain.size());
  std::string expected;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i < ran.size()) {
      EXPECT_EQ(ran[i], tree.Path(chain[i]) + "\n");
      continue;
    }
    expected += "zorvo: cannot run the command in " + tree.Path(chain[i]) +
                ": /bin/sh: Argument list too long (the command line has " +
                std::to_string(command.size()) + " bytes and the environment " +
                std::to_string(environmentAt(chain[i], padding)) +
                " bytes; this system takes at most " + std::to_string(limit) +
                " for the arguments and the environment together)\n";
  }
  expected += "zorvo: the command failed in " + std::to_string(chain.size() - ran.size()) + " of " +
              std::to_string(chain.size()) + " directories\n";
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, NamesWhatFailsWhenNoProcessCanBeMade) {
  if (geteuid() != 0) GTEST_SKIP() << "a process limit that binds needs another user: run as root";
  tree.Directories({"a"});
  // A user of its own: the limit counts every process of the user on the machine.
  const TempTree programCopy;
  const std::vector<std::string> asUser = ZorvoAsOwnerOf(tree, programCopy);
  std::vector<std::string> arguments = {"/usr/bin/prlimit", "--nproc=1"};
  arguments.insert(arguments.end(), asUser.begin(), asUser.end());
  arguments.push_back("true");
  ProcessOptions options;
  options.directory = tree.Root();
  // The sanitizers' leak check at exit needs a process of its own.
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  const ProcessResult result = RunProcess(arguments, options);
  EXPECT_EQ(result.out, Visits(tree, {".", "a"}));
  const auto cannot = [&](const std::string& directory) {
    return "zorvo: cannot run the command in " + tree.Path(directory) +
           ": cannot start a process: Resource temporarily unavailable\n";
  };
  EXPECT_EQ(ZorvoLines(result.err),
            cannot(".") + cannot("a") + "zorvo: the command failed in 2 of 2 directories\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, NamesWhatFailsWhenTheSystemHasNoMemoryForAProcess) {
  if (const auto missing = MissingRootOrUnshare("a process namespace")) GTEST_SKIP() << *missing;
  tree.Directories({"a"});
  // Zorvo's first command becomes the first process of a process namespace of its own; once it
  // has ended, the namespace makes no new process, and the system says it has no memory for one.
  ProcessOptions options;
  options.directory = tree.Root();
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak check needs a process
  const ProcessResult result =
      RunProcess({"/usr/bin/unshare", "--pid", ZorvoPath(), "true"}, options);
  if (result.err.rfind("unshare: ", 0) == 0) GTEST_SKIP() << "no process namespace: " << result.err;
  EXPECT_EQ(result.out, Visits(tree, {".", "a"}));
  EXPECT_EQ(ZorvoLines(result.err), "zorvo: cannot run the command in " + tree.Path("a") +
                                        ": cannot start a process: Cannot allocate memory\n"
                                        "zorvo: the command failed in 1 of 2 directories\n");
  EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
}  // namespace zorvo::testing
