// Zorvo's lines on Windows: through the C library's streams in text mode, so that each line ends
// in CR LF, flushed at once.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform_windows.h"

namespace zorvo {

// Writes `text` and a line end through the C library's stream, in text mode, so that the line
// ends in CR LF, and flushes it.
bool WriteStandardOutputLine(const std::string& text, std::string* error) {
  errno = 0;
  ::SetLastError(ERROR_SUCCESS);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
    // The system's own reason where it gave one: the C library makes "Invalid argument" of an
    // ended pipe.
    const DWORD code = ::GetLastError();
    *error = code != ERROR_SUCCESS ? Reason(code) : std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

void WriteStandardErrorLine(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace zorvo
