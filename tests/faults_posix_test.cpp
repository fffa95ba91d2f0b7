// The built program where things go wrong: directory loops, interrupts, failing or closed
// standard handles, directories it may not read or that vanish, paths past the limit, odd names.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_posix.h"
#include "e2e_posix.h"
#include "output_lines.h"

extern char** environ;

namespace zorvo::testing {
namespace {

// A command that notes each directory it runs in, in the file "log" at the tree's root.
std::string LogCommand(const TempTree& tree) {
  return "echo \"$PWD\" >> '" + tree.Path("log") + "'";
}

// `command` where the command runs in the tree; anywhere else it ends Zorvo at once instead, so
// that a Zorvo that leaves the tree can neither change nor walk anything outside it.
std::string InTree(const TempTree& tree, const std::string& command) {
  const std::string root = "'" + tree.Path(".") + "'";
  return "case \"$(pwd -P)\" in " + root + "|" + root + "/*) " + command +
         ";; *) kill -KILL $PPID;; esac";
}

// A user id that no account names and no process of this machine has, so that a limit on a
// user's processes counts only the test's own. Told apart by the test's process id, as tests run
// side by side.
std::string UnusedUserId() {
  std::set<unsigned long> used;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) != 0) continue;
      std::istringstream ids(line.substr(4));
      for (unsigned long id; ids >> id;) used.insert(id);
    }
  }
  std::ifstream accounts("/etc/passwd");
  for (std::string line; std::getline(accounts, line);) {
    const std::size_t begin = line.find(':', line.find(':') + 1) + 1;
    if (begin != 0) used.insert(std::strtoul(line.c_str() + begin, nullptr, 10));
  }
  unsigned long id = 2000000000ul + static_cast<unsigned long>(getpid()) % 100000000ul;
  while (used.count(id) != 0) ++id;
  return std::to_string(id);
}

