// The loop check: a directory's identity against those recorded for the directories above it,
// with no look at the system: what each part of a path is comes from entering it.
#include "directory_loops.h"

#include <algorithm>
#include <utility>

namespace zorvo {

RecordIndex DirectoryRecords::Add(const DirectoryRecord& record) {
  RecordIndex index = 0;
  if (unused.empty()) {
    // Room for every slot to be free, so that letting go never asks for memory.
    unused.reserve(slots.size() + 1);
    index = static_cast<RecordIndex>(slots.size());
    slots.push_back({record, 1});
  } else {
    index = unused.back();
    unused.pop_back();
    slots[index] = {record, 1};
  }
  if (record.parent != kNoRecord) {
    Hold(record.parent);
    slots[index].record.depth = slots[record.parent].record.depth + 1;
  } else {
    slots[index].record.depth = 0;
  }
  return index;
}

void DirectoryRecords::Release(RecordIndex index) {
  while (index != kNoRecord && --slots[index].users == 0) {
    unused.push_back(index);
    index = slots[index].record.parent;
  }
}

void DirectoryRecords::Clear() {
  std::vector<Slot>().swap(slots);
  std::vector<RecordIndex>().swap(unused);
  std::vector<std::uint64_t>().swap(volumes);
  lastVolume = 0;
}

ListedDirectory DirectoryRecords::Listed(RecordIndex parent, bool identified,
                                         const DirectoryIdentity& identity) {
  ListedDirectory listed{parent, 0, 0};
  if (!identified) return listed;
  listed.file = identity.file;
  if (lastVolume >= volumes.size() || volumes[lastVolume] != identity.volume) {
    lastVolume = 0;
    while (lastVolume < volumes.size() && volumes[lastVolume] != identity.volume) ++lastVolume;
    if (lastVolume == volumes.size()) volumes.push_back(identity.volume);
  }
  listed.volume = static_cast<std::uint32_t>(lastVolume + 1);
  return listed;
}

std::optional<DirectoryIdentity> DirectoryRecords::IdentityOf(const ListedDirectory& listed) const {
  if (listed.volume == 0) return std::nullopt;
  return DirectoryIdentity{volumes[listed.volume - 1], listed.file};
}

LoopCheck::LoopCheck(const std::string& start, std::vector<PathPart> startParts,
                     const std::string& real, const std::vector<PathPart>& realParts)
    : start(start), startParts(std::move(startParts)) {
  const std::vector<PathPart>& parts = this->startParts;
  const bool whole = !parts.empty() && parts.back().length == start.size();
  const std::size_t above = whole ? parts.size() - 1 : parts.size();
  // Nearest first. A start reached through a link to one of its own ancestors is that ancestor:
  // the directories between the two lie inside the start's tree, not above it.
  for (std::size_t i = above; i-- > 0;) {
    if (whole && parts[i].identity == parts.back().identity) {
      startAncestors.clear();
      continue;
    }
    startAncestors.push_back({start.substr(0, parts[i].length), parts[i].identity});
  }
  // Reached through a link, the start has other ancestors too: those of its real path.
  const bool realWhole = !realParts.empty() && realParts.back().length == real.size();
  for (std::size_t i = realWhole ? realParts.size() - 1 : realParts.size(); i-- > 0;) {
    startAncestors.push_back({real.substr(0, realParts[i].length), realParts[i].identity});
  }
}

std::optional<std::string> LoopCheck::StartAncestorWith(const DirectoryIdentity& identity) const {
  for (const Known& ancestor : startAncestors) {
    if (ancestor.identity == identity) return ancestor.path;
  }
  return std::nullopt;
}

std::optional<std::string> LoopCheck::AncestorWith(const DirectoryIdentity& identity,
                                                   const std::string& path,
                                                   DirectoryRecords& records, RecordIndex parent) {
  MoveAbove(records, parent);
  if (const auto found = deepAbove.find(identity); found != deepAbove.end()) {
    return path.substr(0, records[found->second].pathLength);
  }
  for (std::size_t i = std::min(above.size(), kFoundByIdentityFrom); i-- > 0;) {
    if (above[i].identity == identity) return path.substr(0, records[above[i].record].pathLength);
  }
  return StartAncestorWith(identity);
}

// Lets go of the records below the one where `parent`'s chain meets those held, and holds the
// rest of the chain: as the walk goes, one or two a directory.
void LoopCheck::MoveAbove(DirectoryRecords& records, RecordIndex parent) {
  const auto drop = [&](std::size_t keep) {
    while (above.size() > keep) {
      const Above last = above.back();
      if (above.size() > kFoundByIdentityFrom) deepAbove.erase(last.identity);
      above.pop_back();
      records.Release(last.record);
    }
  };
  drop(records[parent].depth + 1);
  joining.clear();
  // A record held is alive and its slot its own, so the same place at the same depth is the
  // same directory, and so are all above it.
  for (RecordIndex at = parent; at != kNoRecord; at = records[at].parent) {
    const std::size_t depth = records[at].depth;
    if (depth < above.size() && above[depth].record == at) break;
    drop(depth);
    joining.push_back(at);
  }
  for (std::size_t i = joining.size(); i-- > 0;) {
    const RecordIndex at = joining[i];
    records.Hold(at);
    above.push_back({at, records[at].identity});
    if (above.size() > kFoundByIdentityFrom) deepAbove.emplace(records[at].identity, at);
  }
}

std::optional<LoopBack> LoopCheck::PartLeadingBack(
    const std::string& path, const std::vector<PathPart>& parts, const DirectoryRecords& records,
    RecordIndex parent, const std::optional<DirectoryIdentity>& listed) const {
  // The directories entered above the path, nearest first: the start last.
  std::vector<const DirectoryRecord*> chain;
  for (RecordIndex above = parent; above != kNoRecord; above = records[above].parent) {
    chain.push_back(&records[above]);
  }
  const DirectoryRecord& startRecord = *chain.back();
  for (const PathPart& part : parts) {
    // What the walk knew at this part: the listing's word for the path itself, the directory it
    // entered there, or the start's own part as the walk began.
    std::optional<DirectoryIdentity> known;
    if (part.length == path.size()) {
      known = listed;
    } else if (part.length >= start.size()) {
      for (const DirectoryRecord* above : chain) {
        if (above->pathLength == part.length) known = above->identity;
      }
    } else {
      for (const PathPart& startPart : startParts) {
        if (startPart.length == part.length) known = startPart.identity;
      }
    }
    if (known && *known == part.identity) continue;
    // Changed: a loop where it now leads to a directory above it, to the start, or above that.
    for (const DirectoryRecord* above : chain) {
      if (above->pathLength < part.length && above->identity == part.identity) {
        return LoopBack{part.length, path.substr(0, above->pathLength)};
      }
    }
    if (part.length < start.size() && startRecord.identity == part.identity) {
      return LoopBack{part.length, start};
    }
    if (std::optional<std::string> ancestor = StartAncestorWith(part.identity)) {
      return LoopBack{part.length, *ancestor};
    }
  }
  return std::nullopt;
}

}  // namespace zorvo
