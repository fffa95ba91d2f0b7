// What every platform shares: pure text and the C library's standard streams.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorvo {

bool JoinPath(const std::string& directory, const std::string& name, const char* separators,
              std::size_t maxLength, std::string* path) {
  const bool needsSeparator =
      directory.empty() || std::strchr(separators, directory.back()) == nullptr;
  if (directory.size() + needsSeparator + name.size() > maxLength) return false;
  path->assign(directory);
  if (needsSeparator) path->push_back(separators[0]);
  path->append(name);
  return true;
}

bool WriteStandardOutputLine(const std::string& text, std::string* error) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
    *error = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

void WriteStandardErrorLine(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace zorvo
