// The suites' own helpers on POSIX: removing a test's tree must never reach outside it, whatever
// a test or the program under test left there, and a path put into a command reaches the shell
// as the one word it is.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "descriptor_posix.h"
#include "faults_posix.h"
#include "temp_tree.h"

namespace zorvo::testing {
namespace {

struct Mark {
  mode_t mode = 0;
  timespec changed{};
};

Mark MarkOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return {status.st_mode, status.st_ctim};
}

void ExpectUnchanged(const std::string& path, const Mark& before) {
  const Mark after = MarkOf(path);
  EXPECT_EQ(after.mode, before.mode) << path;
  EXPECT_EQ(after.changed.tv_sec, before.changed.tv_sec) << path;
  EXPECT_EQ(after.changed.tv_nsec, before.changed.tv_nsec) << path;
}

// Runs `part` in a child process that permissions bind as they bind any user, root included: the
// capabilities that pass over them are dropped. Returns what `part` returned, or -1 where the
// child could not be made so.
int WithPermissionsBinding(const std::function<int()>& part) {
  const pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, sets) != 0) _exit(255);
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      __user_cap_data_struct& set = sets[CAP_TO_INDEX(capability)];
      set.effective &= ~CAP_TO_MASK(capability);
      set.permitted &= ~CAP_TO_MASK(capability);
      set.inheritable &= ~CAP_TO_MASK(capability);
    }
    if (syscall(SYS_capset, &header, sets) != 0) _exit(255);
    _exit(part());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 255) {
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST(RemoveTreeTest, RemovesLinksAsLinksAndNeverTouchesWhatTheyLeadTo) {
  // `place` holds the tree to remove and, beside it, a directory that the tree's links lead to.
  const TempTree place;
  place.Directories({"outside/inner", "tree/locked/deeper", "tree/plain"});
  place.File("outside/secret", "s");
  place.File("outside/inner/secret", "s");
  const std::string outside = place.Path("outside");
  chmod(place.Path("outside/secret").c_str(), 0600);
  chmod(place.Path("outside/inner/secret").c_str(), 0600);
  chmod(place.Path("outside/inner").c_str(), 0700);
  for (const std::string link : {"tree/to_outside", "tree/plain/up", "tree/locked/deeper/up"}) {
    place.Link(link, link == "tree/to_outside" ? outside : "../..");
  }
  place.Link("top_link", "outside");            // a tree that is itself a link
  chmod(place.Path("tree/locked").c_str(), 0);  // taken away by a test, given back to remove it
  const std::vector<std::string> watched = {outside, place.Path("outside/secret"),
                                            place.Path("outside/inner"),
                                            place.Path("outside/inner/secret")};
  std::vector<Mark> before;
  for (const std::string& path : watched) before.push_back(MarkOf(path));

  // Root passes over permissions: as root, a tree whose permissions were never given back would
  // go all the same.
  const int removed = WithPermissionsBinding([&] {
    const HeldDescriptor locked(open(place.Path("tree/locked").c_str(), O_RDONLY | O_DIRECTORY));
    if (locked.get() >= 0) return 1;
    RemoveTree(place.Path("top_link"));
    RemoveTree(place.Path("tree"));
    return 0;
  });
  ASSERT_EQ(removed, 0) << "1: permissions do not bind in the child; -1: no such child";

  for (std::size_t i = 0; i < watched.size(); ++i) {
    SCOPED_TRACE(watched[i]);
    ExpectUnchanged(watched[i], before[i]);
  }
  EXPECT_TRUE(std::filesystem::exists(place.Path("outside/inner/secret")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(place.Path("top_link"))));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(place.Path("tree"))));
}

TEST(RemoveTreeTest, RemovesATreeDeeperThanThePathLimit) {
  const TempTree place;
  const std::string name(200, 'n');
  HeldDescriptor directory(open(place.Path(".").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(directory.get(), 0);
  for (std::size_t depth = 0; depth < 2 * PATH_MAX / name.size(); ++depth) {
    ASSERT_EQ(mkdirat(directory.get(), name.c_str(), 0700), 0);
    directory = HeldDescriptor(openat(directory.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(directory.get(), 0);
  }
  directory = HeldDescriptor();
  RemoveTree(place.Path(name));
  EXPECT_FALSE(std::filesystem::exists(place.Path(name)));
}

TEST(ShellSnippetTest, HandsEachPathToTheShellAsOneWordByteForByte) {
  // Each beside a plain word, so that a quote left open or closed early shows in both.
  for (const std::string word :
       {"", "quo'te", "''", "two  spaces", "$HOME", "back\\slash", "new\nline", "a{}b", "-n"}) {
    SCOPED_TRACE(word);
    const ProcessResult result =
        RunProcess({"/bin/sh", "-c", Sh("printf '[%s]' {} plain {}", {word, word})}, {});
    EXPECT_EQ(result.out, "[" + word + "][plain][" + word + "]");
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
}  // namespace zorvo::testing
