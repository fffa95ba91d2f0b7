// The loop check: a directory's identity against those of the directories above it, with no look
// at the system: what each part of a path is comes from entering it.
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
  if (record.parent != kNoRecord) Hold(record.parent);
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

bool LoopCheck::Suspects(const DirectoryIdentity& identity, const DirectoryRecords& records,
                         RecordIndex parent) const {
  for (RecordIndex above = parent; above != kNoRecord; above = records[above].parent) {
    if (records[above].identity == identity) return true;
  }
  return StartAncestorWith(identity).has_value();
}

PathJudgment LoopCheck::Judge(const std::string& path, const std::vector<PathPart>& parts,
                              const DirectoryRecords& records, RecordIndex parent,
                              const std::optional<DirectoryIdentity>& listed) const {
  // The directories entered above the path, the start first: their paths are as long as the
  // parts below the start, in the same order.
  std::vector<const DirectoryRecord*> chain;
  for (RecordIndex above = parent; above != kNoRecord; above = records[above].parent) {
    chain.push_back(&records[above]);
  }
  std::reverse(chain.begin(), chain.end());
  PathJudgment judgment;
  std::size_t nextRecord = 0;
  std::size_t nextStartPart = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const PathPart& part = parts[k];
    const bool last = part.length == path.size();
    // What the walk knew at this part: the listing's word for the path itself, the directory it
    // entered there, or the start's own part as the walk began.
    std::optional<DirectoryIdentity> known;
    if (last) {
      known = listed;
    } else if (part.length >= start.size()) {
      while (nextRecord < chain.size() && chain[nextRecord]->pathLength < part.length) ++nextRecord;
      if (nextRecord < chain.size() && chain[nextRecord]->pathLength == part.length) {
        known = chain[nextRecord]->identity;
      }
    } else {
      while (nextStartPart < startParts.size() && startParts[nextStartPart].length < part.length) {
        ++nextStartPart;
      }
      if (nextStartPart < startParts.size() && startParts[nextStartPart].length == part.length) {
        known = startParts[nextStartPart].identity;
      }
    }
    const bool unchanged = known && *known == part.identity;
    if (!last && !unchanged) judgment.aboveUnchanged = false;
    if (unchanged && !last) continue;
    // A loop where it is now a directory that the path passes through above it, the nearest
    // first, or the start, or one above the start.
    for (std::size_t j = k; j-- > 0;) {
      if (parts[j].identity == part.identity) {
        judgment.loop = LoopBack{part.length, path.substr(0, parts[j].length)};
        return judgment;
      }
    }
    if (!chain.empty() && chain.front()->identity == part.identity) {
      judgment.loop = LoopBack{part.length, start};
      return judgment;
    }
    if (std::optional<std::string> ancestor = StartAncestorWith(part.identity)) {
      judgment.loop = LoopBack{part.length, *ancestor};
      return judgment;
    }
  }
  return judgment;
}

}  // namespace zorvo
