// Zorvo.exe under Windows (or Wine): its output with CR LF line ends, where the command runs, the
// interpreter it starts and the fallback when COMSPEC fails.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "output_lines.h"
#include "platform_windows.h"
#include "run_process.h"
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
  // A suite started by hand without what ctest gives it would otherwise pass, or skip, without
  // testing anything.
  void SetUp() override {
    if (zorvo.empty()) GTEST_FAIL() << "set ZORVO to the path of the Zorvo.exe to test";
    if (probe.empty()) GTEST_FAIL() << "set ZORVO_PROBE to the path of the built probe.exe";
    if (fixture.empty() || ::GetFileAttributesA(fixture.c_str()) == INVALID_FILE_ATTRIBUTES) {
      GTEST_FAIL() << "set ZORVO_FIXTURE to a directory that windows_fixture.sh made";
    }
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

TEST_F(WindowsEndToEndTest, GivesTheSystemsReasonForAnEndedPipe) {
  tree.Directories({"a"});
  ProcessOptions options;
  options.directory = tree.Path(".");
  options.stdoutEndedPipe = true;
  const ProcessResult result = RunProcess({zorvo, "rem"}, options);
  // The system's text for ERROR_NO_DATA, as the platform gives every reason.
  const std::string reason = Reason(ERROR_NO_DATA);
  EXPECT_EQ(result.err, "zorvo: cannot write to standard output: " + reason + "\r\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, TakesACommandEndedByCtrlCForTheInterrupt) {
  // Ended as Windows ends a program on Ctrl-C, before any handler of Zorvo's could have run:
  // here no event comes at all.
  tree.Directories({"a", "b", "c"});
  const ScopedVariable comspec("COMSPEC", probe.c_str());
  const ProcessResult result = RunZorvo(tree.Path("."), {"exit-as-interrupted-in", "b"});
  EXPECT_EQ(result.out,
            Announce(tree.Path(".")) + Announce(tree.Path("a")) + Announce(tree.Path("b")));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(static_cast<DWORD>(result.exitCode), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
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
  // Characters the interpreter would act on, had a path ever reached its command line.
  const std::vector<std::string> names = {" lead", "amp&",   "semi;colon", "$dollar", "quo'te",
                                          "-dash", "pct%x%", "caret^",     "par(en)", "a,b=c"};
  for (const std::string& name : names) tree.Directories({name});
  // By their bytes, capitals as lower case.
  const std::vector<std::string> order = {".",      " lead",  "$dollar",   "-dash",
                                          "a,b=c",  "amp&",   "caret^",    "par(en)",
                                          "pct%x%", "quo'te", "semi;colon"};
  std::string expected;
  for (const std::string& name : order) {
    expected += Announce(tree.Path(name)) + "cwd=" + tree.Path(name) + "\r\n";
  }
  const ProcessResult result = RunZorvo(tree.Path("."), {probe});
  // The announcements and where the probe ran.
  EXPECT_EQ(LinesBeginningWith(result.out, {">> ", "cwd="}), expected);
  EXPECT_EQ(result.exitCode, 0);
}

// Trees that only the Unix side can make: see windows_fixture.sh.
TEST_F(WindowsEndToEndTest, StartsAtADriveRoot) {
  const ProcessResult result = RunZorvo("R:\\", {"rem"});
  EXPECT_EQ(result.out,
            Announce("R:\\") + Announce("R:\\a") + Announce("R:\\b") + Announce("R:\\b\\c"));
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(WindowsEndToEndTest, VisitsOneOfTwoCaseTwinsAndReportsTheOther) {
  const std::string start = fixture + "\\twins";
  const ProcessResult result = RunZorvo(start, {"rem"});
  // Which twin the listing yields first is the file system's; the other one is never entered.
  const std::string first = result.out.find("\\Foo\r\n") != std::string::npos ? "Foo" : "foo";
  const std::string other = first == "Foo" ? "foo" : "Foo";
  const std::string below = first == "Foo" ? "x" : "y";
  EXPECT_EQ(result.out, Announce(start) + Announce(start + "\\" + first) +
                            Announce(start + "\\" + first + "\\" + below));
  EXPECT_EQ(result.err, "zorvo: skipped " + start + "\\" + other + ": it is the same path as " +
                            start + "\\" + first + ", listed first\r\n");
  EXPECT_EQ(result.exitCode, 1);
}

// Checks that each announcement is followed by the probe's report of where it ran, and returns
// the announced paths.
std::vector<std::string> RunsWhereAnnounced(const std::string& out) {
  std::vector<std::string> announced;
  const std::vector<std::string> lines = Lines(LinesBeginningWith(out, {">> ", "cwd="}));
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    const std::string path = lines[i].substr(12, lines[i].size() - 14);
    announced.push_back(path);
    EXPECT_LT(i + 1, lines.size()) << "nothing ran in " << path;
    if (i + 1 < lines.size()) {
      EXPECT_EQ(lines[i + 1], "cwd=" + path + "\r\n");
    }
  }
  return announced;
}

TEST_F(WindowsEndToEndTest, RunsOnlyWherePathsFitTheSystemsLimit) {
  // As windows_fixture.sh makes it: 40-character names, then the names of 257 to 260 characters.
  std::string start = fixture + "\\limits";
  while (start.size() + 41 <= 216) start += "\\" + std::string(40, 'd');
  const auto named = [&](std::size_t length) {
    const std::size_t filler = length - start.size() - 1 - 3;
    return start + "\\" + std::to_string(length) + std::string(filler, 'x');
  };
  ASSERT_EQ(named(259).size(), 259u);
  const ProcessResult result = RunZorvo(start, {probe});
  EXPECT_EQ(RunsWhereAnnounced(result.out),
            (std::vector<std::string>{start, named(257), named(258)}));
  const std::vector<std::string> err = Lines(result.err);
  ASSERT_EQ(err.size(), 2u) << result.err;
  const std::string resolve =
      "zorvo: cannot resolve " + named(260).substr(start.size() + 1) + " in " + start + ": ";
  const std::string enter = "zorvo: cannot enter " + named(259) + ": ";
  EXPECT_EQ(err[0].substr(0, resolve.size()), resolve);
  EXPECT_EQ(err[1].substr(0, enter.size()), enter);
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, ReportsNamesTheSystemCannotSpellBack) {
  const std::string start = fixture + "\\names";
  const ProcessResult result = RunZorvo(start, {probe});
  EXPECT_EQ(RunsWhereAnnounced(result.out),
            (std::vector<std::string>{start, start + "\\dots", start + "\\dots\\in"}));
  // Each one left out is reported; the reasons are the system's.
  const std::vector<std::string> err = Sorted(Lines(result.err));
  ASSERT_EQ(err.size(), 2u) << result.err;
  EXPECT_EQ(err[0], "zorvo: cannot enter " + start +
                        "\\dots..: its name cannot be used as it is: the system makes it " + start +
                        "\\dots\r\n");
  const std::string space = "zorvo: cannot enter " + start + "\\space : ";
  EXPECT_EQ(err[1].substr(0, space.size()), space);
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, ReportsANameHoldingASeparatorForTheSeparator) {
  // Made on the Unix side: the code page spells every character of a\b, but the walk would read
  // it as a and b below it.
  const std::string start = fixture + "\\backslash";
  const ProcessResult result = RunZorvo(start, {"rem"});
  EXPECT_EQ(result.out, Announce(start) + Announce(start + "\\plain"));
  EXPECT_EQ(result.err, "zorvo: cannot examine a\\b in " + start +
                            ": its name holds \\, which Windows reads as a separator\r\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, FillsTheSystemsInsertsInAReason) {
  tree.File("notaprogram.exe", "plain text\r\n");
  const std::string comspecValue = tree.Path("notaprogram.exe");
  const ScopedVariable comspec("COMSPEC", comspecValue.c_str());
  const ProcessResult result = RunZorvo(tree.Path("."), {"rem"});
  const std::string report =
      "zorvo: cannot run the command in " + tree.Path(".") + ": " + comspecValue + ": ";
  EXPECT_EQ(result.err.substr(0, report.size()), report);
  EXPECT_EQ(result.err.find('%'), std::string::npos) << result.err;
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, NeverEntersADirectoryLoop) {
  const std::string start = fixture + "\\loops";
  const ProcessResult result = RunZorvo(start, {"rem"});
  std::string expected;
  for (const char* relative : {"", "\\a", "\\x", "\\x\\to_y", "\\y", "\\y\\to_x"}) {
    expected += Announce(start + relative);
  }
  EXPECT_EQ(result.out, expected);
  // Each listing's order is the file system's: the diagnostics are compared as a set.
  EXPECT_EQ(Sorted(Lines(result.err)),
            (std::vector<std::string>{LoopReport(start + "\\a\\up", start),
                                      LoopReport(start + "\\x\\to_y\\to_x", start + "\\x"),
                                      LoopReport(start + "\\y\\to_x\\to_y", start + "\\y")}));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, StopsAtThePathLimitWithoutCuttingAPath) {
  const std::string name(40, 'n');
  std::vector<std::string> fitting = {fixture + "\\deep"};
  // A directory can be made current up to 258 characters; a path is resolved up to 259.
  while (fitting.back().size() + 1 + name.size() <= 258)
    fitting.push_back(fitting.back() + "\\" + name);
  const ProcessResult result = RunZorvo(fitting.front(), {"rem"});
  std::string expected;
  for (const std::string& path : fitting) expected += Announce(path);
  EXPECT_EQ(result.out, expected);
  // The reason is the system's own text.
  const std::string next = fitting.back() + "\\" + name;
  const std::string report = next.size() == 259
                                 ? "zorvo: cannot enter " + next + ": "
                                 : "zorvo: cannot resolve " + name + " in " + fitting.back() + ": ";
  EXPECT_EQ(result.err.substr(0, report.size()), report);
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);  // one line
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, KnowsTheRealAncestorsOfAStartReachedThroughALink) {
  const std::string t = fixture + "\\linked\\t";
  const std::string start = t + "\\x\\via";
  const ProcessResult result = RunZorvo(start, {"rem"});
  EXPECT_EQ(result.out, Announce(start) + Announce(start + "\\inner"));
  EXPECT_EQ(result.err,
            LoopReport(start + "\\u2", t) + LoopReport(start + "\\up", t + "\\elsewhere"));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, TakesNoLookAlikeOfTheStartsRealPathForAnAncestor) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the case needs code page 1252, which lacks U+0101";
  // The start's real path is spelled\ā\real; spelled\a, its look-alike, lies beside it.
  const std::string start = fixture + "\\spelled\\x\\via";
  const ProcessResult result = RunZorvo(start, {"rem"});
  EXPECT_EQ(result.out, Announce(start) + Announce(start + "\\to_a"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(WindowsEndToEndTest, KnowsTheRealAncestorsOfAStartWhoseRealPathTheCodePageCannotSpell) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the case needs code page 1252, which lacks U+0101";
  // The start's real path is unspelled\ā\deep, whose up leads to unspelled\ā, above the start.
  const std::string top = fixture + "\\unspelled";
  const std::string start = top + "\\lnk";
  // ā's short name: the one spelling of that directory that the code page has.
  std::wstring wide(top.begin(), top.end());  // the fixture's path is ASCII
  wide += L"\\\u0101";
  WIN32_FIND_DATAW data;
  const HANDLE search = ::FindFirstFileW(wide.c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  ::FindClose(search);
  std::string shortName;
  for (const wchar_t* c = data.cAlternateFileName; *c != L'\0'; ++c) {
    shortName += static_cast<char>(*c);
  }
  ASSERT_FALSE(shortName.empty()) << "the fixture's file system gives no short names";
  const ProcessResult result = RunZorvo(start, {"rem"});
  EXPECT_EQ(result.out, Announce(start) + Announce(start + "\\sub"));
  EXPECT_EQ(result.err, LoopReport(start + "\\up", top + "\\" + shortName));
  EXPECT_EQ(result.exitCode, 1);
}

// Runs Zorvo with `words` where the share is current, as after `cd /d \\server\share\dir` in cmd.
ProcessResult RunInShare(const std::string& zorvo, const std::string& share,
                         const std::vector<std::string>& words) {
  char saved[MAX_PATH];
  EXPECT_NE(::GetCurrentDirectoryA(MAX_PATH, saved), 0u);
  EXPECT_TRUE(::SetCurrentDirectoryA(share.c_str())) << "no share at " << share;
  std::vector<std::string> arguments = {zorvo};
  arguments.insert(arguments.end(), words.begin(), words.end());
  const ProcessResult result = RunProcess(arguments, {});
  ::SetCurrentDirectoryA(saved);
  return result;
}

TEST_F(WindowsEndToEndTest, NeverComesBackIntoTheStartFromAboveAMappedDrive) {
  // S:\real\up leads to the directory above S:'s root, where top is S:\ again: by what it is, a
  // directory above the start.
  const ProcessResult result = RunZorvo("S:\\real", {"rem"});
  EXPECT_EQ(result.out,
            Announce("S:\\real") + Announce("S:\\real\\inner") + Announce("S:\\real\\up"));
  EXPECT_EQ(result.err, LoopReport("S:\\real\\up\\top", "S:\\"));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, DoesNotStartCmdInANetworkPath) {
  const std::string share = "\\\\zorvo-server\\share\\dir";
  // Harmless where it would run: cmd would run it in the Windows directory.
  const ProcessResult result = RunInShare(zorvo, share, {"echo", "ran", "&", "cd"});
  // Known before anything is announced; every directory below is a network path too: said once,
  // and the walk ends.
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> err = Lines(result.err);
  ASSERT_EQ(err.size(), 1u) << result.err;
  const std::string report = "zorvo: cannot run the command in " + share + ": ";
  EXPECT_EQ(err[0].substr(0, report.size()), report);
  // The ways on: a drive letter, or another interpreter.
  for (const char* way : {"map the share to a drive letter", "pushd", "COMSPEC"}) {
    EXPECT_NE(err[0].find(way), std::string::npos) << way << " in " << err[0];
  }
  EXPECT_NE(err[0].find("so the walk ends here\r\n"), std::string::npos) << err[0];
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(WindowsEndToEndTest, RunsAnotherInterpreterInTheNetworkPathAnnounced) {
  const ScopedVariable comspec("COMSPEC", probe.c_str());
  const std::string share = "\\\\zorvo-server\\share\\dir";
  const ProcessResult result = RunInShare(zorvo, share, {"rem"});
  EXPECT_EQ(LinesBeginningWith(result.out, {">> ", "cwd="}), Announce(share) + "cwd=" + share +
                                                                 "\r\n" + Announce(share + "\\a") +
                                                                 "cwd=" + share + "\\a\r\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(WindowsEndToEndTest, SaysOnceThatACommandLineIsTooLongToStart) {
  tree.Directories({"a", "b"});
  const std::string start = tree.Path(".");
  const std::string ends = "; no directory below can start it either, so the walk ends here\r\n";
  {
    SCOPED_TRACE("more than cmd.exe takes");
    const ProcessResult result = RunZorvo(start, {"rem", std::string(9000, 'x')});
    EXPECT_EQ(result.out, "");  // refused before it is announced
    const std::string said =
        ": the command line has 9004 characters; cmd.exe takes at most 8191: shorten it, put it "
        "in a batch file and run that, or name another interpreter in COMSPEC" +
        ends;
    ASSERT_GE(result.err.size(), said.size()) << result.err;
    EXPECT_EQ(result.err.substr(0, 35 + start.size()),
              "zorvo: cannot run the command in " + start + ": ");
    EXPECT_EQ(result.err.substr(result.err.size() - said.size()), said);
    EXPECT_EQ(result.exitCode, 1);
  }
  {
    SCOPED_TRACE("more than Windows starts a program with");
    // The interpreter's path longer than Zorvo's, so that Zorvo's own command line still fits.
    const std::size_t cut = probe.find_last_of('\\');
    std::string interpreter = probe.substr(0, cut);
    while (interpreter.size() + probe.size() - cut < zorvo.size() + 8) interpreter += "\\.";
    interpreter += probe.substr(cut);
    const ScopedVariable comspec("COMSPEC", interpreter.c_str());
    // Zorvo's own command line quotes both words: it fits with one character to spare.
    const std::string line(32766 - zorvo.size() - 6, 'x');
    const ProcessResult result = RunZorvo(start, {line});
    EXPECT_EQ(result.out, "");
    const std::string said = interpreter + ": the command line has " + std::to_string(line.size()) +
                             " characters, " +
                             std::to_string(interpreter.size() + 4 + line.size()) +
                             " with the interpreter and /c; Windows starts a program with at most "
                             "32766" +
                             ends;
    EXPECT_EQ(result.err, "zorvo: cannot run the command in " + start + ": " + said);
    EXPECT_EQ(result.exitCode, 1);
  }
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
