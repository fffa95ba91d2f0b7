// The POSIX platform through its seams: listings that give no entry types or fail part-way, an
// interrupt while a directory is listed, and both ways of starting the interpreter.
#include "platform_posix.h"
#include "output_posix.h"
#include "signals_posix_test.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "directory_walk.h"
#include "path.h"
#include "platform_test.h"
#include "platform_wrapper.h"
#include "temp_tree.h"

namespace zorvo::testing {
namespace {

// Stand-ins for the system call beneath the directory reader, each doing what the system's does
// and then something a system may do.
#if defined(__linux__)
using Record = dirent64;
long SystemRead(int descriptor, void* buffer, std::size_t size) {
  return getdents64(descriptor, buffer, size);
}
#else
using Record = dirent;
#endif

// Whether the directory read has been read from once already, told apart by what it is: a
// descriptor's number, or a stream's address, may be reused by the next one.
bool ServedBefore(int descriptor) {
  static std::set<std::pair<dev_t, ino_t>> served;
  struct stat status {};
  return fstat(descriptor, &status) != 0 || !served.insert({status.st_dev, status.st_ino}).second;
}

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

#if defined(__linux__)
// Some file systems give no entry types at all.
long ReadWithoutTypes(int descriptor, void* buffer, std::size_t size) {
  const long filled = SystemRead(descriptor, buffer, size);
  for (long at = 0; at < filled;) {
    Record* const item = reinterpret_cast<Record*>(static_cast<char*>(buffer) + at);
    item->d_type = DT_UNKNOWN;
    at += item->d_reclen;
  }
  return filled;
}

// As a file system whose listings tell other file numbers than its directories have.
long ReadOtherNumbers(int descriptor, void* buffer, std::size_t size) {
  const long filled = SystemRead(descriptor, buffer, size);
  for (long at = 0; at < filled;) {
    Record* const item = reinterpret_cast<Record*>(static_cast<char*>(buffer) + at);
    item->d_ino += 1000000;
    at += item->d_reclen;
  }
  return filled;
}

// Gives the first entry other than "." and ".." of each directory, then fails with an
// input/output error.
long ReadOneThenFail(int descriptor, void* buffer, std::size_t size) {
  if (ServedBefore(descriptor)) {
    errno = EIO;
    return -1;
  }
  const long filled = SystemRead(descriptor, buffer, size);
  for (long at = 0; at < filled;) {
    const Record* const item = reinterpret_cast<const Record*>(static_cast<char*>(buffer) + at);
    at += item->d_reclen;
    if (!IsDotOrDotDot(item->d_name)) return at;
  }
  return filled;
}

// An interrupt arrives while the directory is being listed.
long ReadInterrupted(int descriptor, void* buffer, std::size_t size) {
  raise(SIGINT);
  return SystemRead(descriptor, buffer, size);
}
#else
Record* ReadWithoutTypes(DIR* stream) {
  Record* const item = readdir(stream);
  if (item != nullptr) item->d_type = DT_UNKNOWN;
  return item;
}

Record* ReadOtherNumbers(DIR* stream) {
  Record* const item = readdir(stream);
  if (item != nullptr) item->d_ino += 1000000;
  return item;
}

Record* ReadOneThenFail(DIR* stream) {
  for (;;) {
    Record* const item = readdir(stream);
    if (item == nullptr || !IsDotOrDotDot(item->d_name)) {
      if (item != nullptr && ServedBefore(dirfd(stream))) {
        errno = EIO;
        return nullptr;
      }
      return item;
    }
  }
}

Record* ReadInterrupted(DIR* stream) {
  raise(SIGINT);
  return readdir(stream);
}
#endif

// An interrupt arrives at the last moment before the interpreter is started.
void InterruptAtTheStart() { raise(SIGINT); }
void QuitAtTheStart() { raise(SIGQUIT); }

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::current_path(tree.Root()); }

  const DefaultSignals signals;
  TempTree tree;
  const CurrentDirectoryGuard guard;
};

