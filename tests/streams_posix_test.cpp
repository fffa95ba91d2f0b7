// The line writer on a full stream whose room another writer takes between the writer's wait and
// its write: pipes and named pipes, blocking or not, against the real platform's interrupts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "output_posix.h"
#include "platform_posix.h"
#include "signals_posix_test.h"
#include "temp_tree.h"

namespace zorvo::testing {
namespace {

struct StreamKind {
  const char* name;
  bool named;  // a named pipe in the test's tree, which Linux cannot write without waiting
  bool blocking;
};
constexpr StreamKind kStreams[] = {
    {"a pipe", false, true},
    {"a non-blocking pipe", false, false},
    {"a named pipe", true, true},
    {"a non-blocking named pipe", true, false},
};

// A pipe of the given kind, full from the start. The test writes and reads it as the other
// writer and the reader would, by its own ends: the writer's end keeps the flags it was given.
class FullStream {
 public:
  FullStream(const StreamKind& kind, const TempTree& tree) {
    if (kind.named) {
      const std::string path = tree.Path("stream");
      // The read end first, without waiting for a writer, so that the write end opens at once.
      if (mkfifo(path.c_str(), 0600) != 0) return;
      readEnd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      writeEnd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (readEnd >= 0) fcntl(readEnd, F_SETFL, 0);
    } else {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return;
      readEnd = ends[0];
      writeEnd = ends[1];
    }
    if (writeEnd >= 0 && !kind.blocking) fcntl(writeEnd, F_SETFL, O_NONBLOCK);
    if (writeEnd >= 0) Fill();
  }
  ~FullStream() {
    CloseWriteEnd();
    if (readEnd >= 0) close(readEnd);
  }
  FullStream(const FullStream&) = delete;
  FullStream& operator=(const FullStream&) = delete;

  bool Made() const { return readEnd >= 0 && writeEnd >= 0 && filled > 0; }
  int WriteEnd() const { return writeEnd; }
  int ReadEnd() const { return readEnd; }
  // Everything the test wrote, less what it took back out.
  std::size_t Filler() const { return filled - freed; }

  // As another writer would, until the pipe takes no more: the end made non-blocking for it alone.
  void Fill() {
    const int flags = fcntl(writeEnd, F_GETFL);
    fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(512, 'f');
    for (ssize_t n; (n = write(writeEnd, filler.data(), filler.size())) > 0;) filled += n;
    fcntl(writeEnd, F_SETFL, flags);
  }
  // One page of the pipe read: room for one write of PIPE_BUF.
  void FreeRoom() {
    char page[PIPE_BUF];
    const ssize_t n = read(readEnd, page, sizeof page);
    if (n > 0) freed += n;
  }
  // What is left in the pipe, to its end: the test's filler, then what the writer wrote.
  std::string Drain() {
    std::string received;
    for (char buffer[4096]; const ssize_t n = read(readEnd, buffer, sizeof buffer);) {
      if (n < 0) break;
      received.append(buffer, n);
    }
    return received;
  }
  void CloseWriteEnd() {
    if (writeEnd >= 0) close(writeEnd);
    writeEnd = -1;
  }

 private:
  int readEnd = -1;
  int writeEnd = -1;
  std::size_t filled = 0;
  std::size_t freed = 0;
};

// The other writer, driven by the writer's own moments: it frees room as the writer is about to
// wait for the first time, so that the wait ends at once, and takes that room again as the writer
// is about to write after the wait. Then `refilled` is set.
FullStream* stream = nullptr;
int waits = 0;
std::atomic<bool> refilled = false;
void TakeTheRoomAfterTheWait(OutputMoment moment) {
  if (moment == OutputMoment::kBeforeWait) {
    if (waits++ == 0) stream->FreeRoom();
  } else if (waits == 1 && !refilled) {
    stream->Fill();
    refilled = true;
  }
}

// Whether the thread `thread` of this process sleeps in the system call that waits for room:
// ppoll, or a write to a blocking stream. Only Linux tells; elsewhere a moment is let go by.
bool SleepsInAWait(pid_t thread) {
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  std::ifstream calls(task + "/syscall");
  if (!calls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
  }
  long number = -1;
  if (!(calls >> number) || (number != SYS_ppoll && number != SYS_writev)) return false;
  std::ifstream status(task + "/stat");
  std::stringstream whole;
  whole << status.rdbuf();
  const std::string text = whole.str();
  const std::size_t name = text.rfind(')');
  return name != std::string::npos && text.compare(name, 3, ") S") == 0;
}

// Does `then` once the writer, `thread`, sleeps in its wait again after the other writer took the
// room, or after five seconds at most.
class OnceTheWriterWaits {
 public:
  OnceTheWriterWaits(pid_t thread, std::function<void()> then)
      : watcher([thread, then = std::move(then)] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (std::chrono::steady_clock::now() < deadline &&
                 !(refilled && SleepsInAWait(thread))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          then();
        }) {}
  ~OnceTheWriterWaits() { watcher.join(); }
  OnceTheWriterWaits(const OnceTheWriterWaits&) = delete;
  OnceTheWriterWaits& operator=(const OnceTheWriterWaits&) = delete;

