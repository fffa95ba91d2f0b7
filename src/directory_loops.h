// Whether a directory that the walk is about to visit leads back into the walk: to a directory
// above it, from the one it was listed in up to the start, or to one above the start. Directories
// are compared by what they are, whatever made them alike: a link, a mount, a swap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform.h"

namespace zorvo {

// Where a directory's record is kept in the walk's DirectoryRecords.
using RecordIndex = std::uint32_t;
inline constexpr RecordIndex kNoRecord = ~RecordIndex{0};

// One directory of the walk that has been entered, from then until no directory below it is
// pending: what was entered, how long its path is (so much of every path below it), and the
// directory it was listed in (none for the start).
struct DirectoryRecord {
  DirectoryIdentity identity;
  std::size_t pathLength = 0;
  RecordIndex parent = kNoRecord;
  std::uint32_t depth = 0;  // levels below the start: set as the record is kept
};

// A directory waiting in the pending list: the record of the one it was listed in, and what the
// listing said it is, where it told. Packed, as a wide directory holds one for every name.
struct ListedDirectory {
  RecordIndex parent = kNoRecord;
  // One more than the place of its volume among those the records keep; 0 where not told.
  std::uint32_t volume = 0;
  std::uint64_t file = 0;
};

// The records of the directories entered that a pending path still needs, each held by the
// pending paths listed in it and by the records of its entered subdirectories: a record goes when
// the last of them lets it go, so the records follow the directories above the pending paths.
class DirectoryRecords {
 public:
  // Keeps `record`, held once by the caller, and holds its parent.
  RecordIndex Add(const DirectoryRecord& record);
  void Hold(RecordIndex index) { ++slots[index].users; }
  // Lets go of `index` (none: nothing), and of the records above it that nothing holds then.
  void Release(RecordIndex index);
  const DirectoryRecord& operator[](RecordIndex index) const { return slots[index].record; }
  // How many records are kept.
  std::size_t Size() const { return slots.size() - unused.size(); }
  void Clear();

  // What the pending list keeps of a directory listed in `parent` as `identity` (if `identified`).
  ListedDirectory Listed(RecordIndex parent, bool identified, const DirectoryIdentity& identity);
  std::optional<DirectoryIdentity> IdentityOf(const ListedDirectory& listed) const;

 private:
  struct Slot {
    DirectoryRecord record;
    std::uint32_t users = 0;
  };
  std::vector<Slot> slots;
  std::vector<RecordIndex> unused;  // slots free for the next record
  // The volumes the listings named, few: one for each file system met.
  std::vector<std::uint64_t> volumes;
  std::size_t lastVolume = 0;  // where the last one looked up was found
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
  // above it, then those above the start. None when it is none of them. Holds `parent` and the
  // records above it until it is asked about a directory elsewhere.
  std::optional<std::string> AncestorWith(const DirectoryIdentity& identity,
                                          const std::string& path, DirectoryRecords& records,
                                          RecordIndex parent);

  // For `path`, listed below `parent` as `listed` (where the listing told) and entered a name at
  // a time as `parts`: the first part, from the root down, that is no longer the directory the
  // walk knew there and now leads to a directory above it, to the start or above the start.
  std::optional<LoopBack> PartLeadingBack(const std::string& path,
                                          const std::vector<PathPart>& parts,
                                          const DirectoryRecords& records, RecordIndex parent,
                                          const std::optional<DirectoryIdentity>& listed) const;

 private:
  struct Known {
    std::string path;
    DirectoryIdentity identity;
  };
  std::optional<std::string> StartAncestorWith(const DirectoryIdentity& identity) const;
  void MoveAbove(DirectoryRecords& records, RecordIndex parent);

  struct Above {
    RecordIndex record;
    DirectoryIdentity identity;
  };
  struct IdentityHash {
    std::size_t operator()(const DirectoryIdentity& identity) const {
      return std::hash<std::uint64_t>()(identity.file ^ (identity.volume * 0x9e3779b97f4a7c15u));
    }
  };
  // Those this deep and deeper are found by their identity, the ones above by looking along:
  // a loop is found in constant time however deep the walk is, with nothing to keep up near
  // the root.
  static constexpr std::size_t kFoundByIdentityFrom = 64;

  std::string start;
  // The start's own parts, the root first, each as it was when the walk began.
  std::vector<PathPart> startParts;
  // The directories above the start, nearest first, along the path it was reached by and then
  // along its real path.
  std::vector<Known> startAncestors;
  // The records from the start down to the parent asked about last, each held so that its slot
  // is not used again meanwhile. No two have one identity: a directory that is one above it is a
  // loop, and never visited.
  std::vector<Above> above;
  std::unordered_map<DirectoryIdentity, RecordIndex, IdentityHash> deepAbove;
  std::vector<RecordIndex> joining;  // kept to reuse its memory
};

}  // namespace zorvo
