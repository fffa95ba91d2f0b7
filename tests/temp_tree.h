// A temporary directory tree for one test: made unique, removed afterwards, and kept, with its
// path printed, when the test failed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "run_process.h"

namespace zorvo::testing {

// Gives a test its own directory and fills it from paths relative to the root. The constructor
// creates the root, and the destructor removes it or keeps it for inspection. Directories creates
// missing parents; File and the link helpers need them in place first.
class TempTree {
 public:
  TempTree() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    for (;;) {
      const std::filesystem::path candidate = base / ("zorvo-tree-" + std::to_string(seed()));
      // False means the name is already taken, so the loop draws another number; other errors
      // throw.
      if (std::filesystem::create_directory(candidate)) {
        // Resolves symbolic links in the temporary path, so that Path matches what pwd -P prints.
        root = std::filesystem::canonical(candidate);
        break;
      }
    }
  }
  ~TempTree() {
    if (::testing::Test::HasFailure()) {
      std::cerr << "kept the tree of the failed test: " << root << "\n";
      return;
    }
    RemoveTree(root);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& Root() const { return root; }
  std::string Path(const std::string& relative) const {
    // Joining "." would leave "/." at the end, which differs as text from the root.
    return relative == "." ? root.string() : (root / relative).string();
  }

  void Directories(std::initializer_list<std::string> relatives) const {
    for (const std::string& relative : relatives)
      std::filesystem::create_directories(root / relative);
  }
  void File(const std::string& relative, const std::string& content = "") const {
    std::ofstream(root / relative, std::ios::binary) << content;
  }
  // A relative target resolves from the link's own directory, not from root.
  void Link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_directory_symlink(target, root / relative);
  }
  // False where this system cannot make links (Wine, for one).
  bool TryLink(const std::string& relative, const std::string& target) const {
    std::error_code error;
    std::filesystem::create_directory_symlink(target, root / relative, error);
    return !error;
  }

 private:
  std::filesystem::path root;
};

}  // namespace zorvo::testing
