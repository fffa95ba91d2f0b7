// Makes a benchmark tree: make_tree SHAPE COUNT PATH makes PATH and below it COUNT - 1 more
// directories, as one chain (chain), all in PATH (wide), or ten to a directory level by level
// (balanced).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Make(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0) return true;
  std::fprintf(stderr, "make_tree: %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: make_tree chain|wide|balanced COUNT PATH\n", stderr);
    return 2;
  }
  const std::string shape = argv[1];
  const std::size_t count = std::strtoul(argv[2], nullptr, 10);
  const std::string root = argv[3];
  if (count == 0 || (shape != "chain" && shape != "wide" && shape != "balanced")) return 2;
  if (!Make(root)) return 1;
  if (shape == "chain") {
    // One-letter names keep the deepest path of 2,000 within PATH_MAX, which nftw needs.
    std::string path = root;
    for (std::size_t i = 1; i < count; ++i) {
      if (!Make(path += "/d")) return 1;
    }
    return 0;
  }
  const std::size_t fanOut = shape == "wide" ? count : 10;
  std::vector<std::string> level = {root};
  std::size_t made = 1;
  while (made < count) {
    std::vector<std::string> next;
    for (const std::string& parent : level) {
      for (std::size_t i = 0; i < fanOut && made < count; ++i, ++made) {
        next.push_back(parent + "/d" + std::to_string(i));
        if (!Make(next.back())) return 1;
      }
    }
    level = std::move(next);
  }
  return 0;
}