TEST_F(PosixPlatformTest, TellsEntriesApartWithOrWithoutTheirTypes) {
  tree.Directories({"dir"});
  tree.File("file");
  tree.Link("to_dir", "dir");
  std::filesystem::create_symlink("file", tree.Root() / "to_file");
  std::filesystem::create_symlink("nowhere", tree.Root() / "dangling");
  std::filesystem::create_symlink("loop", tree.Root() / "loop");
  std::filesystem::create_symlink("file/below", tree.Root() / "through_file");
  for (const ReadBatch read : {ReadBatch{nullptr}, ReadBatch{ReadWithoutTypes}}) {
    SCOPED_TRACE(read == nullptr ? "with types" : "without types");
    const std::unique_ptr<Platform> platform = MakePosixPlatform(DefaultSpawnMethod(), read);
    bool complete = false;
    std::string error;
    EXPECT_EQ(
        Listed(*platform, &complete, &error),
        (std::vector<std::string>{"dir", "loop (Too many levels of symbolic links)", "to_dir"}));
    EXPECT_TRUE(complete) << error;
  }
}

TEST_F(PosixPlatformTest, LooksEachSubdirectoryUpWhereAsked) {
  tree.Directories({"a", "b"});
  tree.Link("to_a", "a");
  const std::unique_ptr<Platform> platform =
      MakePosixPlatform(DefaultSpawnMethod(), ReadOtherNumbers);
  std::string error;
  for (const bool identifyEach : {false, true}) {
    SCOPED_TRACE(identifyEach ? "each looked up" : "as listed");
    ASSERT_TRUE(platform->Enter(tree.Path("."), nullptr, &error)) << error;
    DirectoryListing listing;
    std::vector<UnexaminedEntry> unexamined;
    ASSERT_EQ(platform->ListCurrentDirectory(identifyEach, &listing, &unexamined, &error),
              ListResult::kListed)
        << error;
    ASSERT_EQ(listing.entries.size(), 3u);
    for (const DirectoryEntry& entry : listing.entries) {
      const std::string name = listing.Name(entry);
      DirectoryIdentity entered;
      ASSERT_TRUE(platform->Enter(tree.Path(name), &entered, &error)) << error;
      // A link is looked up either way; a directory only where asked.
      EXPECT_EQ(entry.identity == entered, identifyEach || name == "to_a") << name;
    }
  }
}

TEST_F(PosixPlatformTest, EntersEachDirectoryByItsPathOnceWhereListingsTellOtherNumbers) {
  // Counts the paths entered a name at a time, and runs nothing.
  class Counting : public PlatformWrapper {
   public:
    using PlatformWrapper::PlatformWrapper;
    bool EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                      std::string* error) override {
      ++enteredByParts;
      return PlatformWrapper::EnterByParts(path, parts, error);
    }
    CommandResult RunCommand(const std::string&) override {
      CommandResult result;
      result.started = result.succeeded = true;
      return result;
    }
    bool WriteLine(const std::string& text, std::string*) override {
      announced.push_back(text);
      return true;
    }
    std::size_t enteredByParts = 0;
    std::vector<std::string> announced;
  };
  tree.Directories({"a/d", "a/e", "a/f", "b/d", "b/e", "b/f", "c/d", "c/e", "c/f"});
  const std::unique_ptr<Platform> system =
      MakePosixPlatform(DefaultSpawnMethod(), ReadOtherNumbers);
  Counting platform(*system);
  const WalkResult result = WalkDirectories("true", platform);
  EXPECT_EQ(platform.announced.size(), 13u);
  EXPECT_FALSE(result.problemReported);
  // The start, then what the start's listing told of a, b and c; below them every directory is
  // entered by its path once.
  EXPECT_EQ(platform.enteredByParts, 4u);
}

TEST_F(PosixPlatformTest, TellsADirectoryRemovedSinceItWasEntered) {
  tree.Directories({"gone/inner"});
  const std::unique_ptr<Platform> platform = MakePosixPlatform(DefaultSpawnMethod());
  std::string error;
  ASSERT_TRUE(platform->Enter(tree.Path("gone"), nullptr, &error)) << error;
  RemoveTree(tree.Path("gone"));
  DirectoryListing listing;
  std::vector<UnexaminedEntry> unexamined;
  EXPECT_EQ(platform->ListCurrentDirectory(false, &listing, &unexamined, &error),
            ListResult::kGone);
  EXPECT_TRUE(listing.entries.empty());
}