// The words that start the program on `tree` where permissions bite. Run as root, they do not:
// the tree is given to an unused user (a link in it as a link, never what it leads to), and the
// program runs as that user from a copy in `place`, since the build tree may lie below a directory
// that others may not search.
std::vector<std::string> ZorvoAsOwnerOf(const TempTree& tree, const TempTree& place) {
  if (geteuid() != 0) return {ZorvoPath()};
  const std::string user = UnusedUserId();
  RunProcess({"/bin/chown", "-R", "-P", "-h", user + ":" + user, tree.Path(".")}, {});
  const std::filesystem::path copy = place.Root() / "zorvo";
  std::filesystem::copy_file(ZorvoPath(), copy);
  for (const std::filesystem::path& path : {place.Root(), copy}) {
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
  }
  return {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
          copy.string()};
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
  EXPECT_EQ(Sorted(Lines(result.err)),
            Sorted({LoopReport(tree.Path("a/up"), tree.Path(".")),
                    LoopReport(tree.Path("a/here"), tree.Path("a")),
                    LoopReport(tree.Path("a/b/c/top"), tree.Path(".")),
                    LoopReport(tree.Path("x/to_y/to_x"), tree.Path("x")),
                    LoopReport(tree.Path("x/to_y/other/c/top"), tree.Path(".")),
                    LoopReport(tree.Path("y/other/c/top"), tree.Path(".")),
                    LoopReport(tree.Path("y/to_x/to_y"), tree.Path("y")),
                    "zorvo: cannot examine loop in " + tree.Path(".") +
                        ": Too many levels of symbolic links\n"}));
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
      RunZorvo(tree, {InTree(tree, "pwd -P >> '" + tree.Path("log") + "'")}, options);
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
    const std::string command =
        "if [ \"$PWD\" = '" + tree.Path("a") + "' ]; then rm -r ../b; " + c.replacement + "; fi";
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
                                    ? "mkdir -p " + name + "/" + c.child
                                    : std::string("ln -s ") + c.target + " " + name;
    const std::string command = "if [ \"$PWD\" = '" + tree.Path("S/b/a") + "' ]; then cd '" +
                                part.parent_path().string() + "' && mv " + name + " " + name +
                                ".old && " + replace + "; fi";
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
  const std::string command = "pwd -P >> '" + tree.Path("log") + "'; if [ \"$PWD\" = '" +
                              tree.Path("a") + "' ]; then cd .. && mv a a.old && mkdir -p a/b; fi";
  const ProcessResult result = RunZorvo(tree, {InTree(tree, command)});
  EXPECT_EQ(result.out, Visits(tree, {".", "a", "a/b"}));
  EXPECT_EQ(ReadFile(tree.Path("log")),
            tree.Path(".") + "\n" + tree.Path("a") + "\n" + tree.Path("a/b") + "\n");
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

TEST_F(EndToEndTest, EntersWhatADeepPathNamesAfterAMountAboveItWasTakenAway) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "mounting needs root and unshare";
  }
  // In a mount namespace of its own, m is a mount of real; below both, the same chain, deep
  // enough to be watched, with the leaves x and y. The command in x takes the mount away from m
  // while the walk is below it, detached or moved elsewhere: the path of y then names m's own y,
  // where it must run.
  std::string chain = "d";
  for (int level = 2; level <= 150; ++level) chain += "/d";
  std::vector<std::string> visits = {"m"};
  for (std::string below = "m/d"; below.size() <= 2 + chain.size(); below += "/d") {
    visits.push_back(below);
  }
  visits.push_back("m/" + chain + "/x");
  visits.push_back("m/" + chain + "/y");
  for (const std::string change : {"umount -l m", "mount --move m moved"}) {
    SCOPED_TRACE(change);
    for (const char* top : {"m", "real", "moved"}) RemoveTree(tree.Path(top));
    tree.Directories({"m/" + chain + "/x", "m/" + chain + "/y", "real/" + chain + "/x",
                      "real/" + chain + "/y", "moved"});
    const std::string command = "touch ran; if [ \"$PWD\" = '" + tree.Path("m/" + chain + "/x") +
                                "' ]; then cd '" + tree.Path(".") + "' && " + change + "; fi";
    ProcessOptions options;
    options.directory = tree.Root();
    const ProcessResult result = RunProcess(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
         "mount --bind real m || exit 77; cd m && exec \"$0\" \"$1\"", ZorvoPath(), command},
        options);
    if (result.exitCode == 77) GTEST_SKIP() << "no bind mounts here: " << result.err;
    EXPECT_EQ(result.out, Visits(tree, visits));
    EXPECT_TRUE(std::filesystem::exists(tree.Path("m/" + chain + "/y/ran")));
    EXPECT_FALSE(std::filesystem::exists(tree.Path("real/" + chain + "/y/ran")));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(EndToEndTest, NeverEntersAMountOfADirectoryInsideItself) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "mounting needs root and unshare";
  }
  // Each in a mount namespace of its own: the mounts end with it. Made before the walk, or by the
  // command in S/b/a over S/b, below which paths are still pending.
  struct Case {
    const char* before;   // mounted before Zorvo starts, in the tree's root
    const char* command;  // run by Zorvo in S/b/a, in the tree's root
    std::vector<std::string> visits;
    std::string err;
  };
  const Case cases[] = {
      {"mount --bind S S/a/m",
       "",
       {"S", "S/a", "S/b", "S/b/a", "S/b/etc", "S/b/x"},
       LoopReport(tree.Path("S/a/m"), tree.Path("S"))},
      {"",
       "mount --bind / S/b",
       {"S", "S/a", "S/a/m", "S/b", "S/b/a"},
       LoopReport(tree.Path("S/b/etc"), "/", tree.Path("S/b") + " now") +
           LoopReport(tree.Path("S/b/x"), "/", tree.Path("S/b") + " now")},
      {"",
       "mount --bind S S/b",
       {"S", "S/a", "S/a/m", "S/b", "S/b/a"},
       LoopReport(tree.Path("S/b/etc"), tree.Path("S"), tree.Path("S/b") + " now") +
           LoopReport(tree.Path("S/b/x"), tree.Path("S"), tree.Path("S/b") + " now")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + c.command);
    RemoveTree(tree.Path("S"));
    tree.Directories({"S/a/m", "S/b/a", "S/b/etc", "S/b/x"});
    const std::string command = std::string(c.command).empty()
                                    ? "true"
                                    : "if [ \"$PWD\" = '" + tree.Path("S/b/a") + "' ]; then cd '" +
                                          tree.Path(".") + "' && " + c.command + "; fi";
    const std::string script =
        std::string(c.before).empty()
            ? "mount --bind S/a S/a || exit 77; cd S && exec \"$0\" \"$1\""
            : std::string(c.before) + " || exit 77; cd S && exec \"$0\" \"$1\"";
    ProcessOptions options;
    options.directory = tree.Root();
    const ProcessResult result =
        RunProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script,
                    ZorvoPath(), InTree(tree, command)},
                   options);
    if (result.exitCode == 77) GTEST_SKIP() << "no bind mounts here: " << result.err;
    EXPECT_EQ(result.out, Visits(tree, c.visits));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, 1);
  }
}

