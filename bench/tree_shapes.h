// The trees the benchmarks walk: one chain, one directory holding all the others, or ten to a
// directory level by level.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zorvo {

enum class TreeShape { kChain, kWide, kBalanced };

// Makes `root` and below it `count - 1` more directories in `shape`; false, said on standard
// error, where one cannot be made.
inline bool MakeTree(TreeShape shape, const std::string& root, std::size_t count) {
  const auto make = [](const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0) return true;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  };
  if (!make(root)) return false;
  if (shape == TreeShape::kChain) {
    // One-letter names keep the deepest path of 2,000 within PATH_MAX, which nftw needs.
    std::string path = root;
    for (std::size_t i = 1; i < count; ++i) {
      if (!make(path += "/d")) return false;
    }
    return true;
  }
  // Breadth first, so that a balanced tree is full level by level.
  const std::size_t fanOut = shape == TreeShape::kWide ? count : 10;
  std::vector<std::string> level = {root};
  std::size_t made = 1;
  while (made < count) {
    std::vector<std::string> next;
    for (const std::string& parent : level) {
      for (std::size_t i = 0; i < fanOut && made < count; ++i, ++made) {
        next.push_back(parent + "/d" + std::to_string(i));
        if (!make(next.back())) return false;
      }
    }
    level = std::move(next);
  }
  return true;
}

}  // namespace zorvo
