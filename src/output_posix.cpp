// Zorvo's lines on POSIX systems: written straight to the descriptor, the text and its line end
// together where the system takes both at once, so that there is nothing left to flush.
#include "output_posix.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "command_posix.h"

namespace zorvo {

bool WriteLineTo(int descriptor, const std::string& text, std::string* error) {
  char lineEnd = '\n';
  iovec pieces[2] = {{const_cast<char*>(text.data()), text.size()}, {&lineEnd, 1}};
  iovec* next = pieces;
  int count = 2;
  while (count > 0) {
    // A blocking write that waits for room ends on the interrupt too (no SA_RESTART).
    if (NotedInterrupt() != 0) {
      *error = std::strerror(EINTR);
      return false;
    }
    const ssize_t written = writev(descriptor, next, count);
    if (written >= 0) {
      // Past what was written: whole pieces, then part of one.
      std::size_t left = static_cast<std::size_t>(written);
      while (count > 0 && left >= next->iov_len) {
        left -= next->iov_len;
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + left;
        next->iov_len -= left;
      }
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{descriptor, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        *error = std::strerror(errno);
        return false;
      }
    } else if (errno != EINTR) {
      *error = std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace zorvo
