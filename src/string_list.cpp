// The orders the sorted string list is used with.
#include "string_list.h"

#include <cstring>

namespace zorvo {
namespace {

unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

unsigned char FoldCaseAndSlash(unsigned char c) { return c == '/' ? '\\' : FoldCase(c); }

template <unsigned char (*Fold)(unsigned char)>
int CompareFolded(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const int difference = Fold(*x) - Fold(*y);
    // Equal folded bytes end both texts together: only 0 folds to 0.
    if (difference != 0 || *x == 0) return difference;
  }
}

}  // namespace

int CompareNoCase(const char* a, const char* b) { return CompareFolded<FoldCase>(a, b); }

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
  const int folded = CompareFolded<FoldCaseAndSlash>(a, b);
  // strcmp compares as unsigned char, which is the tie-break wanted.
  return folded != 0 ? folded : std::strcmp(a, b);
}

}  // namespace zorvo
