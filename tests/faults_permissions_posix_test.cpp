// The built program where permissions bite: directories it may not read or enter, decided when
// their turn comes. As root, the program runs as a user of its own (ZorvoAsOwnerOf).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "faults_posix.h"

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, RunsInADirectoryPastTheLinkLimitThatItMayEnterButNotRead) {
  const std::vector<std::string> visits = MakeLinkChain(tree, 45);
  const TempTree programCopy;
  std::vector<std::string> arguments = ZorvoAsOwnerOf(tree, programCopy);
  std::filesystem::permissions(tree.Path("store/d45"), std::filesystem::perms::owner_write |
                                                           std::filesystem::perms::owner_exec);
  arguments.push_back(LogCommand(tree));
  ProcessOptions options;
  options.directory = tree.Path("t");
  const ProcessResult result = RunProcess(arguments, options);
  EXPECT_EQ(result.out, Visits(tree, visits));
  EXPECT_EQ(ZorvoLines(result.err),
            "zorvo: cannot list " + tree.Path(visits.back()) + ": Permission denied\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, ReportsDirectoriesItMayNotReadOrEnter) {
  tree.Directories({"closed/inside", "locked/inside", "open"});
  tree.Link("peek", "closed/inside");  // its target cannot be examined
  const TempTree programCopy;
  std::vector<std::string> arguments = ZorvoAsOwnerOf(tree, programCopy);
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
  // Only what Zorvo writes: a coverage build's own complaints may stand beside it.
  EXPECT_EQ(ZorvoLines(result.err), "zorvo: cannot examine peek in " + tree.Path(".") +
                                        ": Permission denied\nzorvo: cannot enter " +
                                        tree.Path("closed") +
                                        ": Permission denied\nzorvo: cannot list " +
                                        tree.Path("locked") + ": Permission denied\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, DecidesWhetherADirectoryCanBeListedOnceItsCommandHasRun) {
  // Permissions do not bite root: then the walk runs as another user, on a tree that user owns.
  struct Case {
    const char* name;
    const char* command;  // run in every directory
    std::vector<std::string> visits;
    bool barUnlisted;
  };
  const Case cases[] = {
      // foo is searchable but unreadable until its command lets its owner read it.
      {"made readable", "chmod u+r .", {".", "foo", "foo/bar", "foo/bar/baz"}, false},
      {"made unreadable",
       "[ \"${PWD##*/}\" != bar ] || chmod u-r .",
       {".", "foo", "foo/bar"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(tree.Path("foo"));
    tree.Directories({"foo/bar/baz"});
    const TempTree programCopy;
    std::vector<std::string> arguments = ZorvoAsOwnerOf(tree, programCopy);
    if (std::string(c.name) == "made readable") {
      std::filesystem::permissions(tree.Path("foo"), std::filesystem::perms::owner_write |
                                                         std::filesystem::perms::owner_exec);
    }
    arguments.push_back(InTree(tree, c.command));
    ProcessOptions options;
    options.directory = tree.Root();
    const ProcessResult result = RunProcess(arguments, options);
    EXPECT_EQ(result.out, Visits(tree, c.visits));
    const std::string err =
        c.barUnlisted ? "zorvo: cannot list " + tree.Path("foo/bar") + ": Permission denied\n" : "";
    EXPECT_EQ(ZorvoLines(result.err), err);
    EXPECT_EQ(result.exitCode, err.empty() ? 0 : 1);
  }
}

TEST_F(EndToEndTest, EntersNothingBelowAnAncestorLockedOnTheWayHoweverDeep) {
  // A chain reaching 140 levels below the root; the command of its directory 135 levels down takes
  // every permission from its ancestor 130 levels down. The directory below can then be reached
  // by no path, as a shallow one could not either.
  // The chain's directory `levels` below the root.
  const auto at = [&](std::size_t levels) {
    std::string path = tree.Path(".");
    while (static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) < levels) {
      path += "/d";
    }
    return path;
  };
  tree.Directories({at(140).substr(tree.Path(".").size() + 1)});
  const TempTree programCopy;
  std::vector<std::string> arguments = ZorvoAsOwnerOf(tree, programCopy);
  arguments.push_back(OnlyIn(at(135), Sh("chmod 000 {}", {at(130)})));
  ProcessOptions options;
  options.directory = tree.Root();
  const ProcessResult result = RunProcess(arguments, options);
  std::vector<std::string> visits = {"."};
  for (std::string path = "d"; tree.Path(path).size() <= at(135).size(); path += "/d") {
    visits.push_back(path);
  }
  EXPECT_EQ(result.out, Visits(tree, visits));
  EXPECT_EQ(ZorvoLines(result.err), "zorvo: cannot enter " + at(136) + ": Permission denied\n");
  EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
}  // namespace zorvo::testing