// t/n leads to store/d1, whose n leads to d2, and so on: t/n/n/.../n goes through one link a
// name, `depth` in the deepest path. The visits, relative to the tree.
std::vector<std::string> MakeLinkChain(const TempTree& tree, int depth) {
  tree.Directories({"t"});
  for (int i = 1; i <= depth; ++i) tree.Directories({"store/d" + std::to_string(i)});
  tree.Link("t/n", "../store/d1");
  for (int i = 1; i < depth; ++i) {
    tree.Link("store/d" + std::to_string(i) + "/n", "../d" + std::to_string(i + 1));
  }
  std::vector<std::string> visits = {"t"};
  for (int i = 1; i <= depth; ++i) visits.push_back(visits.back() + "/n");
  return visits;
}

TEST_F(EndToEndTest, EntersAPathThroughMoreLinksThanTheSystemFollowsAtOnce) {
  // More links in the deepest path than the system resolves in one path.
  constexpr int kDepth = 45;
  const std::vector<std::string> visits = MakeLinkChain(tree, kDepth);
  std::string physical;
  for (int i = 1; i <= kDepth; ++i) physical += tree.Path("store/d" + std::to_string(i)) + "\n";
  ProcessOptions options;
  options.directory = tree.Path("t");
  const ProcessResult result = RunZorvo(tree, {"pwd -P >> '" + tree.Path("log") + "'"}, options);
  EXPECT_EQ(result.out, Visits(tree, visits));
  EXPECT_EQ(ReadFile(tree.Path("log")), tree.Path("t") + "\n" + physical);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);

  // Past the limit a part is judged as anywhere else: the command in the deepest directory's s
  // makes s a link to /, below which s/etc is still pending.
  const std::string deepest = tree.Path("store/d" + std::to_string(kDepth));
  tree.Directories({"store/d" + std::to_string(kDepth) + "/s/etc"});
  const std::string command =
      "if [ \"$(pwd -P)\" = '" + deepest + "/s' ]; then cd .. && mv s s.old && ln -s / s; fi";
  const ProcessResult swapped = RunZorvo(tree, {InTree(tree, command)}, options);
  const std::string s = tree.Path(visits.back() + "/s");
  EXPECT_EQ(swapped.out, Visits(tree, visits) + ">> Zorvo >> " + s + "\n");
  EXPECT_EQ(swapped.err, LoopReport(s + "/etc", "/", s + " now"));
  EXPECT_EQ(swapped.exitCode, 1);
}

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