TEST_F(PosixPlatformTest, KeepsWhatAFailingListingRead) {
  tree.Directories({"a", "b", "c"});
  const std::unique_ptr<Platform> platform =
      MakePosixPlatform(DefaultSpawnMethod(), ReadOneThenFail);
  bool complete = true;
  std::string error;
  EXPECT_EQ(Listed(*platform, &complete, &error).size(), 1u);
  EXPECT_FALSE(complete);
  EXPECT_EQ(error, "Input/output error");
}

TEST_F(PosixPlatformTest, AnInterruptWhileListingStopsTheWalk) {
  tree.Directories({"a", "b"});
  {
    const std::unique_ptr<Platform> platform =
        MakePosixPlatform(DefaultSpawnMethod(), ReadInterrupted);
    const WalkResult result = WalkDirectories("true", *platform);
    EXPECT_EQ(result.interrupt, Interrupt::kInterrupt);
    EXPECT_EQ(result.directoriesRun, 1u);  // nothing was started after it
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);  // given back once the platform is gone
}

// The descriptors this process has open.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(PosixPlatformTest, ListsEveryLevelThroughTheSeamAndHoldsNoDescriptorAfterwards) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
  tree.Directories({"a/b/c", "a/d", "e"});
  tree.Link("e/to_b", "../a/b");
  for (const ReadBatch read : {ReadBatch{nullptr}, ReadBatch{ReadWithoutTypes}}) {
    SCOPED_TRACE(read == nullptr ? "the system's read" : "without types");
    const std::unique_ptr<Platform> platform = MakePosixPlatform(DefaultSpawnMethod(), read);
    const std::size_t before = OpenDescriptors();
    const WalkResult result = WalkDirectories("true", *platform);
    EXPECT_EQ(result.directoriesRun, 8u);  // ., a, a/b, a/b/c, a/d, e, e/to_b, e/to_b/c
    EXPECT_FALSE(result.problemReported);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST_F(PosixPlatformTest, BothWaysOfStartingTheInterpreterBehaveAlike) {
  const std::string log = tree.Path("log");
  for (const SpawnMethod spawn : {SpawnMethod::kVfork, SpawnMethod::kPosixSpawn}) {
    SCOPED_TRACE(spawn == SpawnMethod::kVfork ? "vfork" : "posix_spawn");
    std::filesystem::remove(log);
    const std::unique_ptr<Platform> platform = MakePosixPlatform(spawn);
    std::string error;
    ASSERT_TRUE(platform->Enter(tree.Path("."), nullptr, &error)) << error;

    const CommandResult success = platform->RunCommand("exit 0");
    EXPECT_TRUE(success.started && success.succeeded);
    const CommandResult failure = platform->RunCommand("exit 3");
    EXPECT_TRUE(failure.started);
    EXPECT_FALSE(failure.succeeded);
    const CommandResult tooLong = platform->RunCommand(std::string(200000, 'x'));
    EXPECT_FALSE(tooLong.started);
    EXPECT_FALSE(tooLong.succeeded);
    EXPECT_TRUE(tooLong.failsBelowToo);
    EXPECT_EQ(tooLong.reason.rfind(
                  "/bin/sh: Argument list too long (the command line has 200000 bytes; ", 0),
              0u)
        << tooLong.reason;
    // The child that could not become the interpreter is reaped: no process is left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // Where it runs, what it is called with, and the signals it starts with: SIGXFSZ, which
    // this process now handles, at its default again; the caller's mask kept, no more and no
    // less blocked.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    sigset_t callers;
    sigprocmask(SIG_SETMASK, nullptr, &callers);
    unsigned long long callersBits = 0;
    for (int signal = 1; signal <= 64; ++signal) {
      if (sigismember(&callers, signal) == 1) callersBits |= 1ULL << (signal - 1);
    }
    char callersMask[32];
    std::snprintf(callersMask, sizeof callersMask, "%016llx", callersBits);
    const CommandResult shown = platform->RunCommand(
        "-x 2>/dev/null; echo \"$PWD $0\" >> log; "
        "ign=0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); "
        "echo $(( ign >> " +
        std::to_string(SIGXFSZ - 1) +
        " & 1 )) $(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status) >> log");
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_TRUE(shown.started && shown.succeeded);
    EXPECT_EQ(ReadFile(log), tree.Path(".") + " sh\n0 " + callersMask + "\n");

    // An interrupt that reaches Zorvo while the command runs is noted, not fatal.
    EXPECT_EQ(platform->NotedInterrupt(), Interrupt::kNone);
    platform->RunCommand("kill -INT $PPID");
    EXPECT_EQ(platform->NotedInterrupt(), Interrupt::kInterrupt);
  }
}

// An interrupt that arrives once the child exists, before it runs the command: in the vfork child
// just before its execve (whose handler notes it in the memory it shares with Zorvo and ends the
// child), or in Zorvo after posix_spawn.
void InterruptWhileStarting() { kill(getpid(), SIGINT); }

TEST_F(PosixPlatformTest, StartsNothingOnceAnInterruptHasArrived) {
  struct Case {
    SpawnMethod spawn;
    StartHooks hooks;
    int signal;
    bool started;  // a posix_spawn child exists before the late interrupt: it is passed on
  };
  const Case cases[] = {
      {SpawnMethod::kVfork, {InterruptAtTheStart, nullptr}, SIGINT, false},
      {SpawnMethod::kVfork, {QuitAtTheStart, nullptr}, SIGQUIT, false},
      {SpawnMethod::kVfork, {nullptr, InterruptWhileStarting}, SIGINT, false},
      {SpawnMethod::kPosixSpawn, {InterruptAtTheStart, nullptr}, SIGINT, false},
      {SpawnMethod::kPosixSpawn, {QuitAtTheStart, nullptr}, SIGQUIT, false},
      {SpawnMethod::kPosixSpawn, {nullptr, InterruptWhileStarting}, SIGINT, true},
  };
  const std::filesystem::path ran = tree.Root() / "ran";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spawn == SpawnMethod::kVfork ? "vfork " : "posix_spawn ") +
                 std::to_string(c.signal) + (c.hooks.whileStarting ? " while starting" : ""));
    const std::unique_ptr<Platform> platform = MakePosixPlatform(c.spawn, nullptr, c.hooks);
    // Slow enough that a shell which got the interrupt late is still far from the end.
    const CommandResult run = platform->RunCommand("sleep 0.2; : > '" + ran.string() + "'");
    EXPECT_EQ(run.started, c.started);
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(platform->NotedInterrupt(),
              c.signal == SIGQUIT ? Interrupt::kQuit : Interrupt::kInterrupt);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // the child that stopped was reaped
  }
}

