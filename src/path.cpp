// What the rules of every system's paths share: roots and joins, told by the separators.
#include "path.h"

#include <utility>

namespace zorvo {

std::size_t RootLength(const PathRules& rules, const std::string& path) {
  const std::vector<std::size_t> separators = rules.separators(path);
  if (separators.size() >= 2 && separators[0] == 0 && separators[1] == 1) {
    return separators.size() >= 4 ? separators[3] + 1 : path.size();  // after the share
  }
  return separators.empty() ? path.size() : separators[0] + 1;
}

bool JoinPath(const PathRules& rules, const std::string& directory, const std::string& name,
              std::string* path) {
  const bool needsSeparator = !rules.endsInSeparator(directory);
  // Counted in bytes first: a path can be no longer as the system counts it.
  if (directory.size() + needsSeparator + name.size() <= rules.maxLength) {
    path->assign(directory);
    if (needsSeparator) path->push_back(rules.separator);
    path->append(name);
    return true;
  }
  std::string joined = directory;
  if (needsSeparator) joined.push_back(rules.separator);
  joined.append(name);
  if (rules.length(joined) > rules.maxLength) return false;
  *path = std::move(joined);
  return true;
}

}  // namespace zorvo
