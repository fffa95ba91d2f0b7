// The records of the directories the walk has entered, and whether a directory about to be
// visited leads back into the walk: to a directory its path now passes through, to the start, or
// to one above the start. Directories are compared by what they are, whatever made them alike: a
// link, a mount, a swap; and only by what holds now, since a directory gone may have given its
// number to a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace zorvo {

// Where a directory's record is kept in the walk's DirectoryRecords.
using RecordIndex = std::uint32_t;
inline constexpr RecordIndex kNoRecord = ~RecordIndex{0};

// One directory of the walk that has been entered, from then until no directory below it is
// pending: what was entered there last, how long its path is (so much of every path below it),
// and the directory it was listed in (none for the start).
struct DirectoryRecord {
  DirectoryIdentity identity;
  std::size_t pathLength = 0;
  RecordIndex parent = kNoRecord;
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
  // What was entered at the record's path, where it changed since (a directory made again).
  void Reidentify(RecordIndex index, const DirectoryIdentity& identity) {
    slots[index].record.identity = identity;
  }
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
// there (all of it, or a part that changed since the walk entered it).
struct LoopBack {
  std::size_t partLength = 0;
  std::string ancestor;
};

// What a path entered a name at a time shows.
struct PathJudgment {
  std::optional<LoopBack> loop;
  // Every part above the last is the directory the walk knew there.
  bool aboveUnchanged = true;
};

class LoopCheck {
 public:
  // Learns the directories above the start: `startParts` as it was entered a name at a time
  // along the path `start` it was reached by (the start itself last), and `realParts` along its
  // real path `real`, where that differs. A directory that leads to one of them leads into a
  // tree that holds the start again.
  LoopCheck(const std::string& start, std::vector<PathPart> startParts, const std::string& real,
            const std::vector<PathPart>& realParts);

  // Whether `identity` is that of a directory recorded above one listed in `parent` (up to the
  // start) or of one above the start. Only a suspicion: a recorded directory may be gone, and a
  // new one have its number; the path is then judged as it is now (Judge).
  bool Suspects(const DirectoryIdentity& identity, const DirectoryRecords& records,
                RecordIndex parent) const;

  // For `path`, listed below `parent` as `listed` (where the listing told) and entered a name at
  // a time as `parts` (those entered before a name failed, where one did): the first part, from
  // the root down, that now leads to a directory the path passes through above it, to the start
  // or above the start. The path itself is judged so always; a part above it only where it is no
  // longer the directory the walk knew there.
  PathJudgment Judge(const std::string& path, const std::vector<PathPart>& parts,
                     const DirectoryRecords& records, RecordIndex parent,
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