TEST_F(PosixPlatformTest, JoinsPathsUpToTheLimitExactly) {
  const std::unique_ptr<Platform> platform = MakeSystemPlatform();
  const std::string directory = "/" + std::string(PATH_MAX - 4, 'd');
  std::string path, error;
  ASSERT_TRUE(JoinPath(SystemPaths(), directory, "x", &path));
  EXPECT_EQ(path.size(), std::size_t{PATH_MAX - 1});
  EXPECT_FALSE(JoinPath(SystemPaths(), directory, "xy", &path));
  EXPECT_EQ(SystemPaths().tooLong, "File name too long");
  EXPECT_FALSE(platform->Enter(directory + "/xy", nullptr, &error));
  EXPECT_EQ(error, "File name too long");
}

// The system's platform, where a part of one path leads to / only while that path is being
// entered: swapped for a link just before, and back just after. Each command is noted with where
// it really ran instead of being run.
class SwappingPlatform final : public PlatformWrapper {
 public:
  SwappingPlatform(Platform& system, const TempTree& tree, std::string part, std::string path)
      : PlatformWrapper(system), tree(tree), part(std::move(part)), path(std::move(path)) {}

  bool Enter(const std::string& directory, DirectoryIdentity* identity,
             std::string* error) override {
    const Swap swap(*this, directory);
    return PlatformWrapper::Enter(directory, identity, error);
  }
  bool EnterByParts(const std::string& directory, std::vector<PathPart>* parts,
                    std::string* error) override {
    const Swap swap(*this, directory);
    return PlatformWrapper::EnterByParts(directory, parts, error);
  }
  CommandResult RunCommand(const std::string&) override {
    runs.push_back(std::filesystem::current_path().string());
    CommandResult result;
    result.started = result.succeeded = true;
    return result;
  }
  bool WriteLine(const std::string& text, std::string*) override {
    announced.push_back(text.substr(text.rfind(' ') + 1));
    return true;
  }
  void WriteDiagnostic(const std::string& text) override { diagnostics.push_back(text); }

