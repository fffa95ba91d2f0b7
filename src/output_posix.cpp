// Zorvo's lines on POSIX systems: written straight to the descriptor, the text and its line end
// together where the system takes both at once, so that there is nothing left to flush.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "output_posix.h"
#include "platform_posix.h"

namespace zorvo {
namespace {

// The most one write is given. Where the stream has room (poll says so), a pipe has room for
// this much, so a blocking pipe takes it at once instead of waiting for a reader with the rest
// of a long line, which an interrupt that came just before could not end.
constexpr std::size_t kAtOnce = PIPE_BUF;

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  return set;
}

// Past what was written: whole pieces, then part of one.
void Advance(std::size_t written, iovec** next, int* count) {
  while (*count > 0 && written >= (*next)->iov_len) {
    written -= (*next)->iov_len;
    ++*next;
    --*count;
  }
  if (*count > 0) {
    (*next)->iov_base = static_cast<char*>((*next)->iov_base) + written;
    (*next)->iov_len -= written;
  }
}

// Whether `descriptor` is a regular file or /dev/null, which take a line at once.
bool NeverWaits(int descriptor) {
  struct stat status {};
  struct stat null {};
  if (fstat(descriptor, &status) != 0) return false;
  return S_ISREG(status.st_mode) || (stat("/dev/null", &null) == 0 && S_ISCHR(status.st_mode) &&
                                     status.st_rdev == null.st_rdev);
}

}  // namespace

bool WriteLineTo(int descriptor, const std::string& text, std::string* error, OutputHook afterLook,
                 bool neverWaits) {
  static const sigset_t interrupts = Interrupts();
  char lineEnd = '\n';
  iovec pieces[2] = {{const_cast<char*>(text.data()), text.size()}, {&lineEnd, 1}};
  iovec* next = pieces;
  int count = 2;
  while (count > 0 && neverWaits) {
    if (NotedSignal() != 0) {
      *error = Reason(EINTR);
      return false;
    }
    const ssize_t written = writev(descriptor, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      // Where the system would have it wait after all, it is waited for as any stream is.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      *error = Reason(errno);
      return false;
    }
    Advance(static_cast<std::size_t>(written), &next, &count);
  }
  while (count > 0) {
    // The stream is never made non-blocking (the commands share it), so the wait for room is
    // poll's. The interrupts stay blocked from the look at the note until the wait, which lets
    // them in as it begins: one that lands in between ends the wait at once instead of being
    // noted while the wait goes on.
    sigset_t callers;
    pthread_sigmask(SIG_BLOCK, &interrupts, &callers);
    int waitError = 0;
    if (NotedSignal() == 0) {
      if (afterLook != nullptr) afterLook();
      pollfd room{descriptor, POLLOUT, 0};
      if (ppoll(&room, 1, nullptr, &callers) < 0) waitError = errno;
    }
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    if (NotedSignal() != 0) {
      *error = Reason(EINTR);
      return false;
    }
    if (waitError != 0 && waitError != EINTR) {
      *error = Reason(waitError);
      return false;
    }
    // A stream in error (a reader gone, a closed descriptor) is reported by the write itself.
    iovec batch[2];
    int batchCount = 0;
    for (std::size_t left = kAtOnce; batchCount < count && left > 0; ++batchCount) {
      batch[batchCount] = next[batchCount];
      batch[batchCount].iov_len = std::min(batch[batchCount].iov_len, left);
      left -= batch[batchCount].iov_len;
    }
    const ssize_t written = writev(descriptor, batch, batchCount);
    if (written >= 0) {
      Advance(static_cast<std::size_t>(written), &next, &count);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // Another writer took the room first (EAGAIN): waited for again.
      *error = Reason(errno);
      return false;
    }
  }
  return true;
}

StandardStreams::StandardStreams()
    : stdoutNeverWaits(NeverWaits(STDOUT_FILENO)), stderrNeverWaits(NeverWaits(STDERR_FILENO)) {}

void StandardStreams::OccupyClosed() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened != descriptor && opened >= 0) close(opened);
    if (descriptor == 1) stdoutClosed = true;
  }
}

bool StandardStreams::WriteLine(const std::string& text, std::string* error) {
  if (stdoutClosed) {
    *error = Reason(EBADF);
    return false;
  }
  return WriteLineTo(STDOUT_FILENO, text, error, nullptr, stdoutNeverWaits);
}

void StandardStreams::WriteDiagnostic(const std::string& text) {
  std::string ignored;
  WriteLineTo(STDERR_FILENO, text, &ignored, nullptr, stderrNeverWaits);
}

}  // namespace zorvo
