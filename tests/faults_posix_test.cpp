// The built program on chains deep enough for the watch of the directories above them: a
// directory or a mount above the walk that goes away while the walk is below it.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faults_posix.h"

namespace zorvo::testing {
namespace {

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

}  // namespace
}  // namespace zorvo::testing