  std::vector<std::string> runs, announced, diagnostics;

 private:
  class Swap {
   public:
    Swap(const SwappingPlatform& platform, const std::string& directory)
        : platform(platform), active(directory == platform.path) {
      if (!active) return;
      std::filesystem::rename(platform.tree.Root() / platform.part,
                              platform.tree.Root() / (platform.part + ".real"));
      std::filesystem::create_directory_symlink("/", platform.tree.Root() / platform.part);
    }
    ~Swap() {
      if (!active) return;
      std::filesystem::remove(platform.tree.Root() / platform.part);
      std::filesystem::rename(platform.tree.Root() / (platform.part + ".real"),
                              platform.tree.Root() / platform.part);
    }
    Swap(const Swap&) = delete;
    Swap& operator=(const Swap&) = delete;

   private:
    const SwappingPlatform& platform;
    const bool active;
  };

  const TempTree& tree;
  const std::string part;  // relative to the tree
  const std::string path;  // the path whose entering swaps the part
};

TEST_F(PosixPlatformTest, JudgesAChangedPathByWhatWasEnteredNotByItsTextLookedUpAgain) {
  // A look at S/b after S/b/etc was entered would find the directory again, and the command would
  // run in /etc.
  tree.Directories({"S/a", "S/b/etc"});
  std::filesystem::current_path(tree.Root() / "S");
  const std::unique_ptr<Platform> system = MakePosixPlatform(DefaultSpawnMethod());
  SwappingPlatform platform(*system, tree, "S/b", tree.Path("S/b/etc"));
  const WalkResult result = WalkDirectories("go", platform);
  EXPECT_EQ(platform.announced,
            (std::vector<std::string>{tree.Path("S"), tree.Path("S/a"), tree.Path("S/b")}));
  EXPECT_EQ(platform.runs, platform.announced);
  EXPECT_EQ(
      platform.diagnostics,
      (std::vector<std::string>{"zorvo: skipped " + tree.Path("S/b/etc") + ": " + tree.Path("S/b") +
                                " now leads back to / (a directory loop)"}));
  EXPECT_TRUE(result.problemReported);
}

