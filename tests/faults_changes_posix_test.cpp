// The built program on a tree that its commands change: a directory or a part of a path that
// leads elsewhere, or is gone, by the time its turn comes.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "faults_posix.h"

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, DecidesWhereADirectoryLeadsWhenItsTurnComes) {
  struct Case {
    const char* replacement;  // what an earlier command makes of b
    std::vector<std::string> visits;
    std::string ancestor;  // the directory it leads back to, if it does
  };
  const std::string parent = tree.Root().parent_path().string();
  const Case cases[] = {
      {"ln -s / ../b", {".", "a"}, "/"},
      {"ln -s .. ../b", {".", "a"}, parent},
      {"ln -s . ../b", {".", "a"}, tree.Path(".")},
      // Made again as a directory of its own: entered as any directory is.
      {"mkdir -p ../b/new", {".", "a", "b", "b/new"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replacement);
    RemoveTree(tree.Path("a"));
    RemoveTree(tree.Path("b"));
    tree.Directories({"a", "b/sub"});
    const std::string command = OnlyIn(tree.Path("a"), std::string("rm -r ../b; ") + c.replacement);
    const ProcessResult result = RunZorvo(tree, {InTree(tree, command)});
    EXPECT_EQ(result.out, Visits(tree, c.visits));
    EXPECT_EQ(result.err, c.ancestor.empty() ? "" : LoopReport(tree.Path("b"), c.ancestor));
    EXPECT_EQ(result.exitCode, c.ancestor.empty() ? 0 : 1);
  }
}

TEST_F(EndToEndTest, DecidesWhereEveryPartOfAPathLeadsWhenItsTurnComes) {
  // The command in S/b/a replaces a part listed already, b or the start S itself, by a link: the
  // pending paths below it are reached through it. Outside the tree the command kills Zorvo
  // (InTree), so nothing runs there.
  struct Case {
    const char* part;    // what the command replaces
    const char* target;  // of the link put in its place; empty: made again as a directory
    const char* child;   // a directory below the part, still pending then
    std::vector<std::string> visits;
    std::vector<std::pair<std::string, std::string>> loops;  // pending path, where it leads back
  };
  const std::string parent = tree.Root().parent_path().string();
  const Case cases[] = {
      {"S/b", "/", "usr", {"S", "S/b", "S/b/a", "S/c", "S/c/d"}, {{"S/b/usr", "/"}}},
      {"S/b", "..", "S", {"S", "S/b", "S/b/a", "S/c", "S/c/d"}, {{"S/b/S", tree.Path(".")}}},
      {"S/b", ".", "c", {"S", "S/b", "S/b/a", "S/c", "S/c/d"}, {{"S/b/c", tree.Path("S")}}},
      // Elsewhere in the tree: followed, as a link that stood there from the start would be.
      {"S/b", "c", "d", {"S", "S/b", "S/b/a", "S/b/d", "S/c", "S/c/d"}, {}},
      {"S/b", "", "x", {"S", "S/b", "S/b/a", "S/b/x", "S/c", "S/c/d"}, {}},
      // The start itself: its own path and the directories above it count as much.
      {"S", "/", "etc", {"S", "S/b", "S/b/a"}, {{"S/c", "/"}, {"S/etc", "/"}}},
      {"S",
       ".",
       "etc",
       {"S", "S/b", "S/b/a"},
       {{"S/c", tree.Path(".")}, {"S/etc", tree.Path(".")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " -> " + c.target);
    RemoveTree(tree.Path("S"));
    RemoveTree(tree.Path("S.old"));
    tree.Directories({"S/b/a", std::string(c.part) + "/" + c.child, "S/c/d"});
    const std::filesystem::path part = tree.Root() / c.part;
    const std::string name = part.filename().string();
    const std::string replace = std::string(c.target).empty()
                                    ? Sh("mkdir -p {}", {name + "/" + c.child})
                                    : Sh("ln -s {} {}", {c.target, name});
    const std::string command = OnlyIn(
        tree.Path("S/b/a"),
        Sh("cd {} && mv {} {} && ", {part.parent_path().string(), name, name + ".old"}) + replace);
    ProcessOptions options;
    options.directory = tree.Path("S");
    const ProcessResult result = RunZorvo(tree, {InTree(tree, command)}, options);
    EXPECT_EQ(result.out, Visits(tree, c.visits));
    std::string loops;
    for (const auto& [pending, ancestor] : c.loops) {
      loops += LoopReport(tree.Path(pending), ancestor, part.string() + " now");
    }
    EXPECT_EQ(result.err, loops);
    EXPECT_EQ(result.exitCode, c.loops.empty() ? 0 : 1);
  }
}

TEST_F(EndToEndTest, EntersWhatAPathNamesWhenItsTurnComes) {
  // The command in a moves a away and makes a/b anew: the pending a/b is the new one, not the b
  // of the directory Zorvo entered as a.
  tree.Directories({"a/b"});
  const std::string command = Sh("pwd -P >> {}; ", {tree.Path("log")}) +
                              OnlyIn(tree.Path("a"), "cd .. && mv a a.old && mkdir -p a/b");
  const ProcessResult result = RunZorvo(tree, {InTree(tree, command)});
  EXPECT_EQ(result.out, Visits(tree, {".", "a", "a/b"}));
  EXPECT_EQ(ReadFile(tree.Path("log")),
            tree.Path(".") + "\n" + tree.Path("a") + "\n" + tree.Path("a/b") + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(EndToEndTest, ReportsDirectoriesThatVanishBeforeTheirTurn) {
  for (const char* change : {"rm -r ../b", "mv ../b ../bb"}) {
    SCOPED_TRACE(change);
    RemoveTree(tree.Path("b"));
    RemoveTree(tree.Path("bb"));
    tree.Directories({"a", "b/x", "c"});
    const ProcessResult result = RunZorvo(tree, {InTree(tree, OnlyIn(tree.Path("a"), change))});
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "c"}));
    EXPECT_EQ(result.err,
              "zorvo: cannot enter " + tree.Path("b") + ": No such file or directory\n");
    EXPECT_EQ(result.exitCode, 1);
  }
}

TEST_F(EndToEndTest, ListsADirectoryRemovedByItsOwnCommandAsEmpty) {
  tree.Directories({"a/x", "c"});
  const ProcessResult result =
      RunZorvo(tree, {InTree(tree, OnlyIn(tree.Path("a"), "cd .. && rm -r a"))});
  EXPECT_EQ(result.out, Visits(tree, {".", "a", "c"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace zorvo::testing
