// Whether a directory that the walk is about to visit leads back into the walk: to a directory
// above it, from the one it was listed in up to the start, or to one above the start. Directories
// are compared by what they are, whatever made them alike: a link, a mount, a swap.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace zorvo {

// A directory the walk has entered, kept while any directory below it is pending: what it was,
// how long its path is (so much of every path below it), and the directory it was listed in
// (none for the start).
struct VisitedDirectory {
  DirectoryIdentity identity;
  std::size_t pathLength = 0;
  std::shared_ptr<const VisitedDirectory> parent;
};

class LoopCheck {
 public:
  // Learns the directories above `start`, along the path it was reached by and along its real
  // path: a directory that leads to one of them leads into a tree that holds the start again.
  LoopCheck(const std::string& start, Platform& platform);

  // The path of the nearest directory above `path` that has `identity`: `parent` and the ones
  // above it, then those above the start. None when it is none of them.
  std::optional<std::string> AncestorWith(const DirectoryIdentity& identity,
                                          const std::string& path,
                                          const VisitedDirectory& parent) const;

  // For a path listed below `parent` that may have changed since: the directory above a part of
  // it, below the start, that this part leads back to now, the part nearest the start first.
  // Only links are looked at: a part that became a link is what leads elsewhere.
  std::optional<std::string> PartLeadingBack(const std::string& path,
                                             const VisitedDirectory& parent) const;

 private:
  std::optional<std::string> StartAncestorWith(const DirectoryIdentity& identity) const;
  void AddAncestorsOf(const std::string& path, const std::optional<DirectoryIdentity>& start);

  Platform& platform;
  // Nearest first, along the path the start was reached by, then along its real path.
  std::vector<std::pair<std::string, DirectoryIdentity>> startAncestors;
};

}  // namespace zorvo
