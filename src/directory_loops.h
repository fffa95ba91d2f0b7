// Whether a directory that the walk is about to visit leads back into the walk: to a directory
// above it, from the one it was listed in up to the start, or to one above the start. Directories
// are compared by what they are, whatever made them alike: a link, a mount, a swap.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace zorvo {

// One directory of the walk, from when it is listed until no directory below it is pending: what
// it is (what its listing said, and once it is entered what was entered), how long its path is
// once entered (so much of every path below it), and the directory it was listed in (none for the
// start). The pending list holds it until its turn comes; then the directories listed in it share
// it as their parent.
struct DirectoryRecord {
  DirectoryIdentity identity;
  bool identified = false;  // whether `identity` is known
  std::size_t pathLength = 0;
  std::shared_ptr<const DirectoryRecord> parent;
};

// Where a path leads back to: the directory it reaches again, and how much of the path leads
// there (all of it, or a part that changed since it was listed).
struct LoopBack {
  std::size_t partLength = 0;
  std::string ancestor;
};

class LoopCheck {
 public:
  // Learns the directories above the start: `startParts` as it was entered a name at a time
  // along the path `start` it was reached by (the start itself last), and `realParts` along its
  // real path `real`, where that differs. A directory that leads to one of them leads into a
  // tree that holds the start again.
  LoopCheck(const std::string& start, std::vector<PathPart> startParts, const std::string& real,
            const std::vector<PathPart>& realParts);

  // The path of the nearest directory above `path` that has `identity`: `parent` and the ones
  // above it, then those above the start. None when it is none of them.
  std::optional<std::string> AncestorWith(const DirectoryIdentity& identity,
                                          const std::string& path,
                                          const DirectoryRecord& parent) const;

  // For `path`, listed below `parent` as `listed` (where the listing told) and entered a name at
  // a time as `parts`: the first part, from the root down, that is no longer the directory the
  // walk knew there and now leads to a directory above it, to the start or above the start.
  std::optional<LoopBack> PartLeadingBack(const std::string& path,
                                          const std::vector<PathPart>& parts,
                                          const DirectoryRecord& parent,
                                          const std::optional<DirectoryIdentity>& listed) const;

 private:
  struct Known {
    std::string path;
    DirectoryIdentity identity;
  };
  std::optional<std::string> StartAncestorWith(const DirectoryIdentity& identity) const;

  std::string start;
  // The start's own parts, the root first, each as it was when the walk began.
  std::vector<PathPart> startParts;
  // The directories above the start, nearest first, along the path it was reached by and then
  // along its real path.
  std::vector<Known> startAncestors;
};

}  // namespace zorvo
