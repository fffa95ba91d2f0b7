// What the platform suites of both systems share: the test process's current directory given back,
// and a listing of the current directory as one comparable list.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"

namespace zorvo::testing {

// Restores the test process's current directory, whatever the test did with it. Declared after a
// fixture's TempTree, it gives the directory back before the tree is removed, which a system may
// refuse while the tree holds the current directory.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard() : saved(std::filesystem::current_path()) {}
  ~CurrentDirectoryGuard() { std::filesystem::current_path(saved); }
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  const std::filesystem::path saved;
};

// The subdirectories of the current directory as listed, and the entries left unexamined with the
// reason ("name (reason)"), in name order.
inline std::vector<std::string> Listed(Platform& platform, bool* complete, std::string* error) {
  DirectoryListing listing;
  std::vector<UnexaminedEntry> unexamined;
  *complete =
      platform.ListCurrentDirectory(false, &listing, &unexamined, error) == ListResult::kListed;
  std::vector<std::string> seen;
  for (const DirectoryEntry& entry : listing.entries) seen.push_back(listing.Name(entry));
  for (const UnexaminedEntry& entry : unexamined) {
    seen.push_back(entry.name + " (" + entry.reason + ")");
  }
  std::sort(seen.begin(), seen.end());
  return seen;
}

}  // namespace zorvo::testing