TEST_F(EndToEndTest, TellsDirectoriesOfTwoFileSystemsApart) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "mounting file systems needs root and unshare";
  }
  tree.Directories({"one", "two"});
  // Two fresh tmpfs mounts, whose roots share one inode number on other devices.
  const std::string script =
      "mount -t tmpfs none one && mount -t tmpfs none two || exit 77; "
      "[ \"$(stat -c %i one)\" = \"$(stat -c %i two)\" ] || exit 78; "
      "ln -s \"$PWD/two\" one/to_two && cd one && exec \"$0\" true";
  ProcessOptions options;
  options.directory = tree.Root();
  const ProcessResult result =
      RunProcess({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, ZorvoPath()}, options);
  if (result.exitCode == 77) GTEST_SKIP() << "no tmpfs mounts here: " << result.err;
  if (result.exitCode == 78) GTEST_SKIP() << "the two roots have different inode numbers here";
  EXPECT_EQ(result.out, Visits(tree, {"one", "one/to_two"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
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
    // The run in a fails, so that a summary line would show if one were written.
    const std::string command = LogCommand(tree) + "; case \"$PWD\" in */a) exit 3;; */b) " +
                                c.setUp + " : > '" + mark + "'; " + c.wait + ";; esac";
    const ProcessResult result = RunZorvo(tree, {command}, options);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "b"}));
    EXPECT_EQ(result.err, "");  // after an interrupt nothing more is said
    EXPECT_EQ(ReadFile(log),
              tree.Path(".") + "\n" + tree.Path("a") + "\n" + tree.Path("b") + "\n" + c.lastWords);
  }
}

TEST_F(EndToEndTest, StopsAtTheFirstFailureWhenTheCommandSaysSo) {
  tree.Directories({"a", "b", "c"});
  // The README's recipe: a failing command ends the walk as Ctrl-C does.
  const ProcessResult result = RunZorvo(
      tree, {InTree(tree, LogCommand(tree) + "; [ \"${PWD##*/}\" != b ] || kill -INT $PPID")});
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(result.out, Visits(tree, {".", "a", "b"}));
  EXPECT_EQ(result.err, "");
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
  struct Case {
    bool closeStderr;
    const char* err;
  };
  const Case cases[] = {
      {false, "zorvo: cannot write to standard output: Bad file descriptor\n"},
      {true, ""},  // what Zorvo reports goes to /dev/null then
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closeStderr ? "all three closed" : "input and output closed");
    std::filesystem::remove(tree.Path("log"));
    // The shell itself shows what it inherited: a redirection would change its own descriptors.
    ProcessOptions options;
    options.closeStdin = true;
    options.closeStdout = true;
    options.closeStderr = c.closeStderr;
    const ProcessResult result =
        RunZorvo(tree,
                 {"fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 2>&1); echo $fds >> '" +
                  tree.Path("log") + "'"},
                 options);
    const std::string err =
        c.closeStderr ? "/dev/null"
                      : (std::filesystem::temp_directory_path() / "zorvo-capture-").string();
    const std::vector<std::string> logged = Lines(ReadFile(tree.Path("log")));
    ASSERT_EQ(logged.size(), 2u);
    for (const std::string& line : logged) {
      EXPECT_EQ(line.substr(0, 20 + err.size()), "/dev/null /dev/null " + err);
    }
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, 1);
  }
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

TEST_F(EndToEndTest, ReportsDirectoriesThatVanishBeforeTheirTurn) {
  for (const char* change : {"rm -r ../b", "mv ../b ../bb"}) {
    SCOPED_TRACE(change);
    RemoveTree(tree.Path("b"));
    RemoveTree(tree.Path("bb"));
    tree.Directories({"a", "b/x", "c"});
    const ProcessResult result = RunZorvo(tree, {InTree(tree, "if [ \"$PWD\" = '" + tree.Path("a") +
                                                                  "' ]; then " + change + "; fi")});
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "c"}));
    EXPECT_EQ(result.err,
              "zorvo: cannot enter " + tree.Path("b") + ": No such file or directory\n");
    EXPECT_EQ(result.exitCode, 1);
  }
}

