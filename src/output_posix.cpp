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

// The most one write is given where only a look at the room keeps it from waiting. Where the
// stream has room (poll says so), a pipe has room for this much, so a blocking pipe takes it at
// once instead of waiting for a reader with the rest of a long line, which an interrupt that came
// just before could not end.
constexpr std::size_t kMostAfterALook = PIPE_BUF;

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

#if defined(RWF_NOWAIT)
// The stream, or the system, has no write that cannot wait (a terminal, a named pipe, a kernel
// before 4.14): it is looked at first instead.
bool NoWriteWithoutWaiting(int error) {
  return error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}
#endif

}  // namespace

LineWriter::LineWriter(int descriptor) : descriptor(descriptor), way(Way::kAfterALook) {
  if (NeverWaits(descriptor)) {
    way = Way::kNeverWaits;
  } else {
#if defined(RWF_NOWAIT)
    way = Way::kWithoutWaiting;
#endif
  }
}

// What a line costs, as strace counts it on a walk: one writev to a regular file or /dev/null;
// one pwritev2 to a pipe or a socket with room, which the system fails with EAGAIN rather than
// wait (RWF_NOWAIT: the flag is the call's, not the stream's, which the commands share); a poll
// and a writev to a terminal or a named pipe, which Linux cannot write so. Only a wait for room
// costs the two rt_sigprocmask and the ppoll that let an interrupt end it wherever it lands.
ssize_t LineWriter::WriteSome(iovec* pieces, int count, OutputHook hook) {
  if (way == Way::kNeverWaits) {
    if (hook != nullptr) hook(OutputMoment::kBeforeWrite);
    return writev(descriptor, pieces, count);
  }
#if defined(RWF_NOWAIT)
  if (way == Way::kWithoutWaiting) {
    if (hook != nullptr) hook(OutputMoment::kBeforeWrite);
    const ssize_t written = pwritev2(descriptor, pieces, count, -1, RWF_NOWAIT);
    if (written >= 0 || !NoWriteWithoutWaiting(errno)) return written;
    way = Way::kAfterALook;
  }
#endif
  pollfd room{descriptor, POLLOUT, 0};
  const int ready = poll(&room, 1, 0);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EAGAIN;
    return -1;
  }
  // A stream in error (a reader gone, a closed descriptor) is reported by the write itself.
  iovec batch[2];
  int batchCount = 0;
  for (std::size_t left = kMostAfterALook; batchCount < count && left > 0; ++batchCount) {
    batch[batchCount] = pieces[batchCount];
    batch[batchCount].iov_len = std::min(batch[batchCount].iov_len, left);
    left -= batch[batchCount].iov_len;
  }
  if (hook != nullptr) hook(OutputMoment::kBeforeWrite);
  return writev(descriptor, batch, batchCount);
}

bool LineWriter::Write(const std::string& text, std::string* error, OutputHook hook) {
  static const sigset_t interrupts = Interrupts();
  char lineEnd = '\n';
  iovec pieces[2] = {{const_cast<char*>(text.data()), text.size()}, {&lineEnd, 1}};
  iovec* next = pieces;
  int count = 2;
  while (count > 0) {
    if (NotedSignal() != 0) {
      *error = Reason(EINTR);
      return false;
    }
    const ssize_t written = WriteSome(next, count, hook);
    if (written >= 0) {
      Advance(static_cast<std::size_t>(written), &next, &count);
      continue;
    }
    // A blocking stream whose room another writer took after the look waits in the write, which
    // an interrupt ends (its handler does not restart it): the note says which signal it was.
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = Reason(errno);
      return false;
    }
    // No room, or another writer took it first: waited for by poll, as the stream is never made
    // non-blocking. The interrupts stay blocked from the look at the note until the wait, which
    // lets them in as it begins: one that lands in between ends the wait at once instead of
    // being noted while the wait goes on.
    sigset_t callers;
    pthread_sigmask(SIG_BLOCK, &interrupts, &callers);
    int waitError = 0;
    if (NotedSignal() == 0) {
      if (hook != nullptr) hook(OutputMoment::kBeforeWait);
      pollfd room{descriptor, POLLOUT, 0};
      if (ppoll(&room, 1, nullptr, &callers) < 0) waitError = errno;
    }
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    if (waitError != 0 && waitError != EINTR) {
      *error = Reason(waitError);
      return false;
    }
  }
  return true;
}

bool WriteLineTo(int descriptor, const std::string& text, std::string* error, OutputHook hook) {
  return LineWriter(descriptor).Write(text, error, hook);
}

StandardStreams::StandardStreams() : output(STDOUT_FILENO), diagnostics(STDERR_FILENO) {}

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
  return output.Write(text, error);
}

void StandardStreams::WriteDiagnostic(const std::string& text) {
  std::string ignored;
  diagnostics.Write(text, &ignored);
}

}  // namespace zorvo
