// Zorvo.exe under Windows (or Wine): its output with CR LF line ends, where the command runs, the
// interpreter it starts and the fallback when COMSPEC fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_process.h"
#include "string_list.h"
#include "temp_tree.h"

namespace zorvo::testing {
namespace {

// A path from the environment, where a Unix path stands for its place on Wine's drive Z:.
std::string PathFromEnvironment(const char* name) {
  const char* const value = std::getenv(name);
  std::string path = value != nullptr ? value : "";
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

std::string Announce(const std::string& path) { return ">> Zorvo >> " + path + "\r\n"; }

// The lines of `text`, each with its line end.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size() - 1) + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

// The lines of `text` that begin with one of `prefixes`, joined again.
std::string LinesBeginningWith(const std::string& text, const std::vector<std::string>& prefixes) {
  std::string kept;
  for (const std::string& line : SplitLines(text)) {
    for (const std::string& prefix : prefixes) {
      if (line.rfind(prefix, 0) == 0) {
        kept += line;
        break;
      }
    }
  }
  return kept;
}

// Sets an environment variable for the programs the test starts, and restores it afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name(name) {
    const char* const old = std::getenv(name);
    if (old != nullptr) saved = old;
    hadValue = old != nullptr;
    Set(value);
  }
  ~ScopedVariable() { Set(hadValue ? saved.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const char* value) {
    _putenv_s(name.c_str(), value != nullptr ? value : "");  // "" removes it
  }
  const std::string name;
  std::string saved;
  bool hadValue = false;
};

class WindowsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zorvo.empty()) GTEST_SKIP() << "ZORVO names no program to test";
  }
  ProcessResult RunZorvo(const std::string& directory, const std::vector<std::string>& words) {
    std::vector<std::string> arguments = {zorvo};
    arguments.insert(arguments.end(), words.begin(), words.end());
    ProcessOptions options;
    options.directory = directory;
    return RunProcess(arguments, options);
  }

  const std::string zorvo = PathFromEnvironment("ZORVO");
  const std::string probe = PathFromEnvironment("ZORVO_PROBE");
  const std::string fixture = PathFromEnvironment("ZORVO_FIXTURE");
  TempTree tree;
};

