// A deep chain's watch where the chain changes between the watch's last look and the steps up
// it takes: every chdir of this suite's program passes through here, so that a test can act at
// the moment another process might.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "directory_walk.h"
#include "platform_posix.h"
#include "platform_test.h"
#include "run_process.h"
#include "temp_tree.h"

namespace {

// Run once, just before the next chdir("..").
std::function<void()> beforeStepUp;

}  // namespace

extern "C" int chdir(const char* path) noexcept {
  if (beforeStepUp && std::strcmp(path, "..") == 0) {
    const std::function<void()> run = std::move(beforeStepUp);
    beforeStepUp = nullptr;
    run();
  }
  return static_cast<int>(syscall(SYS_chdir, path));
}

namespace zorvo::testing {
namespace {

TEST(WatchedChainTest, RunsNothingWhereAMovedLevelLeadsUpTo) {
  TempTree tree;
  const CurrentDirectoryGuard back;
  // p/d/.../d, deep enough to be watched, with the leaves c and e; q elsewhere in the tree.
  std::string chain = "p";
  for (int level = 1; level <= 150; ++level) chain += "/d";
  tree.Directories({chain + "/c", chain + "/e", "q"});
  // As Zorvo steps up from c to reach e, another process moves c and e into q: the path of e then
  // names nothing, and no command may run for it.
  beforeStepUp = [&] {
    std::filesystem::rename(tree.Path(chain + "/c"), tree.Path("q/c"));
    std::filesystem::rename(tree.Path(chain + "/e"), tree.Path("q/e"));
  };
  const std::string log = tree.Path("log");
  std::filesystem::current_path(tree.Path(chain));
  {
    const std::unique_ptr<Platform> platform = MakePosixPlatform(DefaultSpawnMethod());
    const WalkResult result = WalkDirectories("pwd -P >> '" + log + "'", *platform);
    EXPECT_TRUE(result.problemReported);  // e cannot be entered
  }
  EXPECT_TRUE(beforeStepUp == nullptr);  // the step up came
  EXPECT_EQ(ReadFile(log), tree.Path(chain) + "\n" + tree.Path(chain + "/c") + "\n");
}

}  // namespace
}  // namespace zorvo::testing
