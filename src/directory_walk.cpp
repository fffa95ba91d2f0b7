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
  std::optional<std::string> AncestorReachedBy(const std::string& path);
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
  // The directories above the start, up to the root: a link to one of them leads into a tree
  // that holds the start directory again.
  std::vector<std::pair<std::string, DirectoryIdentity>> startAncestors;
  std::string currentDirectory;
  std::vector<DirectoryEntry> entries;  // kept across passes to reuse their memory
  std::vector<UnexaminedEntry> unexamined;
  std::string fullPath;
  std::optional<std::string> outputError;  // set once standard output has failed
  WalkResult result;
};

WalkResult Walk::Run() {
  std::string error;
  if (!platform.CurrentDirectory(&startDirectory, &error)) {
    LeftOut("cannot determine the current directory: " + error);
    return result;
  }
  try {
    IdentifyStartAncestors();
    pending.Insert(startDirectory.c_str());
    while (!pending.IsEmpty() && !Interrupted()) {
      pending.RemoveFirst(currentDirectory);
      Visit();
    }
  } catch (const std::bad_alloc&) {
    LeftOut("out of memory: the walk stopped at " +
            (currentDirectory.empty() ? startDirectory : currentDirectory));
  }
  if (result.interrupt == 0) Finish();
  return result;
}

void Walk::Visit() {
  std::string error;
  if (!platform.ChangeDirectory(currentDirectory, &error)) {
    LeftOut("cannot enter " + currentDirectory + ": " + error);
    return;
  }
  // A failed stream stays failed: no later announcement is attempted.
  if (!outputError && !platform.WriteLine(">> Zorvo >> " + currentDirectory, &error)) {
    outputError = error;
  }
  // Once interrupted, nothing more is started.
  if (Interrupted()) return;
  const CommandResult run = platform.RunCommand(commandLine);
  ++result.directoriesRun;
  if (!run.started) Report("cannot run the command in " + currentDirectory + ": " + run.reason);
  if (!run.succeeded) ++result.commandsFailed;
  if (Interrupted()) return;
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
      LeftOut("skipped " + fullPath + ": it is the same path as " + previousPath +
              ", listed first");
      continue;
    }
    previous = &entry;
    previousPath = fullPath;
    if (entry.isLink) {
      if (const std::optional<std::string> ancestor = AncestorReachedBy(fullPath)) {
        LeftOut("skipped " + fullPath + ": it leads back to " + *ancestor + " (a directory loop)");
        continue;
      }
    }
    inserter.Insert(fullPath.c_str());
  }
}

// The length of the root that `path` begins with: a leading separator ("/", "\"), a drive and
// its separator ("C:\"), or a network share ("\\server\share\").
std::size_t RootLength(const std::string& path, char separator) {
  if (path.size() >= 2 && path[0] == separator && path[1] == separator) {
    std::size_t end = path.find(separator, 2);                          // after the server
    if (end != std::string::npos) end = path.find(separator, end + 1);  // after the share
    return end == std::string::npos ? path.size() : end + 1;
  }
  const std::size_t first = path.find(separator);
  return first == std::string::npos ? path.size() : first + 1;
}

void Walk::IdentifyStartAncestors() {
  const char separator = platform.Separator();
  const std::size_t rootLength = RootLength(startDirectory, separator);
  std::string error;
  for (std::size_t end = startDirectory.size(); end > rootLength;) {
    // The parent: the text before the last separator, but never less than the root.
    const std::size_t cut = startDirectory.rfind(separator, end - 1);
    end = cut == std::string::npos || cut < rootLength ? rootLength : cut;
    std::string ancestor = startDirectory.substr(0, end);
    DirectoryIdentity identity;
    if (platform.Identify(ancestor, &identity, &error)) {
      startAncestors.emplace_back(std::move(ancestor), identity);
    }
  }
}

// The directory being listed, or the nearest directory above it up to the root, that `path`
// leads to; none when it leads elsewhere or cannot be identified.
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
  if (isTarget(currentDirectory)) return currentDirectory;
  const char separator = platform.Separator();
  const std::size_t startLength = startDirectory.size();
  for (std::size_t i = currentDirectory.size(); i-- > startLength;) {
    if (currentDirectory[i] != separator) continue;
    std::string ancestor = currentDirectory.substr(0, i);
    if (isTarget(ancestor)) return ancestor;
  }
  // A start directory that ends in a separator (a root) is no prefix before one.
  const bool startChecked =
      currentDirectory.size() == startLength || currentDirectory[startLength] == separator;
  if (!startChecked && isTarget(startDirectory)) return startDirectory;
  for (const auto& [ancestor, identity] : startAncestors) {
    if (identity == target) return ancestor;
  }
  return std::nullopt;
}

void Walk::Finish() {
  std::string error;
  if (!platform.ChangeDirectory(startDirectory, &error)) {
    LeftOut("cannot return to " + startDirectory + ": " + error);
  }
  if (outputError) LeftOut("cannot write to standard output: " + *outputError);
  if (result.commandsFailed != 0) {
    Report("the command failed in " + std::to_string(result.commandsFailed) + " of " +
           std::to_string(result.directoriesRun) + " directories");
  }
}

}  // namespace

WalkResult WalkDirectories(const std::string& commandLine, Platform& platform) {
  return Walk(commandLine, platform).Run();
}

}  // namespace zorvo
