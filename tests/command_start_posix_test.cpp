// The POSIX platform's start of a command at its last moments: an interrupt that reaches Zorvo
// alone while the child is on its way to execve, and the mask a program started without the
// shell begins with.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform_posix.h"
#include "platform_test.h"
#include "signals_posix_test.h"
#include "temp_tree.h"

namespace zorvo::testing {
namespace {

class CommandStartTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::current_path(tree.Root()); }

  const DefaultSignals signals;
  TempTree tree;
  const CurrentDirectoryGuard guard;
};

// The walking process, signalled alone from wherever the hook runs: in the vfork child, or in
// Zorvo once posix_spawn has returned.
pid_t walkingProcess = 0;
void InterruptTheWalkAlone() { kill(walkingProcess, SIGINT); }

TEST_F(CommandStartTest, PassesOnAnInterruptThatReachedZorvoAloneAsTheCommandStarted) {
  walkingProcess = getpid();
  const std::filesystem::path ran = tree.Root() / "ran";
  tree.File("slow", "#!/bin/sh\nsleep 0.2\n: > '" + ran.string() + "'\n");
  std::filesystem::permissions(tree.Root() / "slow", std::filesystem::perms::owner_all);
  // Through the shell, and started without it.
  for (const std::string& line : {"sleep 0.2; : > '" + ran.string() + "'", std::string("./slow")}) {
    for (const SpawnMethod spawn : {SpawnMethod::kVfork, SpawnMethod::kPosixSpawn}) {
      SCOPED_TRACE(line + (spawn == SpawnMethod::kVfork ? " vfork" : " posix_spawn"));
      std::filesystem::remove(ran);
      const std::unique_ptr<Platform> platform =
          MakePosixPlatform(spawn, nullptr, {nullptr, InterruptTheWalkAlone});
      std::string error;
      ASSERT_TRUE(platform->Enter(tree.Path("."), nullptr, &error)) << error;
      const CommandResult run = platform->RunCommand(line);
      EXPECT_TRUE(run.started);
      EXPECT_FALSE(run.succeeded);
      EXPECT_EQ(platform->NotedInterrupt(), Interrupt::kInterrupt);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(std::filesystem::exists(ran));
    }
  }
}

// The lines of /proc/self/status that tell the signals of the program that copied it.
std::string SignalLines(const std::filesystem::path& copy) {
  std::ifstream status(copy);
  std::string lines;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0 ||
        line.rfind("SigCgt:", 0) == 0) {
      lines += line + "\n";
    }
  }
  return lines;
}

TEST_F(CommandStartTest, StartsAProgramWithTheSignalsTheShellGivesIt) {
  // A caller's blocked signal, which the shell unblocks for its programs, and an ignored one,
  // which it leaves ignored.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &saved);
  for (const SpawnMethod spawn : {SpawnMethod::kVfork, SpawnMethod::kPosixSpawn}) {
    SCOPED_TRACE(spawn == SpawnMethod::kVfork ? "vfork" : "posix_spawn");
    const std::unique_ptr<Platform> platform = MakePosixPlatform(spawn);
    std::string error;
    ASSERT_TRUE(platform->Enter(tree.Path("."), nullptr, &error)) << error;
    EXPECT_TRUE(platform->RunCommand("/bin/cp /proc/self/status direct").succeeded);
    EXPECT_TRUE(platform->RunCommand("/bin/cp /proc/self/status shell;").succeeded);
    EXPECT_NE(SignalLines(tree.Root() / "shell"), "");
    EXPECT_EQ(SignalLines(tree.Root() / "direct"), SignalLines(tree.Root() / "shell"));
  }
  sigaction(SIGUSR2, &saved, nullptr);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
}  // namespace zorvo::testing
