// What every platform shares: pure text and the C library's standard error stream.
#include "platform.h"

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

void WriteStandardErrorLine(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace zorvo