TEST_F(WindowsEndToEndTest, WritesTheUsageTextWithCarriageReturns) {
  const ProcessResult result = RunZorvo(tree.Path("."), {});
  EXPECT_EQ(result.out,
            "Zorvo32 3.1\r\n\r\nUsage:\r\n  zorvo <command line>\r\n\r\n"
            "  Zorvo will execute the command <command line> in all directories\r\n"
            "  under the current working directory.\r\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 2);
}

TEST_F(WindowsEndToEndTest, VisitsTheExampleTreeInOrder) {
  tree.Directories({"a\\x", "a b", "a.d", "a_c", "_z", "B"});
  const ProcessResult result = RunZorvo(tree.Path("."), {"echo", "ran"});
  std::string expected;
  for (const char* relative : {".", "_z", "a", "a b", "a.d", "a\\x", "a_c", "B"}) {
    expected += Announce(tree.Path(relative)) + "ran\r\n";
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(WindowsEndToEndTest, RunsTheCommandInTheAnnouncedDirectory) {
  ASSERT_FALSE(probe.empty()) << "ZORVO_PROBE names no probe";
  tree.Directories({"sub"});
  const ProcessResult result = RunZorvo(tree.Path("."), {probe});
  std::string expected;
  for (const char* relative : {".", "sub"}) {
    const std::string path = tree.Path(relative);
    // The interpreter's own command line follows; only where it runs is compared.
    expected += Announce(path) + "cwd=" + path + "\r\ndrive=" + path + "\r\n";
  }
  EXPECT_EQ(LinesBeginningWith(result.out, {">> ", "cwd=", "drive="}), expected);
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(WindowsEndToEndTest, StartsComspecWithSlashCAndTheCommandLine) {
  ASSERT_FALSE(probe.empty()) << "ZORVO_PROBE names no probe";
  const ScopedVariable comspec("COMSPEC", probe.c_str());
  const ProcessResult result = RunZorvo(tree.Path("."), {"dir", "/w", "a  b"});
  const std::string path = tree.Path(".");
  EXPECT_EQ(result.out, Announce(path) + "cwd=" + path + "\r\ndrive=" + path + "\r\nline=" + probe +
                            " /c dir /w a  b\r\n");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(WindowsEndToEndTest, FallsBackToCmdWhenComspecFails) {
  const std::string missing = tree.Path("missing.exe");
  for (const char* value : {missing.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value != nullptr ? value : "COMSPEC unset");
    const ScopedVariable comspec("COMSPEC", value);
    const ProcessResult result = RunZorvo(tree.Path("."), {"echo", "fallback"});
    EXPECT_EQ(result.out, Announce(tree.Path(".")) + "fallback\r\n");
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(WindowsEndToEndTest, CountsFailedRuns) {
  tree.Directories({"a", "b"});
  tree.File("a\\fail");
  tree.File("b\\fail");
  const ProcessResult result = RunZorvo(tree.Path("."), {"if", "exist", "fail", "exit", "4"});
  EXPECT_EQ(result.out,
            Announce(tree.Path(".")) + Announce(tree.Path("a")) + Announce(tree.Path("b")));
  EXPECT_EQ(result.err, "zorvo: the command failed in 2 of 3 directories\r\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, AnnouncesOddNamesAsTheyAre) {
  ASSERT_FALSE(probe.empty()) << "ZORVO_PROBE names no probe";
  // Characters the interpreter would act on, had a path ever reached its command line.
  const std::vector<std::string> names = {" lead", "amp&",   "semi;colon", "$dollar", "quo'te",
                                          "-dash", "pct%x%", "caret^",     "par(en)", "a,b=c"};
  std::vector<std::string> paths = {tree.Path(".")};
  for (const std::string& name : names) {
    tree.Directories({name});
    paths.push_back(tree.Path(name));
  }
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return CompareNoCase(a.c_str(), b.c_str()) < 0;
  });
  std::string expected;
  for (const std::string& path : paths) expected += Announce(path) + "cwd=" + path + "\r\n";
  const ProcessResult result = RunZorvo(tree.Path("."), {probe});
  // The announcements and where the probe ran.
  EXPECT_EQ(LinesBeginningWith(result.out, {">> ", "cwd="}), expected);
  EXPECT_EQ(result.exitCode, 0);
}

// Trees that only the Unix side can make: see windows_fixture.sh.
TEST_F(WindowsEndToEndTest, StartsAtADriveRoot) {
  if (fixture.empty()) GTEST_SKIP() << "ZORVO_FIXTURE names no fixture";
  const ProcessResult result = RunZorvo("R:\\", {"rem"});
  EXPECT_EQ(result.out,
            Announce("R:\\") + Announce("R:\\a") + Announce("R:\\b") + Announce("R:\\b\\c"));
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(WindowsEndToEndTest, CountsCaseTwinsAsOne) {
  if (fixture.empty()) GTEST_SKIP() << "ZORVO_FIXTURE names no fixture";
  const std::string start = fixture + "\\twins";
  const ProcessResult result = RunZorvo(start, {"rem"});
  // Which twin the listing yields first is the file system's; the other one is never entered.
  const std::string first = result.out.find("\\Foo\r\n") != std::string::npos ? "Foo" : "foo";
  const std::string below = first == "Foo" ? "x" : "y";
  EXPECT_EQ(result.out, Announce(start) + Announce(start + "\\" + first) +
                            Announce(start + "\\" + first + "\\" + below));
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(WindowsEndToEndTest, NeverEntersADirectoryLoop) {
  if (fixture.empty()) GTEST_SKIP() << "ZORVO_FIXTURE names no fixture";
  const std::string start = fixture + "\\loops";
  const ProcessResult result = RunZorvo(start, {"rem"});
  std::string expected;
  for (const char* relative : {"", "\\a", "\\x", "\\x\\to_y", "\\y", "\\y\\to_x"}) {
    expected += Announce(start + relative);
  }
  EXPECT_EQ(result.out, expected);
  const auto loop = [&](const std::string& link, const std::string& ancestor) {
    return "zorvo: skipped " + start + link + ": it leads back to " + start + ancestor +
           " (a directory loop)\r\n";
  };
  // Each listing's order is the file system's: the diagnostics are compared as a set.
  std::vector<std::string> lines = SplitLines(result.err);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{loop("\\a\\up", ""), loop("\\x\\to_y\\to_x", "\\x"),
                                             loop("\\y\\to_x\\to_y", "\\y")}));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, StopsAtThePathLimitWithoutCuttingAPath) {
  if (fixture.empty()) GTEST_SKIP() << "ZORVO_FIXTURE names no fixture";
  const std::string name(40, 'n');
  std::vector<std::string> fitting = {fixture + "\\deep"};
  while (fitting.back().size() + 1 + name.size() <= 259)
    fitting.push_back(fitting.back() + "\\" + name);
  const ProcessResult result = RunZorvo(fitting.front(), {"rem"});
  std::string expected;
  for (const std::string& path : fitting) expected += Announce(path);
  EXPECT_EQ(result.out, expected);
  // The reason is the system's own text.
  const std::string report = "zorvo: cannot resolve " + name + " in " + fitting.back() + ": ";
  EXPECT_EQ(result.err.substr(0, report.size()), report);
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);  // one line
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, ReportsADirectoryThatVanishesBeforeItsTurn) {
  tree.Directories({"a", "b\\x", "c"});
  tree.File("a\\remover");
  const ProcessResult result =
      RunZorvo(tree.Path("."), {"if", "exist", "remover", "rd", "/s", "/q", "..\\b"});
  EXPECT_EQ(result.out,
            Announce(tree.Path(".")) + Announce(tree.Path("a")) + Announce(tree.Path("c")));
  const std::string report = "zorvo: cannot enter " + tree.Path("b") + ": ";
  EXPECT_EQ(result.err.substr(0, report.size()), report);
  EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
}  // namespace zorvo::testing
