// What every platform shares: paths as pure text.
#include "platform.h"

namespace zorvo {

bool JoinPath(const std::string& directory, bool endsInSeparator, const std::string& name,
              char separator, std::size_t maxLength, std::string* path) {
  const bool needsSeparator = !endsInSeparator;
  if (directory.size() + needsSeparator + name.size() > maxLength) return false;
  path->assign(directory);
  if (needsSeparator) path->push_back(separator);
  path->append(name);
  return true;
}

}  // namespace zorvo
