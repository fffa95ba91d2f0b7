// POSIX paths: '/' separators, a length in bytes up to PATH_MAX - 1, and the order of a Windows
// tree's paths with case twins kept apart.
#include <cerrno>
#include <climits>
#include <cstring>

#include "path.h"

namespace zorvo {
namespace {

bool EndsInSlash(const std::string& path) { return !path.empty() && path.back() == '/'; }

std::size_t Bytes(const std::string& text) { return text.size(); }

}  // namespace

const PathRules& SystemPaths() {
  static const PathRules rules{.order = ComparePosixPaths,
                               .separator = '/',
                               .endsInSeparator = EndsInSlash,
                               .length = Bytes,
                               .maxLength = PATH_MAX - 1,
                               .tooLong = std::strerror(ENAMETOOLONG)};
  return rules;
}

}  // namespace zorvo
