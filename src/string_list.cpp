// The order the sorted string list keeps by default.
#include "string_list.h"

namespace zorvo {
namespace {

unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

int CompareNoCase(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const int difference = FoldCase(*x) - FoldCase(*y);
    // Equal folded bytes end both texts together: only 0 folds to 0.
    if (difference != 0 || *x == 0) return difference;
  }
}

}  // namespace zorvo
