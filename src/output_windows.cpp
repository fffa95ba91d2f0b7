// Zorvo's lines on Windows: each line in one write through the C library's descriptor, in text
// mode, so that it ends in CR LF, after whatever the streams hold.
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform_windows.h"

namespace zorvo {
namespace {

// One write of `text` and a line end. Through the descriptor, not the stream: Wine's C library
// writes a stream that has no buffer (as standard output has on a console or a device) a byte at
// a time, a system call for each character of a path.
bool WriteWholeLine(std::FILE* stream, const std::string& text) {
  if (std::fflush(stream) != 0) return false;
  const std::string line = text + '\n';
  return ::_write(::_fileno(stream), line.data(), static_cast<unsigned>(line.size())) >= 0;
}

}  // namespace

bool WriteStandardOutputLine(const std::string& text, std::string* error) {
  errno = 0;
  ::SetLastError(ERROR_SUCCESS);
  if (!WriteWholeLine(stdout, text)) {
    // The system's own reason where it gave one: the C library makes "Invalid argument" of an
    // ended pipe.
    const DWORD code = ::GetLastError();
    *error = code != ERROR_SUCCESS ? Reason(code) : std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

void WriteStandardErrorLine(const std::string& text) { WriteWholeLine(stderr, text); }

}  // namespace zorvo