 private:
  std::thread watcher;
};

class StreamsTest : public ::testing::Test {
 protected:
  // The other writer's for `full`, from its start.
  static void Watch(FullStream* full) {
    stream = full;
    waits = 0;
    refilled = false;
  }

  TempTree tree;
};

TEST_F(StreamsTest, AStreamWhoseRoomIsTakenAfterTheWaitIsWaitedForAgain) {
  const std::string line(100, 'l');
  for (const StreamKind& kind : kStreams) {
    SCOPED_TRACE(kind.name);
    std::filesystem::remove(tree.Path("stream"));
    // The interrupts handled as the walk handles them, none noted.
    const std::unique_ptr<Platform> platform = MakePosixPlatform(DefaultSpawnMethod());
    FullStream full(kind, tree);
    ASSERT_TRUE(full.Made());
    Watch(&full);
    std::string received;
    bool written = false;
    std::string error;
    {
      const OnceTheWriterWaits reader(static_cast<pid_t>(syscall(SYS_gettid)),
                                      [&] { received = full.Drain(); });
      written = WriteLineTo(full.WriteEnd(), line, &error, TakeTheRoomAfterTheWait);
      full.CloseWriteEnd();
    }
    EXPECT_TRUE(refilled) << "the stream had room for the write after the wait";
    EXPECT_TRUE(written) << error;
    ASSERT_GE(received.size(), full.Filler());
    EXPECT_EQ(received.find_first_not_of('f'), full.Filler());
    EXPECT_EQ(received.substr(full.Filler()), line + "\n");
  }
}

TEST_F(StreamsTest, AnInterruptEndsTheWaitForAStreamWhoseRoomIsTakenAfterTheWait) {
  const std::string line(100, 'l');
  for (const StreamKind& kind : kStreams) {
    SCOPED_TRACE(kind.name);
    std::filesystem::remove(tree.Path("stream"));
    const std::unique_ptr<Platform> platform = MakePosixPlatform(DefaultSpawnMethod());
    FullStream full(kind, tree);
    ASSERT_TRUE(full.Made());
    Watch(&full);
    bool written = false;
    bool rescued = false;
    std::string error;
    {
      // To the writer's thread alone: the others' would not end its wait.
      const pthread_t writer = pthread_self();
      const OnceTheWriterWaits interrupter(static_cast<pid_t>(syscall(SYS_gettid)),
                                           [writer] { pthread_kill(writer, SIGINT); });
      RescueReader rescue(full.ReadEnd(), std::chrono::seconds(3));
      written = WriteLineTo(full.WriteEnd(), line, &error, TakeTheRoomAfterTheWait);
      std::string drained;
      rescued = rescue.Done(&drained);
    }
    EXPECT_TRUE(refilled) << "the stream had room for the write after the wait";
    EXPECT_FALSE(rescued) << "the write waited on after the interrupt until the pipe was drained";
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "Interrupted system call");
    EXPECT_EQ(platform->NotedInterrupt(), Interrupt::kInterrupt);
    full.CloseWriteEnd();
    if (!rescued) {
      EXPECT_EQ(full.Drain(), std::string(full.Filler(), 'f'));
    }
  }
}

}  // namespace
}  // namespace zorvo::testing