TEST_F(EndToEndTest, ListsADirectoryRemovedByItsOwnCommandAsEmpty) {
  tree.Directories({"a/x", "c"});
  const ProcessResult result = RunZorvo(tree, {InTree(tree, "if [ \"$PWD\" = '" + tree.Path("a") +
                                                                "' ]; then cd .. && rm -r a; fi")});
  EXPECT_EQ(result.out, Visits(tree, {".", "a", "c"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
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

// The paths, relative to the tree, of a chain of directories named `name` below `first` ("." for
// the tree's root), each inside the one before, as deep as fits in the path limit with `room`
// bytes to spare.
std::vector<std::string> ChainUpToTheLimit(const TempTree& tree, const std::string& first,
                                           const std::string& name, std::size_t room = 0) {
  std::vector<std::string> chain = {first};
  while (tree.Path(chain.back()).size() + 1 + name.size() + room <= PATH_MAX - 1) {
    chain.push_back(chain.back() == "." ? name : chain.back() + "/" + name);
  }
  return chain;
}

// Makes `names` as a chain of directories below `root`, one inside the other, with directory
// descriptors, since no path reaches below the limit; `besideLast` go next to the last one and
// `insideLast` into it.
void MakeChain(const std::string& root, const std::vector<std::string>& names,
               const std::vector<std::string>& besideLast = {},
               const std::vector<std::string>& insideLast = {}) {
  HeldDescriptor directory(open(root.c_str(), O_RDONLY | O_DIRECTORY));
  for (const std::string& name : names) {
    if (&name == &names.back()) {
      for (const std::string& other : besideLast) mkdirat(directory.get(), other.c_str(), 0755);
    }
    ASSERT_EQ(mkdirat(directory.get(), name.c_str(), 0755), 0) << name;
    directory = HeldDescriptor(openat(directory.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
  }
  for (const std::string& other : insideLast) mkdirat(directory.get(), other.c_str(), 0755);
}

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
  const ProcessResult result = RunZorvo(tree, {"mkdir " + name});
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
  for (std::size_t i = 0; i < PATH_MAX / 200 + 1; ++i) script += "cd -P " + name + " && ";
  ProcessOptions options;
  options.directory = tree.Root();
  const ProcessResult result =
      RunProcess({"/bin/sh", "-c", script + "exec \"$0\" true", ZorvoPath()}, options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "zorvo: cannot determine the current directory: File name too long\n");
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, AnnouncesOddNamesByteForByte) {
  const std::vector<std::string> names = {
      " lead", "quo'te",    "dq\"x", "$HOME",        "semi;colon",  "amp&",
      "star*", "new\nline", "-dash", "\x80\xff\xc3", "back\\slash", std::string(255, 'L'),
  };
  for (const std::string& name : names) std::filesystem::create_directory(tree.Root() / name);
  // By their first bytes, capitals as lower case, bytes from 0x80 last.
  const std::vector<std::string> order = {
      ".",           " lead",       "$HOME",      "-dash",
      "amp&",        "back\\slash", "dq\"x",      std::string(255, 'L'),
      "new\nline",   "quo'te",      "semi;colon", "star*",
      "\x80\xff\xc3"};
  std::string expected;
  for (const std::string& name : order) {
    const std::string path = tree.Path(name);
    expected += ">> Zorvo >> " + path + "\n" + path + "\n";
  }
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

TEST_F(EndToEndTest, RunsACommandLineThatBeginsLikeAnOption) {
  // Commands named like the shell's own options, found along PATH.
  tree.Directories({"bin"});
  for (const char* name : {"-h", "+x"}) {
    tree.File(std::string("bin/") + name, std::string("#!/bin/sh\necho ran ") + name + "\n");
    std::filesystem::permissions(tree.Path(std::string("bin/") + name),
                                 std::filesystem::perms::owner_all);
  }
  for (const char* name : {"-h", "+x"}) {
    SCOPED_TRACE(name);
    ProcessOptions options;
    options.environment = {"PATH=" + tree.Path("bin") + ":/usr/bin:/bin"};
    const ProcessResult result = RunZorvo(tree, {name}, options);
    EXPECT_EQ(result.out, Visits(tree, {".", "bin"}, std::string("ran ") + name + "\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
  }
}

// What the command's shell ignores, of the signals Zorvo handles, from /proc.
std::string IgnoredSignalsCommand(const TempTree& tree) {
  std::string report = "ign=0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); echo";
  for (const auto& [name, signal] : std::vector<std::pair<std::string, int>>{
           {"int", SIGINT}, {"quit", SIGQUIT}, {"chld", SIGCHLD}, {"xfsz", SIGXFSZ}}) {
    report += " " + name + "=$(( ign >> " + std::to_string(signal - 1) + " & 1 ))";
  }
  return report + " >> '" + tree.Path("log") + "'";
}

TEST_F(EndToEndTest, KeepsTheSignalsTheCallerSetAndStartsCommandsWithTheirDefaults) {
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "no /proc/self/status here";
  tree.Directories({"a", "b", "c"});
  struct Case {
    const char* name;
    std::vector<int> ignored;
    std::string ignoredByCommands;  // as IgnoredSignalsCommand shows it
  };
  const Case cases[] = {
      {"nothing ignored", {}, "int=0 quit=0 chld=0 xfsz=0"},
      // An interrupt that the caller ignores stays ignored: the command at b sends one to Zorvo.
      {"interrupts ignored", {SIGINT, SIGQUIT}, "int=1 quit=1 chld=0 xfsz=0"},
      // Otherwise the kernel would reap the commands itself, and no run could be awaited.
      {"SIGCHLD ignored", {SIGCHLD}, "int=0 quit=0 chld=0 xfsz=0"},
      {"SIGXFSZ ignored", {SIGXFSZ}, "int=0 quit=0 chld=0 xfsz=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tree.Path("log"));
    ProcessOptions options;
    options.ignoredSignals = c.ignored;
    const std::string interrupt =
        c.ignored.empty() || c.ignored[0] != SIGINT
            ? ""
            : "; case \"$PWD\" in */b) kill -INT $PPID; kill -QUIT $PPID;; esac";
    const ProcessResult result = RunZorvo(tree, {IgnoredSignalsCommand(tree) + interrupt}, options);
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "b", "c"}));
    std::string expected;
    for (int run = 0; run < 4; ++run) expected += c.ignoredByCommands + "\n";
    EXPECT_EQ(ReadFile(tree.Path("log")), expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(EndToEndTest, GoesOnWhenStandardOutputReachesTheFileSizeLimit) {
  tree.Directories({"a", "b", "c", "d", "e"});
  ProcessOptions options;
  options.stdoutPath = tree.Path("out");
  options.fileSizeLimit = 100;  // less than two announcements
  const ProcessResult result = RunZorvo(tree, {": > ran"}, options);
  for (const char* directory : {".", "a", "b", "c", "d", "e"}) {
    EXPECT_TRUE(std::filesystem::exists(tree.Root() / directory / "ran")) << directory;
  }
  // Only what Zorvo writes: a coverage build cannot write its data past the limit and says so.
  EXPECT_EQ(ZorvoLines(result.err), "zorvo: cannot write to standard output: File too large\n");
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 1);
}

// A pipe made non-blocking, as a command may leave the one it shares with Zorvo, and full before
// Zorvo starts, so that its first line cannot be written at once: ends[1] is the full end, and
// the return value how much it holds.
std::size_t MakeFullNonBlockingPipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) return 0;
  std::size_t filled = 0;
  const std::string filler(512, 'f');
  for (ssize_t n; (n = write(ends[1], filler.data(), filler.size())) > 0;) filled += n;
  return filled;
}

// Reads `from` to its end slowly, after `delay`, into `received`, with `pause` after each read.
void ReadSlowly(int from, std::chrono::milliseconds delay, std::string* received,
                std::chrono::microseconds pause = std::chrono::microseconds(100)) {
  std::this_thread::sleep_for(delay);
  char buffer[256];
  for (ssize_t n; (n = read(from, buffer, sizeof buffer)) > 0;) {
    received->append(buffer, n);
    std::this_thread::sleep_for(pause);
  }
  close(from);
}

TEST_F(EndToEndTest, WaitsForStandardHandlesThatWereMadeNonBlocking) {
  // Paths longer than a pipe takes in one write, near the path limit, are written on where the
  // last write stopped.
  const std::string name(250, 'n');
  std::vector<std::string> deep = ChainUpToTheLimit(tree, "deep", name);
  std::vector<std::string> chain(deep.size() - 1, name);
  chain.insert(chain.begin(), "deep");
  // The last one as long as a path can be, so that its line is longer than PIPE_BUF.
  const std::string last(PATH_MAX - 1 - tree.Path(deep.back()).size() - 1, 'l');
  chain.push_back(last);
  deep.push_back(deep.back() + "/" + last);
  ASSERT_GT(Visits(tree, {deep.back()}).size(), std::size_t{PIPE_BUF});
  struct Case {
    const char* name;
    bool output, error;  // which of the two is the pipe
    bool deep;
    std::string command;
    std::string diagnostics;
  };
  const std::string summary = "zorvo: the command failed in 4 of 4 directories\n";
  const Case cases[] = {
      {"announcements", true, false, false, "true", ""},
      {"announcements longer than the pipe takes at once", true, false, true, "true", ""},
      // Written while the pipe is still full: the walk does not wait for standard output here.
      {"diagnostics", false, true, false, "exit 3", summary},
      {"both (2>&1)", true, true, false, "exit 3", summary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(tree.Path("deep"));
    tree.Directories({"a", "b", "c"});
    if (c.deep) MakeChain(tree.Path("."), chain);
    int ends[2];
    const std::size_t filled = MakeFullNonBlockingPipe(ends);
    ASSERT_GT(filled, 0u);
    ProcessOptions options;
    if (c.output) options.stdoutDescriptor = ends[1];
    if (c.error) options.stderrDescriptor = ends[1];
    std::string received;
    options.meanwhile = [&](int) {
      close(ends[1]);
      // Slower than the writer, so that a long line finds room for only part of it.
      ReadSlowly(ends[0], std::chrono::milliseconds(200), &received,
                 std::chrono::microseconds(c.deep ? 1000 : 100));
    };
    const ProcessResult result = RunZorvo(tree, {c.command}, options);
    ASSERT_GE(received.size(), filled);
    std::vector<std::string> visits = {".", "a", "b", "c"};
    if (c.deep) visits.insert(visits.end(), deep.begin(), deep.end());
    const std::string announced = Visits(tree, visits);
    EXPECT_EQ(received.substr(filled),
              (c.output ? announced : "") + (c.error ? c.diagnostics : ""));
    EXPECT_EQ(result.out, c.output ? "" : announced);
    EXPECT_EQ(result.err, c.error ? "" : c.diagnostics);
    EXPECT_EQ(result.exitCode, c.diagnostics.empty() ? 0 : 1);
  }
}

// Whether the process `pid` ends within two seconds; it is left for its parent to reap.
bool EndsWithinTwoSeconds(int pid) {
  for (int i = 0; i < 200; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(EndToEndTest, AnInterruptEndsAWaitForStandardOutput) {
  tree.Directories({"a"});
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "a blocking pipe" : "a non-blocking pipe, waited for");
    std::filesystem::remove(tree.Path("log"));
    int ends[2];
    const std::size_t filled = MakeFullNonBlockingPipe(ends);
    ASSERT_GT(filled, 0u);
    if (blocking) {
      ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
    }
    ProcessOptions options;
    options.stdoutDescriptor = ends[1];
    bool endedInTime = false;
    options.meanwhile = [&](int pid) {
      close(ends[1]);
      // Zorvo waits for the pipe with its first announcement when the interrupt comes; nobody
      // reads it until Zorvo has ended, or two seconds have gone by.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(pid, SIGINT);
      endedInTime = EndsWithinTwoSeconds(pid);
      std::string received;
      ReadSlowly(ends[0], std::chrono::milliseconds(0), &received);
    };
    const ProcessResult result = RunZorvo(tree, {LogCommand(tree)}, options);
    EXPECT_TRUE(endedInTime);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_FALSE(std::filesystem::exists(tree.Path("log")));  // and nothing was started
    EXPECT_EQ(result.err, "");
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

TEST_F(EndToEndTest, AnnouncesTheStartAsTheCallerReachedIt) {
  tree.Directories({"real/inner", "other"});
  tree.Link("via", "real");
  struct Case {
    std::string pwd;
    std::string start;  // as announced
  };
  const Case cases[] = {
      {tree.Path("via"), "via"},
      {tree.Path("other"), "real"},       // another directory: the physical path
      {tree.Path("via/../via"), "real"},  // not as `pwd -L` takes it
      {tree.Path("./via"), "real"},
      {tree.Path(".") + "//via", "real"},
      {tree.Path("via") + "/", "real"},
      {"via", "real"},
      {".", "real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pwd);
    ProcessOptions options;
    options.directory = tree.Path("via");
    options.environment = {"PWD=" + c.pwd};
    const ProcessResult result = RunZorvo(tree, {"pwd"}, options);
    const std::string start = tree.Path(c.start);
    EXPECT_EQ(result.out, ">> Zorvo >> " + start + "\n" + start + "\n>> Zorvo >> " + start +
                              "/inner\n" + start + "/inner\n");
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(EndToEndTest, ReportsAUsageTextThatCannotBeWritten) {
  ProcessOptions options;
  options.stdoutPath = "/dev/full";
  const ProcessResult result = RunZorvo(tree, {}, options);
  EXPECT_EQ(result.err, "zorvo: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(result.exitCode, 2);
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

TEST_F(EndToEndTest, AnInterruptEndsAWaitForTheLastDiagnostic) {
  struct Case {
    const char* name;
    bool blocking;
    bool lastCannotBeListed;  // the last line is a `cannot list`; otherwise the summary
  };
  const Case cases[] = {
      {"the summary, a blocking pipe", true, false},
      {"the summary, a non-blocking pipe, waited for", false, false},
      {"the last cannot list, a blocking pipe", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(tree.Root());
    std::filesystem::create_directory(tree.Root());
    tree.Directories({"a", "z"});
    std::vector<std::string> arguments = {ZorvoPath()};
    const TempTree programCopy;
    if (c.lastCannotBeListed) {
      arguments = ZorvoAsOwnerOf(tree, programCopy);
      std::filesystem::permissions(
          tree.Path("z"), std::filesystem::perms::owner_exec | std::filesystem::perms::owner_write);
    }
    const std::string log = tree.Path("log");
    arguments.push_back(LogCommand(tree) + (c.lastCannotBeListed ? "" : "; false"));
    int ends[2];
    ASSERT_GT(MakeFullNonBlockingPipe(ends), 0u);
    if (c.blocking) {
      ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
    }
    ProcessOptions options;
    options.directory = tree.Root();
    options.stderrDescriptor = ends[1];
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak check needs a process
    bool endedInTime = false;
    options.meanwhile = [&](int pid) {
      close(ends[1]);
      // Every command has run: Zorvo is at its last line, which the full pipe holds up.
      for (int i = 0; i < 2000 && Lines(ReadFile(log)).size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(pid, SIGINT);
      endedInTime = EndsWithinTwoSeconds(pid);
      std::string received;
      ReadSlowly(ends[0], std::chrono::milliseconds(0), &received);
    };
    const ProcessResult result = RunProcess(arguments, options);
    EXPECT_TRUE(endedInTime);
    EXPECT_EQ(result.out, Visits(tree, {".", "a", "z"}));
    EXPECT_EQ(ReadFile(log), tree.Path(".") + "\n" + tree.Path("a") + "\n" + tree.Path("z") + "\n");
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.exitCode, -1);
  }
}

TEST_F(EndToEndTest, NamesWhatFailsWhenTheSystemHasNoMemoryForAProcess) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "a process namespace needs root and unshare";
  }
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
