// The built program and descriptors: closed standard ones, more directories than it may hold open
// at once, and nothing handed to the commands but what it was given.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "faults_posix.h"

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, KeepsClosedStandardHandlesAwayFromTheCommands) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
  tree.Directories({"a"});
  // Each command notes where its shell's descriptors 0 to 2 lead, and Zorvo's 2, each with its
  // access mode (the last octal digit of its flags: 0 read, 1 write). The shell looks at itself
  // from a subshell: a redirection would change its own descriptors.
  const std::string command =
      "at() { echo \"$(readlink /proc/$1/fd/$2)\" "
      "\"$(sed -n 's/^flags:.*\\(.\\)$/\\1/p' /proc/$1/fdinfo/$2)\"; }; "
      "fds=$({ at $$ 0; at $$ 1; at $$ 2; at $PPID 2; } 2>&1); " +
      Sh("echo $fds >> {}", {tree.Path("log")});
  const std::string capture =
      (std::filesystem::temp_directory_path() / ("zorvo-capture-" + std::to_string(getpid())))
          .string() +
      ".err";
  for (const bool closeStderr : {false, true}) {
    SCOPED_TRACE(closeStderr ? "all three closed" : "input and output closed");
    std::filesystem::remove(tree.Path("log"));
    ProcessOptions options;
    options.closeStdin = true;
    options.closeStdout = true;
    options.closeStderr = closeStderr;
    const ProcessResult result = RunZorvo(tree, {command}, options);
    // Closed, each is held open on /dev/null the way it is used, for the commands and for what
    // Zorvo reports: no file Zorvo opens takes its place.
    const std::string err = closeStderr ? "/dev/null" : capture;
    const std::string line = "/dev/null 0 /dev/null 1 " + err + " 1 " + err + " 1\n";
    EXPECT_EQ(ReadFile(tree.Path("log")), line + line);
    if (!closeStderr) {
      EXPECT_EQ(result.err, "zorvo: cannot write to standard output: Bad file descriptor\n");
    }
    EXPECT_EQ(result.exitCode, 1);
  }
}

TEST_F(EndToEndTest, ClosesEveryDirectoryItLists) {
  // More directories than the process may hold open at once.
  for (int i = 0; i < 40; ++i) tree.Directories({"d" + std::to_string(100 + i)});
  ProcessOptions options;
  options.descriptorLimit = 32;
  const ProcessResult result = RunZorvo(tree, {"true"}, options);
  std::vector<std::string> visits = {"."};
  for (int i = 0; i < 40; ++i) visits.push_back("d" + std::to_string(100 + i));
  EXPECT_EQ(result.out, Visits(tree, visits));
  EXPECT_EQ(ZorvoLines(result.err), "");
  EXPECT_EQ(result.exitCode, 0);
}

// The descriptors a program started from this process now would have: those open here without
// close-on-exec, and the three standard ones RunProcess gives it.
std::set<int> DescriptorsHandedOn() {
  std::set<int> handed = {0, 1, 2};
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int descriptor = std::stoi(entry.path().filename().string());
    const int flags = fcntl(descriptor, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) handed.insert(descriptor);
  }
  return handed;
}

TEST_F(EndToEndTest, HandsTheCommandOnlyTheDescriptorsItWasGiven) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
  // Entered by path (the start, a link) and by name, several levels down and below a watch:
  // whatever Zorvo holds open while the command runs.
  std::vector<std::string> visits = {".", "a", "a/b", "a/b/c", "d", "d/to_b", "d/to_b/c", "e"};
  for (int level = 1; level <= 140; ++level) visits.push_back(visits.back() + "/d");
  tree.Directories({"a/b/c", "d", visits.back()});
  tree.Link("d/to_b", "../a/b");
  // One that a caller passes on, as a shell's `5<file` does.
  const HeldDescriptor null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(null.get(), 0);
  const HeldDescriptor passed(fcntl(null.get(), F_DUPFD, 5));
  ASSERT_GE(passed.get(), 5);
  const std::set<int> given = DescriptorsHandedOn();
  ASSERT_EQ(given.count(passed.get()), 1u);
  // The shell lists its own descriptors through another process: no redirection, pipe or
  // listing of its own stands among them. Not the last command, which a shell may become.
  const ProcessResult result = RunZorvo(tree, {"ls /proc/$$/fd; exit"});
  std::map<std::string, std::set<int>> expected;
  for (const std::string& visit : visits) expected[tree.Path(visit)] = given;
  std::map<std::string, std::set<int>> seen;
  std::string directory;
  for (const std::string& line : Lines(result.out)) {
    if (line.rfind(">> Zorvo >> ", 0) == 0) {
      directory = line.substr(12, line.size() - 13);  // without its line end
      seen[directory];
    } else {
      seen[directory].insert(std::atoi(line.c_str()));
    }
  }
  EXPECT_EQ(seen, expected) << result.out;
  EXPECT_EQ(ZorvoLines(result.err), "");
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace zorvo::testing