TEST_F(PosixPlatformTest, AListingIdentifiesEachDirectoryAsEnteringItDoes) {
  // The walk takes a listed identity that differs from the entered one for a path changed since
  // it was listed, and then checks that path part by part.
  tree.Directories({"a/inner", "a/other", "b"});
  tree.Link("to_b", "b");
  tree.File("file");
  struct Case {
    const char* name;
    ReadBatch read;
  };
  const Case cases[] = {
      {"the system's reader", nullptr},
      {"without types", ReadWithoutTypes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directories listed in the last of `entered`, in turn, or in the process's current
    // directory, the tree, where none is; each compared with what entering it reports. A
    // platform of its own each time: nothing a listing before learnt stands in for this one's.
    const auto checked = [&](const std::vector<std::string>& entered) {
      std::filesystem::current_path(tree.Root());
      const std::unique_ptr<Platform> platform = MakePosixPlatform(DefaultSpawnMethod(), c.read);
      std::vector<std::string> names;
      std::string error;
      for (const std::string& path : entered) {
        if (!platform->Enter(tree.Path(path), nullptr, &error)) {
          ADD_FAILURE() << "cannot enter " << path << ": " << error;
          return names;
        }
      }
      const std::string listed = tree.Path(entered.empty() ? "." : entered.back());
      DirectoryListing listing;
      std::vector<UnexaminedEntry> unexamined;
      EXPECT_EQ(platform->ListCurrentDirectory(false, &listing, &unexamined, &error),
                ListResult::kListed)
          << error;
      EXPECT_TRUE(unexamined.empty());
      for (const DirectoryEntry& entry : listing.entries) {
        const std::string name = listing.Name(entry);
        SCOPED_TRACE(listed + "/" + name);
        names.push_back(name);
        DirectoryIdentity identity;
        EXPECT_TRUE(entry.identified);
        EXPECT_TRUE(platform->Enter(listed + "/" + name, &identity, &error)) << error;
        EXPECT_EQ(entry.identity.volume, identity.volume);
        EXPECT_EQ(entry.identity.file, identity.file);
      }
      std::sort(names.begin(), names.end());
      return names;
    };
    // Not entered through the platform; entered by its path; entered by its name from the
    // directory entered before.
    const std::vector<std::string> top = {"a", "b", "to_b"};
    EXPECT_EQ(checked({}), top);
    EXPECT_EQ(checked({"."}), top);
    EXPECT_EQ(checked({".", "a"}), (std::vector<std::string>{"inner", "other"}));
  }
}

// The line writer's looks at the interrupt note so far, and the one after which an interrupt
// arrives.
int looksTaken = 0;
int interruptAfterLook = 0;
void InterruptAfterChosenLook(OutputMoment) {
  if (++looksTaken == interruptAfterLook) raise(SIGINT);
}

TEST_F(PosixPlatformTest, AnInterruptJustBeforeAWriteWaitsEndsTheWrite) {
  struct Case {
    const char* name;
    bool blocking;
    std::size_t room;        // what the pipe takes at once, in bytes
    std::size_t lineLength;  // the text's, the line end beside it
    int interruptAfterLook;
    std::size_t lineWritten;  // bytes of the line in the pipe at the end
  };
  const Case cases[] = {
      {"a full blocking pipe", true, 0, 10, 1, 0},
      {"a full non-blocking pipe", false, 0, 10, 1, 0},
      // The part that fits is written; the interrupt then comes as the writer waits for room.
      {"a blocking pipe with less room than the line", true, PIPE_BUF, PIPE_BUF + 100, 2, PIPE_BUF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Its interrupt handling, which the writer relies on.
    const std::unique_ptr<Platform> platform = MakePosixPlatform(DefaultSpawnMethod());
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    std::size_t filled = 0;
    const std::string filler(512, 'f');
    for (ssize_t n; (n = write(ends[1], filler.data(), filler.size())) > 0;) filled += n;
    std::string freed(c.room, '\0');
    ASSERT_EQ(read(ends[0], freed.data(), freed.size()), static_cast<ssize_t>(c.room));
    ASSERT_EQ(fcntl(ends[0], F_SETFL, 0), 0);
    if (c.blocking) {
      ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
    }
    looksTaken = 0;
    interruptAfterLook = c.interruptAfterLook;
    const std::string line(c.lineLength, 'l');
    std::string error;
    RescueReader rescue(ends[0], std::chrono::seconds(2));
    const bool written = WriteLineTo(ends[1], line, &error, InterruptAfterChosenLook);
    std::string received;
    EXPECT_FALSE(rescue.Done(&received)) << "the write waited until the pipe was drained";
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "Interrupted system call");
    EXPECT_EQ(platform->NotedInterrupt(), Interrupt::kInterrupt);
    close(ends[1]);
    for (char buffer[4096]; const ssize_t n = read(ends[0], buffer, sizeof buffer);) {
      if (n < 0) break;
      received.append(buffer, n);
    }
    close(ends[0]);
    ASSERT_GE(received.size(), filled - c.room);
    const std::string after = received.substr(filled - c.room);
    EXPECT_EQ(after.size(), c.lineWritten);
    EXPECT_EQ(after.find_first_not_of('l'), std::string::npos);  // only the line's first part
  }
}

}  // namespace
}  // namespace zorvo::testing
