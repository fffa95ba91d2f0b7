// The built program where commands make their tree again: a directory removed and made anew by
// its own command, a removed directory's number given to a new one, a part above the start
// replaced, and file systems whose roots share a number.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_posix.h"
#include "output_lines.h"

namespace zorvo::testing {
namespace {

// `text` as one word for sh.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `command` where the command runs in `directory`, nothing elsewhere.
std::string OnlyIn(const std::string& directory, const std::string& command) {
  return "if [ \"$PWD\" = " + Quoted(directory) + " ]; then " + command + "; fi";
}

// Runs Zorvo with `command` in a mount namespace of its own, once `setup` (sh, in the tree's
// root) has made the mounts, started in `start`. Skips the test where that cannot be done here.
ProcessResult RunZorvoAfterMounting(const TempTree& tree, const std::string& setup,
                                    const std::string& start, const std::string& command) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) return {{}, {}, 77};
  ProcessOptions options;
  options.directory = tree.Root();
  return RunProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                     "{ " + setup + "; } >/dev/null 2>&1 || exit 77; cd " + Quoted(start) +
                         " && exec \"$0\" \"$1\"",
                     ZorvoPath(), command},
                    options);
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
    const ProcessResult result = RunZorvo(
        tree, {OnlyIn(tree.Path("a"), "cd " + Quoted(tree.Path(".")) + " && " + c.remake)});
    EXPECT_EQ(result.out, Visits(tree, c.visits));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, c.err.empty() ? 0 : 1);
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
  if (result.exitCode == 77) GTEST_SKIP() << "no overlay mounts here";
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
      "mount -t tmpfs s S && mount -t tmpfs t T && mkdir -p T/x S/b && mount -t tmpfs b S/b && "
      "mkdir S/b/a S/b/x && ln -s " +
          Quoted(tree.Path("T")) + " S/l",
      tree.Path("S"), OnlyIn(tree.Path("S/b/a"), "cd ../.. && umount -l b && mount --bind . b"));
  if (result.exitCode == 77) GTEST_SKIP() << "no tmpfs mounts here";
  EXPECT_EQ(result.out, Visits(tree, {"S", "S/b", "S/b/a", "S/l", "S/l/x"}));
  EXPECT_EQ(result.err, LoopReport(tree.Path("S/b/x"), tree.Path("S"), tree.Path("S/b") + " now"));
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(EndToEndTest, SaysWhereAPartAboveTheStartNowLeadsToTheStart) {
  // The command in a puts, in place of p, a link to the start itself.
  tree.Directories({"p/S/a", "p/S/c"});
  ProcessOptions options;
  options.directory = tree.Path("p/S");
  const ProcessResult result =
      RunZorvo(tree,
               {OnlyIn(tree.Path("p/S/a"),
                       "cd " + Quoted(tree.Path(".")) + " && mv p p.old && ln -s p.old/S p")},
               options);
  EXPECT_EQ(result.out, Visits(tree, {"p/S", "p/S/a"}));
  EXPECT_EQ(result.err, LoopReport(tree.Path("p/S/c"), tree.Path("p/S"), tree.Path("p") + " now") +
                            "zorvo: cannot return to " + tree.Path("p/S") +
                            ": No such file or directory\n");
  EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
}  // namespace zorvo::testing
