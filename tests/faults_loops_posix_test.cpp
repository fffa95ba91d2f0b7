// The built program where links lead back into the walk: loops below the start, the directories
// above it, a start reached through a link, and paths through more links than one lookup follows.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "faults_posix.h"

namespace zorvo::testing {
namespace {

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
  // In the walk's order: the listing that finds the link to itself, then each loop as its turn
  // comes.
  EXPECT_EQ(result.err, "zorvo: cannot examine loop in " + tree.Path(".") +
                            ": Too many levels of symbolic links\n" +
                            LoopReport(tree.Path("a/b/c/top"), tree.Path(".")) +
                            LoopReport(tree.Path("a/here"), tree.Path("a")) +
                            LoopReport(tree.Path("a/up"), tree.Path(".")) +
                            LoopReport(tree.Path("x/to_y/other/c/top"), tree.Path(".")) +
                            LoopReport(tree.Path("x/to_y/to_x"), tree.Path("x")) +
                            LoopReport(tree.Path("y/other/c/top"), tree.Path(".")) +
                            LoopReport(tree.Path("y/to_x/to_y"), tree.Path("y")));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, NeverEntersADirectoryAboveTheStart) {
  tree.Directories({"p/start/a"});
  tree.Link("p/start/up", "..");
  tree.Link("p/start/a/root", "/");
  ProcessOptions options;
  options.directory = tree.Path("p/start");
  const ProcessResult result = RunZorvo(tree, {"true"}, options);
  EXPECT_EQ(result.out, Visits(tree, {"p/start", "p/start/a"}));
  EXPECT_EQ(result.err, LoopReport(tree.Path("p/start/a/root"), "/") +
                            LoopReport(tree.Path("p/start/up"), tree.Path("p")));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, KnowsTheRealAncestorsOfAStartReachedThroughALink) {
  // A home directory reached through a link: the directories above its real path hold it too.
  tree.Directories({"t/x", "t/elsewhere/real/inner", "t/elsewhere/other"});
  tree.Link("t/x/via", "../elsewhere/real");
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"up", ".."}, {"u1", ".."}, {"u2", "../.."}, {"u3", "../../.."}}) {
    tree.Link("t/elsewhere/real/" + link, target);
  }
  ProcessOptions options;
  options.directory = tree.Path("t/x/via");
  options.environment = {"PWD=" + tree.Path("t/x/via")};
  const ProcessResult result =
      RunZorvo(tree, {InTree(tree, Sh("pwd -P >> {}", {tree.Path("log")}))}, options);
  EXPECT_EQ(result.out, Visits(tree, {"t/x/via", "t/x/via/inner"}));
  EXPECT_EQ(ReadFile(tree.Path("log")),
            tree.Path("t/elsewhere/real") + "\n" + tree.Path("t/elsewhere/real/inner") + "\n");
  EXPECT_EQ(result.err, LoopReport(tree.Path("t/x/via/u1"), tree.Path("t/elsewhere")) +
                            LoopReport(tree.Path("t/x/via/u2"), tree.Path("t")) +
                            LoopReport(tree.Path("t/x/via/u3"), tree.Path(".")) +
                            LoopReport(tree.Path("t/x/via/up"), tree.Path("t/elsewhere")));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, EntersAStartReachedThroughALinkToItsOwnAncestor) {
  // The user stands in links/up, which is the tree's root: the start is where the user chose to
  // be, whatever leads there, and the way back into it is the loop.
  tree.Directories({"links"});
  tree.Link("links/up", "..");
  ProcessOptions options;
  options.directory = tree.Path("links/up");
  options.environment = {"PWD=" + tree.Path("links/up")};
  const ProcessResult result = RunZorvo(tree, {"true"}, options);
  EXPECT_EQ(result.out, Visits(tree, {"links/up", "links/up/links"}));
  EXPECT_EQ(result.err, LoopReport(tree.Path("links/up/links/up"), tree.Path("links/up")));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, EntersAPathThroughMoreLinksThanTheSystemFollowsAtOnce) {
  // More links in the deepest path than the system resolves in one path.
  constexpr int kDepth = 45;
  const std::vector<std::string> visits = MakeLinkChain(tree, kDepth);
  std::string physical;
  for (int i = 1; i <= kDepth; ++i) physical += tree.Path("store/d" + std::to_string(i)) + "\n";
  ProcessOptions options;
  options.directory = tree.Path("t");
  const ProcessResult result = RunZorvo(tree, {Sh("pwd -P >> {}", {tree.Path("log")})}, options);
  EXPECT_EQ(result.out, Visits(tree, visits));
  EXPECT_EQ(ReadFile(tree.Path("log")), tree.Path("t") + "\n" + physical);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);

  // Past the limit a part is judged as anywhere else: the command in the deepest directory's s
  // makes s a link to /, below which s/etc is still pending.
  const std::string deepest = tree.Path("store/d" + std::to_string(kDepth));
  tree.Directories({"store/d" + std::to_string(kDepth) + "/s/etc"});
  const std::string command =
      OnlyIn(deepest + "/s", "cd .. && mv s s.old && ln -s / s", Named::kPhysically);
  const ProcessResult swapped = RunZorvo(tree, {InTree(tree, command)}, options);
  const std::string s = tree.Path(visits.back() + "/s");
  EXPECT_EQ(swapped.out, Visits(tree, visits) + ">> Zorvo >> " + s + "\n");
  EXPECT_EQ(swapped.err, LoopReport(s + "/etc", "/", s + " now"));
  EXPECT_EQ(swapped.exitCode, 1);
}

}  // namespace
}  // namespace zorvo::testing
