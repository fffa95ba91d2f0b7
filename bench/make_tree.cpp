// Makes a benchmark tree: make_tree SHAPE COUNT PATH makes PATH and below it COUNT - 1 more
// directories, as one chain (chain), all in PATH (wide), or ten to a directory level by level
// (balanced).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tree_shapes.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: make_tree chain|wide|balanced COUNT PATH\n", stderr);
    return 2;
  }
  const std::string shape = argv[1];
  const std::size_t count = std::strtoul(argv[2], nullptr, 10);
  const std::string root = argv[3];
  using zorvo::TreeShape;
  if (count == 0 || (shape != "chain" && shape != "wide" && shape != "balanced")) return 2;
  const TreeShape kind = shape == "chain"  ? TreeShape::kChain
                         : shape == "wide" ? TreeShape::kWide
                                           : TreeShape::kBalanced;
  return zorvo::MakeTree(kind, root, count) ? 0 : 1;
}
