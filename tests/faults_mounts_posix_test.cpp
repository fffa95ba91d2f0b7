// The built program where mounts meet the walk: a directory mounted inside itself, and two file
// systems whose directories share inode numbers. Each runs in a mount namespace of its own.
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

}  // namespace
}  // namespace zorvo::testing
