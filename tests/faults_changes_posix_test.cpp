// The built program on a tree that its commands change: a directory or a part of a path that
// leads elsewhere, or is gone, by the time its turn comes; a directory made again by its own
// command; the start replaced.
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
    // The start replaced: the walk cannot go back to it, and says so.
    if (std::string(c.part) == "S") {
      loops += "zorvo: cannot return to " + tree.Path("S") + ": it now leads elsewhere\n";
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

TEST_F(EndToEndTest, EntersWhatADeepPathNamesAfterADirectoryAboveItMoved) {
  // Below w, a chain deep enough that its directories are entered a name at a time below a watch,
  // then two branches. A command in the chain's last directory, or at the foot of the first
  // branch, moves a directory above it out of the walk and puts the same names in its place,
  // made anew or as a link to a copy. Every command after it must run where its path leads now.
  std::string chain = "w/d";
  std::vector<std::string> visits = {"w", chain};
  for (int level = 2; level <= 150; ++level) visits.push_back(chain += "/d");
  for (const char* branch : {"/a", "/b"}) {
    for (const char* below : {"", "/d", "/d/d"}) visits.push_back(chain + branch + below);
  }
  const std::string branches[] = {chain + "/a/d/d", chain + "/b/d/d"};
  struct Case {
    std::string trigger;  // where the command makes the change
    std::string moved;    // the directory it moves away
    bool link;            // a link to a copy in its place, or the directories made anew
  };
  std::vector<Case> cases;
  for (const std::string& trigger : {chain, branches[0]}) {
    // Ten levels below w, 140, and the chain's last directory.
    for (const std::string& moved : {visits[10], visits[140], chain}) {
      for (const bool link : {false, true}) cases.push_back({trigger, moved, link});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.trigger.size()) + " " + std::to_string(c.moved.size()) +
                 (c.link ? " link" : " anew"));
    for (const char* top : {"w", "moved", "copy", "log"}) RemoveTree(tree.Path(top));
    tree.Directories({branches[0], branches[1], "moved"});
    const std::string made = c.link ? tree.Path("copy") : tree.Path(c.moved);
    std::string change =
        "mv '" + tree.Path(c.moved) + "' '" + tree.Path("moved/it") + "' && mkdir -p";
    for (const std::string& branch : branches) {
      change += " '" + made + branch.substr(c.moved.size()) + "'";
    }
    if (c.link) change += " && ln -s '" + made + "' '" + tree.Path(c.moved) + "'";
    const std::string command = "pwd -P >> '" + tree.Path("log") + "'; if [ \"$PWD\" = '" +
                                tree.Path(c.trigger) + "' ]; then " + change + "; fi";
    ProcessOptions options;
    options.directory = tree.Path("w");
    const ProcessResult result = RunZorvo(tree, {InTree(tree, command)}, options);
    EXPECT_EQ(result.out, Visits(tree, visits));
    // After the change, what the paths lead to: the same names made anew, or the copy.
    std::string expected;
    bool changed = false;
    for (const std::string& visit : visits) {
      expected +=
          (changed && c.link ? made + visit.substr(c.moved.size()) : tree.Path(visit)) + "\n";
      changed = changed || visit == c.trigger;
    }
    EXPECT_EQ(ReadFile(tree.Path("log")), expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(EndToEndTest, ListsADirectoryItsOwnCommandMadeAgain) {
  struct Case {
    const char* what;
    const char* remake;  // run in the start by the command of a, which held old/
    std::vector<std::string> visits;
    std::string err;
  };
  const Case cases[] = {
      {"made again", "rm -r a && mkdir -p a/new/deeper", {".", "a", "a/new", "a/new/deeper"}, ""},
      // What is recorded of a is what the walk listed, the new one: its link to itself is a loop.
      {"made again holding a link to itself",
       "rm -r a && mkdir -p a/new && ln -s . a/self",
       {".", "a", "a/new"},
       LoopReport(tree.Path("a/self"), tree.Path("a"))},
      {"removed", "rm -r a", {".", "a"}, ""},
      {"a file in its place", "rm -r a && touch a", {".", "a"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(tree.Path("a"));
    tree.Directories({"a/old"});
    const ProcessResult result =
        RunZorvo(tree, {OnlyIn(tree.Path("a"), Sh("cd {} && ", {tree.Path(".")}) + c.remake)});
    EXPECT_EQ(result.out, Visits(tree, c.visits));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, c.err.empty() ? 0 : 1);
  }
  // The start made again by its own command: listed, and the one gone back to at the end.
  tree.Directories({"S/old"});
  ProcessOptions options;
  options.directory = tree.Path("S");
  const ProcessResult result = RunZorvo(
      tree, {OnlyIn(tree.Path("S"), Sh("cd {} && rm -r S && mkdir -p S/new", {tree.Path(".")}))},
      options);
  EXPECT_EQ(result.out, Visits(tree, {"S", "S/new"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(EndToEndTest, SaysWhereAPartAboveTheStartNowLeadsToTheStart) {
  // The command in a puts, in place of p, a link to the start itself.
  tree.Directories({"p/S/a", "p/S/c"});
  ProcessOptions options;
  options.directory = tree.Path("p/S");
  const ProcessResult result = RunZorvo(
      tree,
      {OnlyIn(tree.Path("p/S/a"), Sh("cd {} && mv p p.old && ln -s p.old/S p", {tree.Path(".")}))},
      options);
  EXPECT_EQ(result.out, Visits(tree, {"p/S", "p/S/a"}));
  EXPECT_EQ(result.err, LoopReport(tree.Path("p/S/c"), tree.Path("p/S"), tree.Path("p") + " now") +
                            "zorvo: cannot return to " + tree.Path("p/S") +
                            ": No such file or directory\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, ReturnsOnlyToTheStartItself) {
  // The last command moves the start away, and leaves at its path a link elsewhere, or nothing.
  struct Case {
    const char* what;
    const char* after;  // run in the tree's root once S is moved to S.old
    std::string err;
  };
  const Case cases[] = {
      {"a link to another directory", "ln -s other S", ": it now leads elsewhere"},
      {"a link to the root", "ln -s / S", ": it now leads elsewhere"},
      {"nothing", "true", ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* top : {"S", "S.old", "other"}) RemoveTree(tree.Path(top));
    tree.Directories({"S/a", "other"});
    ProcessOptions options;
    options.directory = tree.Path("S");
    const ProcessResult result = RunZorvo(
        tree, {OnlyIn(tree.Path("S/a"), Sh("cd {} && mv S S.old && ", {tree.Path(".")}) + c.after)},
        options);
    EXPECT_EQ(result.out, Visits(tree, {"S", "S/a"}));
    EXPECT_EQ(result.err, "zorvo: cannot return to " + tree.Path("S") + c.err + "\n");
    EXPECT_EQ(result.exitCode, 1);
  }
}

}  // namespace
}  // namespace zorvo::testing
