// The built program where mounts meet the walk: a directory mounted inside itself, file systems
// whose directories share inode numbers, a mount above taken away, an overlay, and a new file
// system's numbers given again. Each runs in a mount namespace of its own.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "faults_posix.h"

namespace zorvo::testing {
namespace {

TEST_F(EndToEndTest, NeverEntersAMountOfADirectoryInsideItself) {
  if (const auto missing = MissingRootOrUnshare("mounting")) GTEST_SKIP() << *missing;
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
    const std::string command =
        std::string(c.command).empty()
            ? "true"
            : OnlyIn(tree.Path("S/b/a"), Sh("cd {} && ", {tree.Path(".")}) + c.command);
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

TEST_F(EndToEndTest, TellsDirectoriesOfTwoFileSystemsApart) {
  if (const auto missing = MissingRootOrUnshare("mounting file systems")) GTEST_SKIP() << *missing;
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

TEST_F(EndToEndTest, EntersWhatADeepPathNamesAfterAMountAboveItWasTakenAway) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "mounting needs root and unshare";
  }
  // In a mount namespace of its own, m is a mount of real; below both, the same deep chain, with
  // the leaves x and y. The command in x takes the mount away from m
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
    // The start, real's mount, is no longer at m: there is no going back to it.
    EXPECT_EQ(result.err,
              "zorvo: cannot return to " + tree.Path("m") + ": it now leads elsewhere\n");
    EXPECT_EQ(result.exitCode, 1);
  }
}

TEST_F(EndToEndTest, ListsADirectoryMadeAgainOnAnOverlay) {
  // An overlay whose upper layer is a tmpfs, so that mv of a directory from the lower layer
  // copies it and removes the original: the command in a/x moves a away and puts the same names
  // back, removing the directory it runs in.
  tree.Directories({"lower/a/x/old", "upper", "merged"});
  const ProcessResult result = RunZorvoAfterMounting(
      tree,
      "mount -t tmpfs upper upper && mkdir upper/u upper/w && mount -t overlay merged "
      "-o lowerdir=lower,upperdir=upper/u,workdir=upper/w merged",
      tree.Path("merged"),
      OnlyIn(tree.Path("merged/a/x"),
             "cd ../.. && mv a a.moved && mkdir -p a/x/new && [ ! -d a.moved/x/new ]"));
  if (result.exitCode == 77) GTEST_SKIP() << "no overlay mounts here: " << result.err;
  EXPECT_EQ(result.out, Visits(tree, {"merged", "merged/a", "merged/a/x", "merged/a/x/new"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(EndToEndTest, SeesNoLoopWhereANewDirectoryTookARemovedOnesNumber) {
  // On a new ext4 file system, which gives a new directory the lowest free number, the new b
  // takes the number of the old b/x, and the new b/x (made once a directory made meanwhile has
  // gone again) that of the old b, which is recorded above it: a directory that is gone.
  tree.Directories({"mounted"});
  const ProcessResult result = RunZorvoAfterMounting(
      tree,
      "truncate -s 8M image && mkfs.ext4 -q image && mount -o loop image mounted && "
      "mkdir -p mounted/S/b/x mounted/S/b.x",
      tree.Path("mounted/S"),
      OnlyIn(tree.Path("mounted/S/b.x"),
             "rm -r ../b && mkdir ../t ../b && rmdir ../t && mkdir ../b/x"));
  if (result.exitCode == 77) GTEST_SKIP() << "no loop-mounted ext4 here";
  EXPECT_EQ(result.out,
            Visits(tree, {"mounted/S", "mounted/S/b", "mounted/S/b.x", "mounted/S/b/x"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(EndToEndTest, TellsTheRootsOfTwoFileSystemsApart) {
  // S, S/b and T are each the root of a tmpfs, all numbered 1 on their own volumes; S/l leads to
  // T, and the command in S/b/a puts a mount of S itself in place of S/b.
  tree.Directories({"S", "T"});
  const ProcessResult result = RunZorvoAfterMounting(
      tree,
      Sh("mount -t tmpfs s S && mount -t tmpfs t T && mkdir -p T/x S/b && mount -t tmpfs b S/b "
         "&& mkdir S/b/a S/b/x && ln -s {} S/l",
         {tree.Path("T")}),
      tree.Path("S"), OnlyIn(tree.Path("S/b/a"), "cd ../.. && umount -l b && mount --bind . b"));
  if (result.exitCode == 77) GTEST_SKIP() << "no tmpfs mounts here";
  EXPECT_EQ(result.out, Visits(tree, {"S", "S/b", "S/b/a", "S/l", "S/l/x"}));
  EXPECT_EQ(result.err, LoopReport(tree.Path("S/b/x"), tree.Path("S"), tree.Path("S/b") + " now"));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, EntersWhatADeepPathNamesAfterAMountCoveredALevelAboveIt) {
  // Two like chains, m and copy, reaching 150 levels below the root. The command of m's directory
  // 126 levels down covers m's directory 120 levels down with a mount of copy's: from then on
  // every path below it names copy's directories, where the commands must run.
  const auto levels = [](const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  };
  const auto chain = [](std::size_t length) {
    std::string names = "d";
    for (std::size_t i = 1; i < length; ++i) names += "/d";
    return names;
  };
  const std::size_t below = 150 - levels(tree.Path("m"));
  tree.Directories({"m/" + chain(below), "copy/" + chain(below)});
  const std::size_t covered = 120 - levels(tree.Path("m"));
  const std::size_t changer = 126 - levels(tree.Path("m"));
  const std::string command =
      "touch ran; " + OnlyIn(tree.Path("m/" + chain(changer)),
                             Sh("mount --bind {} {}", {tree.Path("copy/" + chain(covered)),
                                                       tree.Path("m/" + chain(covered))}));
  const ProcessResult result =
      RunZorvoAfterMounting(tree, "mount --bind m m", tree.Path("m"), command);
  if (result.exitCode == 77) GTEST_SKIP() << "no bind mounts here: " << result.err;
  std::vector<std::string> visits = {"m"};
  for (std::size_t length = 1; length <= below; ++length) visits.push_back("m/" + chain(length));
  EXPECT_EQ(result.out, Visits(tree, visits));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  // Outside the walk's mount namespace, m's own directories are in view again.
  for (std::size_t length = changer + 1; length <= below; ++length) {
    EXPECT_TRUE(std::filesystem::exists(tree.Path("copy/" + chain(length) + "/ran"))) << length;
    EXPECT_FALSE(std::filesystem::exists(tree.Path("m/" + chain(length) + "/ran"))) << length;
  }
}

}  // namespace
}  // namespace zorvo::testing
