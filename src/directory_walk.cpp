// The walk keeps no recursion: everything left to do is the ordered list of pending paths, whose
// first element is always the next directory to visit.
#include "directory_walk.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "string_list.h"

namespace zorvo {
namespace {

constexpr char kOutOfMemory[] = "zorvo: out of memory: the walk stopped at ";

class Walk {
 public:
  Walk(const std::string& commandLine, Platform& platform)
      : commandLine(commandLine), platform(platform), pending(platform.PathOrder()) {}

  WalkResult Run();

 private:
  bool Interrupted() {
    result.interrupt = platform.Interrupted();
    return result.interrupt != 0;
  }
  void Visit();
  void FindSubdirectories();
  void IdentifyStartAncestors();
  void AddAncestorsOf(const std::string& path);
  std::optional<std::string> AncestorReachedBy(const std::string& path);
  void ReleaseMemory();
  void Finish();
  void Report(const std::string& text) { platform.WriteDiagnostic("zorvo: " + text); }
  void LeftOut(const std::string& text) {
    Report(text);
    result.somethingLeftOut = true;
  }

  const std::string& commandLine;
  Platform& platform;
  StringList pending;
  std::string startDirectory;
  // The directories above the start, up to the root, along the path it was reached by and along
  // its real path: a link to one of them leads into a tree that holds the start directory again.
  std::vector<std::pair<std::string, DirectoryIdentity>> startAncestors;
  std::string currentDirectory;
  bool movedAway = false;    // some directory was made current: the start must be made again
  bool cannotStart = false;  // no directory can start the command: the walk ended at once
  std::vector<DirectoryEntry> entries;  // kept across passes to reuse their memory
  std::vector<UnexaminedEntry> unexamined;
  std::string fullPath;
  std::optional<std::string> outputError;  // set once standard output has failed
  // Kept large enough for the report of running out of memory in the longest path held.
  std::string memoryReport;
  WalkResult result;
};

WalkResult Walk::Run() {
  std::string error;
  if (!platform.CurrentDirectory(&startDirectory, &error)) {
    LeftOut("cannot determine the current directory: " + error);
    return result;
  }
  try {
    memoryReport.reserve(sizeof kOutOfMemory + startDirectory.size());
    IdentifyStartAncestors();
    pending.Insert(startDirectory.c_str());
    while (!pending.IsEmpty() && !Interrupted()) {
      pending.RemoveFirst(currentDirectory);
      Visit();
    }
  } catch (const std::bad_alloc&) {
    // What the walk holds is given back, and the report goes into memory set aside for it.
    ReleaseMemory();
    memoryReport.assign(kOutOfMemory);
    memoryReport.append(currentDirectory.empty() ? startDirectory : currentDirectory);
    platform.WriteDiagnostic(memoryReport);
    result.somethingLeftOut = true;
  }
  try {
    Finish();
  } catch (const std::bad_alloc&) {
    result.somethingLeftOut = true;  // what could not be said after memory ran out
  }
  return result;
}

void Walk::ReleaseMemory() {
  std::vector<DirectoryEntry>().swap(entries);
  std::vector<UnexaminedEntry>().swap(unexamined);
  std::string().swap(fullPath);
  pending.Clear();
}

void Walk::Visit() {
  std::string error;
  // A directory can have become a link since it was listed: what it leads to is decided now.
  // The start directory is where the user chose to be, whatever leads there.
  if (currentDirectory != startDirectory && platform.IsLink(currentDirectory)) {
    if (const std::optional<std::string> ancestor = AncestorReachedBy(currentDirectory)) {
      LeftOut("skipped " + currentDirectory + ": it leads back to " + *ancestor +
              " (a directory loop)");
      return;
    }
  }
  if (!platform.ChangeDirectory(currentDirectory, &error)) {
    LeftOut("cannot enter " + currentDirectory + ": " + error);
    return;
  }
  movedAway = true;
  // Nothing is announced once interrupted: a last look, the latest before the announcement.
  if (Interrupted()) return;
  // A failed stream stays failed: no later announcement is attempted.
  if (!outputError && !platform.WriteLine(">> Zorvo >> " + currentDirectory, &error)) {
    outputError = error;
  }
  // Once interrupted, nothing more is started, and nothing more is said.
  if (Interrupted()) return;
  const CommandResult run = platform.RunCommand(commandLine);
  ++result.directoriesRun;
  if (!run.succeeded) ++result.commandsFailed;
  if (Interrupted()) return;
  if (!run.started) {
    // Every directory below the start has a longer environment than the start has.
    if (run.tooLong && currentDirectory == startDirectory) {
      cannotStart = true;
      LeftOut("cannot run the command in " + currentDirectory + ": " + run.reason +
              "; no directory below can start it either, so the walk ends here");
      return;
    }
    Report("cannot run the command in " + currentDirectory + ": " + run.reason);
  }
  FindSubdirectories();
}

void Walk::FindSubdirectories() {
  entries.clear();
  unexamined.clear();
  std::string error;
  if (!platform.ListCurrentDirectory(&entries, &unexamined, &error)) {
    LeftOut("cannot list " + currentDirectory + ": " + error);
  }
  for (const UnexaminedEntry& entry : unexamined) {
    LeftOut("cannot examine " + entry.name + " in " + currentDirectory + ": " + entry.reason);
  }
  // The paths found here share everything up to the name, so the names sort as the paths do: in
  // that order they go into `pending` in one pass. Stable, so that of two names that compare
  // equal the one listed first is the one kept.
  std::erase_if(entries, [](const DirectoryEntry& entry) { return !entry.isDirectory; });
  const TextCompare order = platform.PathOrder();
  std::stable_sort(entries.begin(), entries.end(),
                   [order](const DirectoryEntry& a, const DirectoryEntry& b) {
                     return order(a.name.c_str(), b.name.c_str()) < 0;
                   });
  // Every path found here extends the current one, so it sorts after it and after every path
  // visited before it: none can have been visited, and the pending paths are all the walk keeps.
  StringList::OrderedInserter inserter(pending);
  const DirectoryEntry* previous = nullptr;
  std::string previousPath;
  for (const DirectoryEntry& entry : entries) {
    if (!platform.FullPath(currentDirectory, entry.name, &fullPath, &error)) {
      LeftOut("cannot resolve " + entry.name + " in " + currentDirectory + ": " + error);
      continue;
    }
    // Two names that the order finds equal are one path: the one listed first stands for both.
    if (previous != nullptr && order(previous->name.c_str(), entry.name.c_str()) == 0) {
      // The very same bytes twice: the system spelled two names alike (a look-alike of a
      // character its code page has not).
      LeftOut(previous->name == entry.name
                  ? "skipped another directory listed as " + fullPath +
                        ": its name cannot be spelled in the system's code page"
                  : "skipped " + fullPath + ": it is the same path as " + previousPath +
                        ", listed first");
      continue;
    }
    previous = &entry;
    previousPath = fullPath;
    // Room for the report of running out of memory in any path held, made while memory is
    // there: the report itself cannot ask for more.
    memoryReport.reserve(sizeof kOutOfMemory + fullPath.size());
    // Whether it leads into a loop is decided when its turn comes (Visit).
    inserter.Insert(fullPath.c_str());
  }
}

// The length of the root that a path begins with, given the positions of its separators: a
// leading separator ("/", "\"), a drive and its separator ("C:\"), or a network share
// ("\\server\share\").
std::size_t RootLength(std::size_t length, const std::vector<std::size_t>& separators) {
  if (separators.size() >= 2 && separators[0] == 0 && separators[1] == 1) {
    return separators.size() >= 4 ? separators[3] + 1 : length;  // after the share
  }
  return separators.empty() ? length : separators[0] + 1;
}

void Walk::IdentifyStartAncestors() {
  AddAncestorsOf(startDirectory);
  // Reached through a link, the start has other ancestors too: those of its real path.
  std::string real;
  std::string error;
  if (platform.RealPath(startDirectory, &real, &error) && real != startDirectory) {
    AddAncestorsOf(real);
  }
}

void Walk::AddAncestorsOf(const std::string& path) {
  const std::vector<std::size_t> separators = platform.SeparatorPositions(path);
  const std::size_t rootLength = RootLength(path.size(), separators);
  if (path.size() <= rootLength) return;
  // The parents: the text before each separator from the last on, then the root.
  std::vector<std::size_t> ends;
  for (auto cut = separators.rbegin(); cut != separators.rend() && *cut >= rootLength; ++cut) {
    ends.push_back(*cut);
  }
  ends.push_back(rootLength);
  std::string error;
  for (const std::size_t end : ends) {
    std::string ancestor = path.substr(0, end);
    DirectoryIdentity identity;
    if (platform.Identify(ancestor, &identity, &error)) {
      startAncestors.emplace_back(std::move(ancestor), identity);
    }
  }
}

// The nearest directory above `path` (the one it was listed in, that one's parent, and so on up
// to the root) that `path` leads to; none when it leads elsewhere or cannot be identified.
std::optional<std::string> Walk::AncestorReachedBy(const std::string& path) {
  DirectoryIdentity target;
  std::string error;
  if (!platform.Identify(path, &target, &error)) return std::nullopt;
  const auto isTarget = [&](const std::string& candidate) {
    DirectoryIdentity identity;
    return platform.Identify(candidate, &identity, &error) && identity == target;
  };
  // Every path visited extends the start directory by separator-and-name steps, so its
  // ancestors within the walk are its prefixes that end before a separator.
  const std::vector<std::size_t> separators = platform.SeparatorPositions(path);
  const std::size_t startLength = startDirectory.size();
  bool startChecked = path.size() == startLength;
  for (auto cut = separators.rbegin(); cut != separators.rend() && *cut >= startLength; ++cut) {
    std::string ancestor = path.substr(0, *cut);
    if (isTarget(ancestor)) return ancestor;
    startChecked = startChecked || *cut == startLength;
  }
  // A start directory that ends in a separator (a root) is no prefix before one.
  if (!startChecked && isTarget(startDirectory)) return startDirectory;
  for (const auto& [ancestor, identity] : startAncestors) {
    if (identity == target) return ancestor;
  }
  return std::nullopt;
}

void Walk::Finish() {
  std::string error;
  // Also after an interrupt: whatever the end leaves behind (a core file) is not left in the
  // user's tree. Then nothing more is said.
  const bool returned = !movedAway || platform.ChangeDirectory(startDirectory, &error);
  if (result.interrupt != 0) return;
  if (!returned) LeftOut("cannot return to " + startDirectory + ": " + error);
  if (outputError) LeftOut("cannot write to standard output: " + *outputError);
  if (result.commandsFailed != 0 && !cannotStart) {
    Report("the command failed in " + std::to_string(result.commandsFailed) + " of " +
           std::to_string(result.directoriesRun) + " directories");
  }
}

}  // namespace

WalkResult WalkDirectories(const std::string& commandLine, Platform& platform) {
  return Walk(commandLine, platform).Run();
}

}  // namespace zorvo
