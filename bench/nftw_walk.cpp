// The C library's own walk as a program beside find and bfs: nftw below the directory named (".",
// by default), no link followed, every directory's path written to buffered standard output as
// `find -type d` writes it.
#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

extern "C" int PrintDirectory(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR) {
    std::fputs(path, stdout);
    std::putchar('\n');
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // 64 descriptors at most: nftw closes and reopens by path beyond that depth.
  if (nftw(argc > 1 ? argv[1] : ".", PrintDirectory, 64, FTW_PHYS) != 0) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
