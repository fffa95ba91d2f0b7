// What every system's paths share: the orders they are kept in, and joins.
#include "path.h"

#include <cstring>
#include <utility>

namespace zorvo {

namespace {

unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

unsigned char FoldCaseAndSlash(unsigned char c) { return c == '/' ? '\\' : FoldCase(c); }

}  // namespace

int CompareNoCaseByCharacter(const char* a, const char* b, bool (*isLeadByte)(unsigned char)) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  // Whether the byte at hand is a character's second half: the same in both texts, whose bytes
  // so far were equal but for letters, and no letter is a lead byte.
  bool second = false;
  for (;; ++x, ++y) {
    const int difference = second ? *x - *y : FoldCase(*x) - FoldCase(*y);
    if (difference != 0 || *x == 0) return difference;
    second = !second && isLeadByte(*x);
  }
}

int ComparePosixPaths(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  int folded = 0;
  for (;; ++x, ++y) {
    folded = FoldCaseAndSlash(*x) - FoldCaseAndSlash(*y);
    if (folded != 0 || *x == 0) break;
  }
  // strcmp compares as unsigned char, which is the tie-break wanted.
  return folded != 0 ? folded : std::strcmp(a, b);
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
