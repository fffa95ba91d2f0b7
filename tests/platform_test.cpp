// The system's platform on real temporary trees, and the walk in process on top of it. Under
// Wine, which makes no links, the link cases are skipped here; the Windows end-to-end suite has
// them.
#include "platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "directory_walk.h"
#include "path.h"
#include "platform_test.h"
#include "temp_tree.h"

namespace zorvo::testing {
namespace {

// Exercises the platform that MakeSystemPlatform returns against real directories and real
// commands: entering, listing, joining and resolving paths, running a command, and one complete
// WalkDirectories run. gtest builds the fixture anew for each test, so no platform or tree is
// carried from one to the next. The current directory, however, belongs to the whole process, and
// Enter and EnterByParts change it. The fixture does not move into the tree by itself, so a test
// that lists or walks it goes there first.
class PlatformTest : public ::testing::Test {
 protected:
  std::unique_ptr<Platform> platform = MakeSystemPlatform();
  TempTree tree;
  // Declared last, so it is destroyed first, while the tree still exists; members go in reverse
  // order of declaration.
  const CurrentDirectoryGuard guard;
};

TEST_F(PlatformTest, WalkReturnsToTheStartDirectory) {
  tree.Directories({"a/b/c", "d"});
  std::filesystem::current_path(tree.Root());
  const WalkResult result = WalkDirectories("exit 0", *platform);
  // The start itself counts: ., a, a/b, a/b/c and d make 5.
  EXPECT_EQ(result.directoriesRun, 5u);
  EXPECT_EQ(result.commandsFailed, 0u);
  EXPECT_FALSE(result.problemReported);
  EXPECT_EQ(std::filesystem::current_path(), tree.Root());
}

TEST_F(PlatformTest, ChangesAndReportsTheCurrentDirectory) {
  tree.Directories({"sub"});
  std::string error;
  ASSERT_TRUE(platform->Enter(tree.Path("sub"), nullptr, &error)) << error;
  std::string current;
  ASSERT_TRUE(platform->CurrentDirectory(&current, &error)) << error;
  EXPECT_EQ(current, tree.Path("sub"));
  EXPECT_FALSE(platform->Enter(tree.Path("missing"), nullptr, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(PlatformTest, ListsOnlySubdirectories) {
  tree.Directories({"dir/inner", "empty"});
  tree.File("file");
  // Starts as false so that the first check of it passes only if the listing really set it.
  bool complete = false;
  std::string error;
  ASSERT_TRUE(platform->Enter(tree.Path("."), nullptr, &error)) << error;
  EXPECT_EQ(Listed(*platform, &complete, &error),
            (std::vector<std::string>{"dir", "empty"}));
  EXPECT_TRUE(complete) << error;
  ASSERT_TRUE(platform->Enter(tree.Path("empty"), nullptr, &error)) << error;
  // An empty directory is a complete listing with no entries, which `complete` tells apart from a
  // listing that failed.
  EXPECT_EQ(Listed(*platform, &complete, &error), std::vector<std::string>{});
  EXPECT_TRUE(complete) << error;
}

TEST_F(PlatformTest, ListsLinksAsWhatTheyLeadTo) {
  tree.Directories({"dir"});
  tree.File("file");
  if (!tree.TryLink("to_dir", "dir")) GTEST_SKIP() << "this system makes no links here";
  std::filesystem::create_symlink("file", tree.Root() / "to_file");
  std::filesystem::create_symlink("nowhere", tree.Root() / "dangling");
  bool complete = false;
  std::string error;
  ASSERT_TRUE(platform->Enter(tree.Path("."), nullptr, &error)) << error;
  // Only the link to a directory is listed. The link to a file and the one to nothing are left
  // out, and neither makes the listing incomplete.
  EXPECT_EQ(Listed(*platform, &complete, &error),
            (std::vector<std::string>{"dir", "to_dir"}));
  EXPECT_TRUE(complete) << error;
}

TEST_F(PlatformTest, ResolvesTheRealPathThroughLinks) {
  tree.Directories({"real/inner"});
  if (!tree.TryLink("via", "real")) GTEST_SKIP() << "this system makes no links here";
  std::string real, error;
  // The link stands in the middle of the path, so resolving only the last name would leave "via"
  // in the result.
  ASSERT_TRUE(platform->RealPath(tree.Path("via/inner"), &real, &error)) << error;
  EXPECT_EQ(real, tree.Path("real/inner"));
  ASSERT_TRUE(platform->RealPath(tree.Path("real"), &real, &error)) << error;
  EXPECT_EQ(real, tree.Path("real"));
  EXPECT_FALSE(platform->RealPath(tree.Path("missing"), &real, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(PlatformTest, JoinsFullPathsAsText) {
#ifdef _WIN32
  const std::string root = "\\";
#else
  const std::string root = "/";
#endif
  struct Case {
    std::string directory, name, expected;
  };
  const Case cases[] = {
      {tree.Path("."), "a", tree.Path("a")},
      {tree.Path(".") + root, "a", tree.Path("a")},  // no second separator
      {root, "etc", root + "etc"},
      {tree.Path("."), "..", tree.Path(".") + root + ".."},  // nothing is resolved
  };
  for (const Case& c : cases) {
    std::string path;
    ASSERT_TRUE(JoinPath(SystemPaths(), c.directory, c.name, &path)) << c.directory;
    EXPECT_EQ(path, c.expected);
  }
  std::string path;
  // A name of 70000 characters is beyond the path limit of either system, so the join itself must
  // refuse it.
  EXPECT_FALSE(JoinPath(SystemPaths(), tree.Path("."), std::string(70000, 'n'), &path));
  EXPECT_FALSE(SystemPaths().tooLong.empty());
}

// The identity of `path` entered a name at a time, and checks that every part was told.
DirectoryIdentity EnteredByParts(Platform& platform, const std::string& path) {
  std::vector<PathPart> parts;
  std::string error;
  EXPECT_TRUE(platform.EnterByParts(path, &parts, &error)) << path << ": " << error;
  EXPECT_FALSE(parts.empty());
  if (parts.empty()) return {};
  EXPECT_EQ(parts.back().length, path.size());
  return parts.back().identity;
}

TEST_F(PlatformTest, EntersAPathANameAtATimeTellingWhatEachPartIs) {
  tree.Directories({"a/b", "c"});
  const std::string path = (tree.Root() / "a" / "b").string();
  std::vector<PathPart> parts;
  std::string error;
  ASSERT_TRUE(platform->EnterByParts(path, &parts, &error)) << error;
  EXPECT_EQ(std::filesystem::current_path(), tree.Root() / "a" / "b");
  // Each part ends where a name of the path ends, the root first.
  ASSERT_GE(parts.size(), 3u);
  // A part's length runs from the start of the path to the end of that name. For /t/a/b the
  // lengths are 1, 2, 4 and 6, so the last but one, 4, is the size of /t/a.
  EXPECT_EQ(parts[parts.size() - 2].length, tree.Path("a").size());
  for (std::size_t i = 1; i < parts.size(); ++i) EXPECT_LT(parts[i - 1].length, parts[i].length);
  // What a part is, whichever way it is entered; another directory is another identity.
  const DirectoryIdentity b = parts.back().identity;
  DirectoryIdentity entered;
  ASSERT_TRUE(platform->Enter(path, &entered, &error)) << error;
  EXPECT_EQ(entered, b);
  EXPECT_EQ(EnteredByParts(*platform, tree.Path("a")), parts[parts.size() - 2].identity);
  EXPECT_FALSE(EnteredByParts(*platform, tree.Path("c")) == b);
  // A name that cannot be entered: the parts before it, and the reason.
  parts.clear();
  // The parts were cleared so that the checks below see only this call's. Entering stops at
  // "missing", which leaves "a" as the last part told; "x" is never reached.
  EXPECT_FALSE(
      platform->EnterByParts((tree.Root() / "a" / "missing" / "x").string(), &parts, &error));
  EXPECT_FALSE(error.empty());
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.back().length, tree.Path("a").size());
}

TEST_F(PlatformTest, EntersALinkAsTheDirectoryItLeadsTo) {
  tree.Directories({"a"});
  if (!tree.TryLink("to_a", "a")) GTEST_SKIP() << "this system makes no links here";
  // The two paths differ in text and length, so equal results can come only from the identity of
  // the directory reached.
  EXPECT_EQ(EnteredByParts(*platform, tree.Path("to_a")),
            EnteredByParts(*platform, tree.Path("a")));
}

TEST_F(PlatformTest, ReportsHowTheCommandEnded) {
  const CommandResult success = platform->RunCommand("exit 0");
  EXPECT_TRUE(success.started);
  EXPECT_TRUE(success.succeeded);
  // A non-zero exit still counts as started: the two flags tell a command that failed from one
  // that never ran.
  const CommandResult failure = platform->RunCommand("exit 3");
  EXPECT_TRUE(failure.started);
  EXPECT_FALSE(failure.succeeded);
}

}  // namespace
}  // namespace zorvo::testing
