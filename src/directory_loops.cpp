// The loop check: a directory's identity against those recorded for the directories above it,
// with no look at the system where nothing changed, and each part of a path looked at anew where
// something did.
#include "directory_loops.h"

#include <algorithm>

namespace zorvo {
namespace {

// The length of the root that a path begins with, given the positions of its separators: a
// leading separator ("/", "\"), a drive and its separator ("C:\"), or a network share
// ("\\server\share\").
std::size_t RootLength(std::size_t length, const std::vector<std::size_t>& separators) {
  if (separators.size() >= 2 && separators[0] == 0 && separators[1] == 1) {
    return separators.size() >= 4 ? separators[3] + 1 : length;  // after the share
  }
  return separators.empty() ? length : separators[0] + 1;
}

}  // namespace

LoopCheck::LoopCheck(const std::string& start, Platform& platform) : platform(platform) {
  std::string error;
  DirectoryIdentity identity;
  std::optional<DirectoryIdentity> startIdentity;
  if (platform.Identify(start, &identity, &error)) startIdentity = identity;
  AddAncestorsOf(start, startIdentity);
  // Reached through a link, the start has other ancestors too: those of its real path.
  std::string real;
  if (platform.RealPath(start, &real, &error) && real != start) AddAncestorsOf(real, std::nullopt);
}

void LoopCheck::AddAncestorsOf(const std::string& path,
                               const std::optional<DirectoryIdentity>& start) {
  const std::vector<std::size_t> separators = platform.SeparatorPositions(path);
  const std::size_t rootLength = RootLength(path.size(), separators);
  if (path.size() <= rootLength) return;
  // The parents: the text before each separator from the last on, then the root.
  std::vector<std::size_t> ends;
  for (auto cut = separators.rbegin(); cut != separators.rend() && *cut >= rootLength; ++cut) {
    ends.push_back(*cut);
  }
  ends.push_back(rootLength);
  const std::size_t first = startAncestors.size();
  std::string error;
  for (const std::size_t end : ends) {
    std::string ancestor = path.substr(0, end);
    DirectoryIdentity identity;
    if (!platform.Identify(ancestor, &identity, &error)) continue;
    // A start reached through a link to one of its own ancestors is that ancestor: the
    // directories between the two lie inside the start's tree, not above it.
    if (start && identity == *start) {
      startAncestors.resize(first);
      continue;
    }
    startAncestors.emplace_back(std::move(ancestor), identity);
  }
}

std::optional<std::string> LoopCheck::StartAncestorWith(const DirectoryIdentity& identity) const {
  for (const auto& [ancestor, known] : startAncestors) {
    if (known == identity) return ancestor;
  }
  return std::nullopt;
}

std::optional<std::string> LoopCheck::AncestorWith(const DirectoryIdentity& identity,
                                                   const std::string& path,
                                                   const VisitedDirectory& parent) const {
  for (const VisitedDirectory* above = &parent; above != nullptr; above = above->parent.get()) {
    if (above->identity == identity) return path.substr(0, above->pathLength);
  }
  return StartAncestorWith(identity);
}

std::optional<std::string> LoopCheck::PartLeadingBack(const std::string& path,
                                                      const VisitedDirectory& parent) const {
  // The directories above the path, the start first: every part of the path below the start ends
  // where the path of one of them ends.
  std::vector<const VisitedDirectory*> above;
  for (const VisitedDirectory* directory = &parent; directory != nullptr;
       directory = directory->parent.get()) {
    above.push_back(directory);
  }
  std::reverse(above.begin(), above.end());
  std::string error;
  for (std::size_t part = 1; part < above.size(); ++part) {
    const std::string partPath = path.substr(0, above[part]->pathLength);
    DirectoryIdentity target;
    if (!platform.IsLink(partPath) || !platform.Identify(partPath, &target, &error)) continue;
    for (std::size_t higher = part; higher-- > 0;) {
      if (above[higher]->identity == target) return path.substr(0, above[higher]->pathLength);
    }
    if (std::optional<std::string> ancestor = StartAncestorWith(target)) return ancestor;
  }
  return std::nullopt;
}

}  // namespace zorvo
