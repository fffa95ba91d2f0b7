// What every platform shares: paths as pure text.
#include "platform.h"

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

}  // namespace zorvo
