// The walk's logic on an in-memory tree: order, announcements, failures and what they leave out.
#include "directory_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"

namespace zorvo {
namespace {

using Paths = std::vector<std::string>;

// The example tree: C:\work holds a, a b, a.d, a_c, _z and B, and a holds x.
const Paths kExampleTree = {"a", "a b", "a.d", "a_c", "_z", "B", "a\\x"};

struct OrderCase {
  const char* name;
  Paths tree;
  std::string start;
  Paths expected;
};

TEST(DirectoryWalkTest, VisitsInPathOrder) {
  const OrderCase cases[] = {
      {"example", kExampleTree, "C:\\work", {".", "_z", "a", "a b", "a.d", "a\\x", "a_c", "B"}},
      {"no subdirectories", {}, "C:\\work", {"."}},
      {"root start", {"b", "a", "a\\c"}, "C:\\", {".", "a", "a\\c", "b"}},
      {"deep chain", {"d", "d\\d", "d\\d\\d"}, "C:\\work", {".", "d", "d\\d", "d\\d\\d"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform(c.tree, c.start);
    const WalkResult result = WalkDirectories("dir /b", platform, platform.paths);
    EXPECT_EQ(platform.Announced(), c.expected);
    // The command ran once in each announced directory, while it was current.
    Paths expectedRuns;
    for (const std::string& line : platform.output)
      expectedRuns.push_back(line.substr(12) + ": dir /b");
    EXPECT_EQ(platform.runs, expectedRuns);
    EXPECT_EQ(platform.output.front(), ">> Zorvo >> " + c.start);
    EXPECT_EQ(platform.currentDirectory, c.start);  // back where it started
    EXPECT_EQ(result.directoriesRun, c.expected.size());
    EXPECT_EQ(result.commandsFailed, 0u);
    EXPECT_FALSE(result.problemReported);
    EXPECT_TRUE(platform.diagnostics.empty());
  }
}

TEST(DirectoryWalkTest, CaseTwinsStayApartUnderThePosixOrder) {
  FakePlatform platform({"foo", "Foo", "Foo\\x", "foo\\y"});
  platform.paths.order = ComparePosixPaths;
  WalkDirectories("true", platform, platform.paths);
  // Case is ignored first and decides only between otherwise equal paths.
  EXPECT_EQ(platform.Announced(), (Paths{".", "Foo", "foo", "Foo\\x", "foo\\y"}));
}

TEST(DirectoryWalkTest, LooksEachSubdirectoryUpOnAVolumeWhoseListingsMislead) {
  FakePlatform platform({"a", "a\\b", "a\\b\\c", "d", "d\\e"});
  platform.listingMisleadsBy = 1;
  const WalkResult result = WalkDirectories("true", platform, platform.paths);
  EXPECT_EQ(platform.Announced(), (Paths{".", "a", "a\\b", "a\\b\\c", "d", "d\\e"}));
  EXPECT_FALSE(result.problemReported);
  // The start, and the two its listing misled about, are found a name at a time; then every
  // listing looks each subdirectory up, and each directory is entered by its path once.
  EXPECT_EQ(platform.enteredByParts, (Paths{"C:\\work", "C:\\work\\a", "C:\\work\\d"}));
  EXPECT_EQ(platform.listedIdentifyingEach,
            (Paths{"C:\\work\\a", "C:\\work\\a\\b", "C:\\work\\a\\b\\c", "C:\\work\\d",
                   "C:\\work\\d\\e"}));
}

TEST(DirectoryWalkTest, FilesAreNeverVisited) {
  FakePlatform platform({"a"});
  platform.AddFile("C:\\work", "notes");
  platform.AddFile("C:\\work\\a", "b");
  WalkDirectories("x", platform, platform.paths);
  EXPECT_EQ(platform.Announced(), (Paths{".", "a"}));
}

TEST(DirectoryWalkTest, ListsEachDirectoryAfterItsCommandRan) {
  // The command creates "new" in a and removes b from the start directory's listing-to-be.
  FakePlatform platform({"a", "b"});
  platform.onRun = [&](const std::string& directory) {
    if (directory == "C:\\work\\a") platform.AddDirectory("C:\\work\\a\\new");
  };
  WalkDirectories("mkdir new", platform, platform.paths);
  EXPECT_EQ(platform.Announced(), (Paths{".", "a", "a\\new", "b"}));
}

TEST(DirectoryWalkTest, CountsFailedRunsAndGoesOn) {
  FakePlatform platform(kExampleTree);
  platform.failingRuns = {"C:\\work\\a", "C:\\work\\B"};
  platform.cannotStart = {"C:\\work\\a b"};
  const WalkResult result = WalkDirectories("make", platform, platform.paths);
  EXPECT_EQ(platform.Announced().size(), 8u);
  EXPECT_EQ(result.commandsFailed, 3u);
  EXPECT_EQ(platform.diagnostics,
            (Paths{"zorvo: cannot run the command in C:\\work\\a b: no interpreter",
                   "zorvo: the command failed in 3 of 8 directories"}));
}

struct FailureCase {
  const char* name;
  std::function<void(FakePlatform&)> arrange;
  Paths expectedVisits;
  Paths expectedDiagnostics;
};

TEST(DirectoryWalkTest, ReportsWhatItLeavesOut) {
  const FailureCase cases[] = {
      {"a directory that cannot be entered is neither announced nor run in",
       [](FakePlatform& p) { p.cannotEnter = {"C:\\work\\a"}; },
       {".", "_z", "a b", "a.d", "a_c", "B"},
       {"zorvo: cannot enter C:\\work\\a: injected failure"}},
      {"a directory that cannot be listed is announced and run in, nothing below it is found",
       [](FakePlatform& p) { p.cannotList = {"C:\\work\\a"}; },
       {".", "_z", "a", "a b", "a.d", "a_c", "B"},
       {"zorvo: cannot list C:\\work\\a: injected failure"}},
      {"a listing that fails while read keeps what it read",
       [](FakePlatform& p) { p.listingFailsAfter["C:\\work"] = 2; },
       {".", "a", "a b", "a\\x"},
       {"zorvo: cannot list C:\\work: injected failure"}},
      {"a path that does not fit is reported with its directory and name",
       [](FakePlatform& p) { p.paths.maxLength = 10; },
       {".", "_z", "a", "B"},
       {"zorvo: cannot resolve a b in C:\\work: injected failure",
        "zorvo: cannot resolve a.d in C:\\work: injected failure",
        "zorvo: cannot resolve a_c in C:\\work: injected failure",
        "zorvo: cannot resolve x in C:\\work\\a: injected failure"}},
      {"of case twins the first listed is visited, the other reported",
       [](FakePlatform& p) {
         p.AddDirectory("C:\\work\\A");
         p.AddDirectory("C:\\work\\A\\inside");
       },
       {".", "_z", "a", "a b", "a.d", "a\\x", "a_c", "B"},
       {"zorvo: skipped C:\\work\\A: it is the same path as C:\\work\\a, listed first"}},
      {"of two names listed alike, the first is visited and the second reported",
       [](FakePlatform& p) { p.AddDirectory("C:\\work\\a"); },
       {".", "_z", "a", "a b", "a.d", "a\\x", "a_c", "B"},
       {"zorvo: skipped C:\\work\\a: it is the same path as C:\\work\\a, listed first"}},
      {"a command refused in the start before it starts is said once, and nothing is announced",
       [](FakePlatform& p) { p.refusedBeforeStart["C:\\work"] = "too long"; },
       {},
       {"zorvo: cannot run the command in C:\\work: too long; no directory below can start it "
        "either, so the walk ends here"}},
      {"a command refused below the start leaves out that directory and those below it",
       [](FakePlatform& p) { p.refusedBeforeStart["C:\\work\\a"] = "not here"; },
       {".", "_z", "a b", "a.d", "a_c", "B"},
       {"zorvo: cannot run the command in C:\\work\\a: not here; no directory below can start "
        "it either"}},
      {"a link whose target cannot be examined is reported with its reason",
       [](FakePlatform& p) {
         // Listed in another order than the walk's: reported in the walk's.
         p.AddUnexaminable("C:\\work\\a", "looping", "Too many levels of symbolic links");
         p.AddUnexaminable("C:\\work\\a", "locked", "Permission denied");
       },
       {".", "_z", "a", "a b", "a.d", "a\\x", "a_c", "B"},
       {"zorvo: cannot examine locked in C:\\work\\a: Permission denied",
        "zorvo: cannot examine looping in C:\\work\\a: Too many levels of symbolic links"}},
      {"a start directory that cannot be entered is not returned to: every try to enter failed",
       [](FakePlatform& p) { p.cannotEnter = {"C:\\work"}; },
       {},
       {"zorvo: cannot enter C:\\work: injected failure"}},
      {"the start directory cannot be made current again",
       [](FakePlatform& p) {
         p.onRun = [&p](const std::string& directory) {
           if (directory == "C:\\work\\B") p.cannotEnter = {"C:\\work"};
         };
       },
       {".", "_z", "a", "a b", "a.d", "a\\x", "a_c", "B"},
       {"zorvo: cannot return to C:\\work: injected failure"}},
      {"a failed standard output stays failed, even where it would work again",
       [](FakePlatform& p) { p.failingWrites = {2}; },
       {".", "_z"},
       {"zorvo: cannot write to standard output: injected failure"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform(kExampleTree);
    c.arrange(platform);
    const WalkResult result = WalkDirectories("go", platform, platform.paths);
    EXPECT_EQ(platform.Announced(), c.expectedVisits);
    EXPECT_EQ(platform.diagnostics, c.expectedDiagnostics);
    EXPECT_TRUE(result.problemReported);
    EXPECT_EQ(result.commandsFailed, 0u);
  }
}

TEST(DirectoryWalkTest, RunsAllCommandsWhenOutputFails) {
  FakePlatform platform(kExampleTree);
  platform.failingWrites = {0};
  const WalkResult result = WalkDirectories("go", platform, platform.paths);
  EXPECT_TRUE(platform.output.empty());
  EXPECT_EQ(platform.writes, 1u);  // no later announcement was tried
  EXPECT_EQ(platform.runs.size(), 8u);
  EXPECT_EQ(result.directoriesRun, 8u);
}

TEST(DirectoryWalkTest, DoesNothingWithoutAStartDirectoryOrItsRealPath) {
  struct Case {
    bool failCurrentDirectory, failRealPath;
    std::string diagnostic;
  };
  for (const Case& c :
       {Case{true, false, "zorvo: cannot determine the current directory: injected failure"},
        Case{false, true, "zorvo: cannot resolve C:\\work: injected failure"}}) {
    SCOPED_TRACE(c.diagnostic);
    FakePlatform platform(kExampleTree);
    platform.failCurrentDirectory = c.failCurrentDirectory;
    platform.failRealPath = c.failRealPath;
    const WalkResult result = WalkDirectories("go", platform, platform.paths);
    EXPECT_TRUE(platform.runs.empty());
    EXPECT_TRUE(platform.output.empty());
    EXPECT_TRUE(result.problemReported);
    EXPECT_EQ(platform.diagnostics, Paths{c.diagnostic});
  }
}

TEST(DirectoryWalkTest, RunningOutOfMemoryEndsTheWalkWithADiagnostic) {
  FakePlatform platform(kExampleTree);
  platform.outOfMemoryIn = "C:\\work\\a";
  const WalkResult result = WalkDirectories("go", platform, platform.paths);
  EXPECT_EQ(platform.Announced(), (Paths{".", "_z", "a"}));
  EXPECT_EQ(platform.diagnostics, (Paths{"zorvo: out of memory: the walk stopped at C:\\work\\a"}));
  EXPECT_TRUE(result.problemReported);
  EXPECT_EQ(platform.currentDirectory, "C:\\work");  // back where it started
}

TEST(DirectoryWalkTest, AnInterruptStopsTheWalkAtItsNextStep) {
  struct Case {
    const char* step;  // where the interrupt is noted, in C:\work\a
    Paths expectedVisits;
    Paths expectedRuns;
    Paths expectedDiagnostics;  // no summary: the process ends by the signal
  };
  const Case cases[] = {
      {"run", {".", "_z", "a"}, {".", "_z", "a"}, {}},
      // Noted while the listing is read: it ends as it would have, and then the walk.
      {"list",
       {".", "_z", "a"},
       {".", "_z", "a"},
       {"zorvo: cannot list C:\\work\\a: injected failure"}},
      // Announced, but once interrupted nothing more is started.
      {"announce", {".", "_z", "a"}, {".", "_z"}, {}},
      // Noted as it is entered: not even announced.
      {"enter", {".", "_z"}, {".", "_z"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    FakePlatform platform(kExampleTree);
    platform.interruptAt[std::string(c.step) + " C:\\work\\a"] = Interrupt::kInterrupt;
    platform.cannotList = {"C:\\work\\a"};    // shows whether it was listed
    platform.failingRuns = {"C:\\work\\_z"};  // so that a summary would show, were one made
    // Directories still pending would say so if they were tried after the interrupt.
    platform.cannotEnter = {"C:\\work\\a b", "C:\\work\\B"};
    const WalkResult result = WalkDirectories("sleep", platform, platform.paths);
    EXPECT_EQ(platform.Announced(), c.expectedVisits);
    Paths runs;
    for (const std::string& run : platform.runs) {
      runs.push_back(platform.Relative(run.substr(0, run.find(": "))));
    }
    EXPECT_EQ(runs, c.expectedRuns);
    EXPECT_EQ(result.interrupt, Interrupt::kInterrupt);
    EXPECT_EQ(platform.diagnostics, c.expectedDiagnostics);
    // Back in the start, so that what the end leaves (a core file) is not left in the tree.
    EXPECT_EQ(platform.currentDirectory, "C:\\work");
  }
}

TEST(DirectoryWalkTest, KeepsTheFirstListedOfManyEqualNames) {
  // 32 spellings of one name, listed in an order that no sort by bytes would give.
  std::vector<std::string> names;
  for (unsigned bits = 0; bits < 32; ++bits) {
    std::string name = "abcde";
    for (unsigned i = 0; i < 5; ++i) {
      if (((bits * 7 + 3) % 32 >> i & 1u) != 0) name[i] = static_cast<char>(name[i] - 32);
    }
    names.push_back(name);
  }
  FakePlatform platform(names);
  WalkDirectories("go", platform, platform.paths);
  EXPECT_EQ(platform.Announced(), (Paths{".", names.front()}));
  EXPECT_EQ(platform.diagnostics.size(), names.size() - 1);
}

struct LoopCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // link, target, below C:\work
  Paths expectedVisits;
  Paths expectedDiagnostics;
};

TEST(DirectoryWalkTest, NeverEntersALoop) {
  const LoopCase cases[] = {
      {"a link to the parent",
       {{"a\\up", ""}},
       {".", "a", "b"},
       {"zorvo: skipped C:\\work\\a\\up: it leads back to C:\\work (a directory loop)"}},
      {"a link to itself's directory",
       {{"b\\here", "b"}},
       {".", "a", "b"},
       {"zorvo: skipped C:\\work\\b\\here: it leads back to C:\\work\\b (a directory loop)"}},
      {"a loop through two sibling links",
       {{"a\\to_b", "b"}, {"b\\to_a", "a"}},
       {".", "a", "a\\to_b", "b", "b\\to_a"},
       {"zorvo: skipped C:\\work\\a\\to_b\\to_a: it leads back to C:\\work\\a (a directory loop)",
        "zorvo: skipped C:\\work\\b\\to_a\\to_b: it leads back to C:\\work\\b (a directory loop)"}},
      {"a link elsewhere is followed", {{"b\\other", "a"}}, {".", "a", "b", "b\\other"}, {}},
      {"a link above the start directory",
       {{"a\\root", "C:\\"}},
       {".", "a", "b"},
       {"zorvo: skipped C:\\work\\a\\root: it leads back to C:\\ (a directory loop)"}},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform({"a", "b"});
    for (const auto& [link, target] : c.links) {
      platform.AddLink("C:\\work\\" + link, target.empty() ? "C:\\work"
                                            : target.find(':') != std::string::npos
                                                ? target
                                                : "C:\\work\\" + target);
    }
    const WalkResult result = WalkDirectories("go", platform, platform.paths);
    EXPECT_EQ(platform.Announced(), c.expectedVisits);
    EXPECT_EQ(platform.diagnostics, c.expectedDiagnostics);
    EXPECT_EQ(result.problemReported, !c.expectedDiagnostics.empty());
  }
}

TEST(DirectoryWalkTest, DecidesWhereADirectoryLeadsWhenItsTurnComes) {
  // The command in a turns b into a link to the start's parent, and c into one to a.
  FakePlatform platform({"a", "b", "b\\x", "c"});
  platform.onRun = [&](const std::string& directory) {
    if (directory != "C:\\work\\a") return;
    platform.ReplaceWithLink("C:\\work\\b", "C:\\");
    platform.ReplaceWithLink("C:\\work\\c", "C:\\work\\a");
  };
  WalkDirectories("go", platform, platform.paths);
  EXPECT_EQ(platform.Announced(), (Paths{".", "a", "c"}));  // c leads elsewhere: followed
  EXPECT_EQ(platform.diagnostics,
            (Paths{"zorvo: skipped C:\\work\\b: it leads back to C:\\ (a directory loop)"}));
}

TEST(DirectoryWalkTest, DecidesWhereEveryPartOfAPathLeadsWhenItsTurnComes) {
  // The command in b\c turns b, or b\c, into a link once both are listed: the pending b\c\d is
  // reached through it, whatever the path's last part is.
  struct Case {
    const char* name;
    std::string part, target;
    Paths visits;
    Paths diagnostics;
  };
  const Case cases[] = {
      {"a part that leads to the start",
       "C:\\work\\b",
       "C:\\work",
       {".", "b", "b\\c", "e", "e\\c", "e\\c\\d"},
       {"zorvo: skipped C:\\work\\b\\c\\d: C:\\work\\b now leads back to C:\\work (a directory "
        "loop)"}},
      {"a part that leads above the start, where the rest of the path is found",
       "C:\\work\\b",
       "C:\\",
       {".", "b", "b\\c", "e", "e\\c", "e\\c\\d"},
       {"zorvo: skipped C:\\work\\b\\c\\d: C:\\work\\b now leads back to C:\\ (a directory loop)"}},
      {"a part that leads to the directory it is listed in",
       "C:\\work\\b\\c",
       "C:\\work\\b",
       {".", "b", "b\\c", "e", "e\\c", "e\\c\\d"},
       {"zorvo: skipped C:\\work\\b\\c\\d: C:\\work\\b\\c now leads back to C:\\work\\b (a "
        "directory loop)"}},
      // Links elsewhere are followed, as they are where they stood from the start.
      {"a part that leads to a sibling",
       "C:\\work\\b",
       "C:\\work\\e",
       {".", "b", "b\\c", "b\\c\\d", "e", "e\\c", "e\\c\\d"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform({"b", "b\\c", "b\\c\\d", "e", "e\\c", "e\\c\\d"});
    platform.AddDirectory("C:\\c");
    platform.AddDirectory("C:\\c\\d");
    platform.onRun = [&](const std::string& directory) {
      if (directory == "C:\\work\\b\\c") platform.ReplaceWithLink(c.part, c.target);
    };
    const WalkResult result = WalkDirectories("go", platform, platform.paths);
    EXPECT_EQ(platform.Announced(), c.visits);
    EXPECT_EQ(platform.diagnostics, c.diagnostics);
    EXPECT_EQ(result.problemReported, !c.diagnostics.empty());
  }
}

TEST(DirectoryWalkTest, EntersANameAtATimeOnlyWhereAPathChanged) {
  // The start is entered so once, to learn what it and its parts are.
  FakePlatform platform({"a", "a\\b", "a\\b\\c"});
  WalkDirectories("go", platform, platform.paths);
  EXPECT_EQ(platform.enteredByParts, (Paths{"C:\\work"}));
  // A listing that cannot tell what an entry leads to cannot tell a change either.
  FakePlatform unidentified({"a", "a\\b", "a\\b\\c"});
  unidentified.listingIdentifies = false;
  WalkDirectories("go", unidentified, unidentified.paths);
  EXPECT_EQ(unidentified.enteredByParts,
            (Paths{"C:\\work", "C:\\work\\a", "C:\\work\\a\\b", "C:\\work\\a\\b\\c"}));
}

TEST(DirectoryWalkTest, ADirectoryWithTheIdentityOfOneAboveItIsALoop) {
  // Whatever made them alike (a mount of the start below itself, here): no link is involved.
  FakePlatform platform({"a", "a\\m", "b"});
  platform.identities["C:\\work\\a\\m"] = platform.identities["C:\\work"] = {1, 42};
  WalkDirectories("go", platform, platform.paths);
  EXPECT_EQ(platform.Announced(), (Paths{".", "a", "b"}));
  EXPECT_EQ(platform.diagnostics,
            (Paths{"zorvo: skipped C:\\work\\a\\m: it leads back to C:\\work (a directory loop)"}));
}

TEST(DirectoryWalkTest, FindsLoopsBackToARootStart) {
  FakePlatform platform({"a", "a\\b"}, "C:\\");
  platform.AddLink("C:\\a\\b\\top", "C:\\");
  WalkDirectories("go", platform, platform.paths);
  EXPECT_EQ(platform.Announced(), (Paths{".", "a", "a\\b"}));
  EXPECT_EQ(platform.diagnostics,
            (Paths{"zorvo: skipped C:\\a\\b\\top: it leads back to C:\\ (a directory loop)"}));
}

TEST(DirectoryWalkTest, TellsDirectoriesOfTwoVolumesApart) {
  // The same file number on another volume is another directory: the link leads elsewhere.
  FakePlatform platform({"a", "b"});
  platform.AddLink("C:\\work\\a\\to_b", "C:\\work\\b");
  platform.identities["C:\\work"] = {1, 7};
  platform.identities["C:\\work\\b"] = {2, 7};
  WalkDirectories("go", platform, platform.paths);
  EXPECT_EQ(platform.Announced(), (Paths{".", "a", "a\\to_b", "b"}));
  EXPECT_TRUE(platform.diagnostics.empty());
}

}  // namespace
}  // namespace zorvo
