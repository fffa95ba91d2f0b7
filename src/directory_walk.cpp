// The walk keeps no recursion: everything left to do is the ordered list of pending paths, whose
// first element is always the next directory to visit.
#include "directory_walk.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "directory_loops.h"
#include "string_list.h"

namespace zorvo {
namespace {

constexpr char kOutOfMemory[] = "zorvo: out of memory: the walk stopped at ";

class Walk {
 public:
  Walk(const std::string& commandLine, Platform& platform, const PathRules& paths)
      : commandLine(commandLine), platform(platform), paths(paths), pending(paths.order) {}

  WalkResult Run();

 private:
  bool Interrupted() {
    result.interrupt = platform.NotedInterrupt();
    return result.interrupt != Interrupt::kNone;
  }
  void Visit(const ListedDirectory& directory);
  bool Enter(const ListedDirectory& listed, DirectoryIdentity* identity,
             std::optional<LoopBack>* loop, std::string* error);
  bool EnterByParts(RecordIndex parent, const std::optional<DirectoryIdentity>& told,
                    DirectoryIdentity* identity, PathJudgment* judgment, std::string* error);
  void ReportLoop(const LoopBack& loop);
  void FindSubdirectories(RecordIndex visited, RecordIndex parent);
  bool ListAgain(RecordIndex visited, RecordIndex parent);
  void ReleaseMemory();
  void Finish();
  void Report(const std::string& text) { platform.WriteDiagnostic("zorvo: " + text); }
  // What makes the status 1: a directory left out, a failed standard output, and the like.
  void ReportProblem(const std::string& text) {
    Report(text);
    result.problemReported = true;
  }

  const std::string& commandLine;
  Platform& platform;
  const PathRules& paths;
  // The paths to visit, each with what its listing said and the record of the directory it was
  // listed in: the walk's memory follows the pending set and the directories above it.
  StringList<ListedDirectory> pending;
  DirectoryRecords records;
  std::string startDirectory;
  std::optional<DirectoryIdentity> startIdentity;  // where it was entered whole
  std::optional<LoopCheck> loops;
  // The volumes whose listings proved to tell other identities than their directories have
  // (some overlays, FUSE): their subdirectories are looked up as they are listed. Few.
  std::vector<std::uint64_t> misleadingVolumes;
  std::string currentDirectory;
  bool movedAway = false;    // some directory was made current: the start must be made again
  bool cannotStart = false;  // no directory can start the command: the walk ended at once
  DirectoryListing listing;  // kept across passes to reuse its memory
  std::vector<UnexaminedEntry> unexamined;
  std::vector<PathPart> parts;
  std::string fullPath;
  std::optional<std::string> outputError;  // set once standard output has failed
  // Kept large enough for the report of running out of memory in the longest path held.
  std::string memoryReport;
  WalkResult result;
};

WalkResult Walk::Run() {
  std::string error;
  if (!platform.CurrentDirectory(&startDirectory, &error)) {
    ReportProblem("cannot determine the current directory: " + error);
    return result;
  }
  try {
    memoryReport.reserve(sizeof kOutOfMemory + startDirectory.size());
    // The start as it is now, a name at a time, and its real path's ancestors: what every part of
    // a path below it is judged against.
    // Without its real path's ancestors a link inside the tree to one of them would lead out of
    // it unnoticed: the walk does not start.
    std::string real;
    if (!platform.RealPath(startDirectory, &real, &error)) {
      ReportProblem("cannot resolve " + startDirectory + ": " + error);
      return result;
    }
    std::vector<PathPart> startParts;
    movedAway = platform.EnterByParts(startDirectory, &startParts, &error);
    std::vector<PathPart> realParts;
    if (real != startDirectory) platform.EnterByParts(real, &realParts, &error);
    const bool whole = !startParts.empty() && startParts.back().length == startDirectory.size();
    if (whole) startIdentity = startParts.back().identity;
    const ListedDirectory start =
        records.Listed(kNoRecord, whole, whole ? startParts.back().identity : DirectoryIdentity{});
    loops.emplace(startDirectory, std::move(startParts), real, realParts);
    pending.Insert(startDirectory.c_str(), start);
    while (!pending.IsEmpty() && !Interrupted()) {
      ListedDirectory directory;
      pending.RemoveFirst(currentDirectory, &directory);
      Visit(directory);
      records.Release(directory.parent);
    }
  } catch (const std::bad_alloc&) {
    // What the walk holds is given back, and the report goes into memory set aside for it.
    ReleaseMemory();
    memoryReport.assign(kOutOfMemory);
    memoryReport.append(currentDirectory.empty() ? startDirectory : currentDirectory);
    platform.WriteDiagnostic(memoryReport);
    result.problemReported = true;
  }
  try {
    Finish();
  } catch (const std::bad_alloc&) {
    result.problemReported = true;  // what could not be said after memory ran out
  }
  return result;
}

void Walk::ReleaseMemory() {
  listing.Release();
  std::vector<UnexaminedEntry>().swap(unexamined);
  std::string().swap(fullPath);
  pending.Clear();
  loops.reset();
  records.Clear();
}

// Makes the path about to be visited current, as `identity`, and says where it leads back to if
// it does. One lookup of the whole path where the listing told what it leads to and it still
// does: a directory listed in a directory of the walk is inside the walk, whatever the path went
// through, unless it is one the walk knows above it.
bool Walk::Enter(const ListedDirectory& listed, DirectoryIdentity* identity,
                 std::optional<LoopBack>* loop, std::string* error) {
  const std::optional<DirectoryIdentity> told = records.IdentityOf(listed);
  bool entered = told && platform.Enter(currentDirectory, identity, error);
  movedAway = movedAway || entered;
  if (entered && *identity == *told &&
      (listed.parent == kNoRecord || !loops->Suspects(*identity, records, listed.parent))) {
    return true;
  }
  // Changed since it was listed, not told, not to be entered as one path, or like a directory
  // above it: found again a name at a time, and judged by what each part is now.
  PathJudgment judgment;
  entered = EnterByParts(listed.parent, told, identity, &judgment, error);
  *loop = std::move(judgment.loop);
  // The listing said one directory, and the same path, every part above it unchanged, leads to
  // another on the same volume: that volume's listings do not tell what its directories are.
  if (entered && told && judgment.aboveUnchanged && told->volume == identity->volume &&
      told->file != identity->file &&
      std::find(misleadingVolumes.begin(), misleadingVolumes.end(), told->volume) ==
          misleadingVolumes.end()) {
    misleadingVolumes.push_back(told->volume);
  }
  return entered;
}

// Enters the current path a name at a time from the root, each part judged by what was entered
// there, never by its text again.
bool Walk::EnterByParts(RecordIndex parent, const std::optional<DirectoryIdentity>& told,
                        DirectoryIdentity* identity, PathJudgment* judgment, std::string* error) {
  parts.clear();
  const bool entered = platform.EnterByParts(currentDirectory, &parts, error);
  movedAway = movedAway || entered;
  if (entered) *identity = parts.back().identity;
  // The start directory is where the user chose to be, whatever leads there: it has no loop.
  if (parent != kNoRecord) *judgment = loops->Judge(currentDirectory, parts, records, parent, told);
  return entered;
}

void Walk::ReportLoop(const LoopBack& loop) {
  const std::string what = loop.partLength == currentDirectory.size()
                               ? "it"
                               : currentDirectory.substr(0, loop.partLength) + " now";
  ReportProblem("skipped " + currentDirectory + ": " + what + " leads back to " + loop.ancestor +
                " (a directory loop)");
}

void Walk::Visit(const ListedDirectory& directory) {
  std::string error;
  DirectoryIdentity identity;
  std::optional<LoopBack> loop;
  const bool entered = Enter(directory, &identity, &loop, &error);
  if (loop) {
    ReportLoop(*loop);
    return;
  }
  if (!entered) {
    ReportProblem("cannot enter " + currentDirectory + ": " + error);
    return;
  }
  // Said in place of the announcement, which always means that the command was started there.
  if (const std::string refusal = platform.RefusalBeforeStart(commandLine); !refusal.empty()) {
    cannotStart = directory.parent == kNoRecord;
    ReportProblem("cannot run the command in " + currentDirectory + ": " + refusal +
                  "; no directory below can start it either" +
                  (cannotStart ? ", so the walk ends here" : ""));
    return;
  }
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
    // A reason that holds below the start too (a longer environment there, a network path
    // below a network path) would fail every directory alike: it is said once.
    if (run.failsBelowToo && directory.parent == kNoRecord) {
      cannotStart = true;
      ReportProblem("cannot run the command in " + currentDirectory + ": " + run.reason +
                    "; no directory below can start it either, so the walk ends here");
      return;
    }
    Report("cannot run the command in " + currentDirectory + ": " + run.reason);
  }
  // Held by the walk while it lists, then by the paths listed here, if any.
  const RecordIndex visited = records.Add({identity, currentDirectory.size(), directory.parent});
  FindSubdirectories(visited, directory.parent);
  records.Release(visited);
}

// Where the command removed its directory, the one its path leads to now, if any, is the one to
// list: entered and judged as any directory is, and recorded as what was entered. False where
// there is none, which is no problem of the walk's.
bool Walk::ListAgain(RecordIndex visited, RecordIndex parent) {
  DirectoryIdentity identity;
  PathJudgment judgment;
  std::string error;
  if (!EnterByParts(parent, std::nullopt, &identity, &judgment, &error)) return false;
  if (judgment.loop) {
    ReportLoop(*judgment.loop);
    return false;
  }
  records.Reidentify(visited, identity);
  // The start made again is the start the walk goes back to.
  if (parent == kNoRecord) startIdentity = identity;
  return true;
}

void Walk::FindSubdirectories(RecordIndex visited, RecordIndex parent) {
  listing.Clear();
  unexamined.clear();
  std::string error;
  const auto list = [&] {
    const std::uint64_t volume = records[visited].identity.volume;
    const bool identifyEach = std::find(misleadingVolumes.begin(), misleadingVolumes.end(),
                                        volume) != misleadingVolumes.end();
    return platform.ListCurrentDirectory(identifyEach, &listing, &unexamined, &error);
  };
  ListResult listed = list();
  // Made again by its own command, perhaps: once, so that a command that keeps doing so cannot
  // hold the walk here.
  if (listed == ListResult::kGone && ListAgain(visited, parent)) listed = list();
  if (listed == ListResult::kFailed)
    ReportProblem("cannot list " + currentDirectory + ": " + error);
  const TextCompare order = paths.order;
  // In the walk's order, whatever order the system listed them in.
  std::stable_sort(unexamined.begin(), unexamined.end(),
                   [order](const UnexaminedEntry& a, const UnexaminedEntry& b) {
                     return order(a.name.c_str(), b.name.c_str()) < 0;
                   });
  for (const UnexaminedEntry& entry : unexamined) {
    ReportProblem("cannot examine " + entry.name + " in " + currentDirectory + ": " + entry.reason);
  }
  // The paths found here share everything up to the name, so the names sort as the paths do: in
  // that order they go into `pending` in one pass. Stable, so that of two names that compare
  // equal the one listed first is the one kept.
  std::vector<DirectoryEntry>& entries = listing.entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [order, this](const DirectoryEntry& a, const DirectoryEntry& b) {
                     return order(listing.Name(a), listing.Name(b)) < 0;
                   });
  // Every path found here extends the current one, so it sorts after it and after every path
  // visited before it: none can have been visited, and the pending paths are all the walk keeps.
  StringList<ListedDirectory>::OrderedInserter inserter(pending);
  const DirectoryEntry* previous = nullptr;
  for (const DirectoryEntry& entry : entries) {
    const char* const name = listing.Name(entry);
    if (!JoinPath(paths, currentDirectory, name, &fullPath)) {
      ReportProblem("cannot resolve " + std::string(name) + " in " + currentDirectory + ": " +
                    paths.tooLong);
      continue;
    }
    // Two names that the order finds equal are one path: the one listed first stands for both.
    if (previous != nullptr && order(listing.Name(*previous), name) == 0) {
      std::string previousPath;
      JoinPath(paths, currentDirectory, listing.Name(*previous), &previousPath);  // joined before
      ReportProblem("skipped " + fullPath + ": it is the same path as " + previousPath +
                    ", listed first");
      continue;
    }
    previous = &entry;
    // Room for the report of running out of memory in any path held, made while memory is
    // there: the report itself cannot ask for more.
    memoryReport.reserve(sizeof kOutOfMemory + fullPath.size());
    // Whether it leads into a loop is decided when its turn comes (Visit).
    if (inserter.Insert(fullPath.c_str(),
                        records.Listed(visited, entry.identified, entry.identity))) {
      records.Hold(visited);
    }
  }
}

void Walk::Finish() {
  std::string error;
  // Also after an interrupt: whatever the end leaves behind (a core file) is not left in the
  // user's tree. Then nothing more is said.
  bool returned = true;
  if (movedAway) {
    DirectoryIdentity identity;
    parts.clear();
    if (platform.Enter(startDirectory, &identity, &error)) {
      returned = true;
    } else if (platform.EnterByParts(startDirectory, &parts, &error)) {
      identity = parts.back().identity;
      returned = true;
    } else {
      returned = false;
    }
    // The start moved away, and something else put at its path, is no return.
    if (returned && startIdentity && identity != *startIdentity) {
      error = "it now leads elsewhere";
      returned = false;
    }
  }
  if (Interrupted()) return;
  if (!returned) ReportProblem("cannot return to " + startDirectory + ": " + error);
  if (outputError) ReportProblem("cannot write to standard output: " + *outputError);
  if (result.commandsFailed != 0 && !cannotStart) {
    Report("the command failed in " + std::to_string(result.commandsFailed) + " of " +
           std::to_string(result.directoriesRun) + " directories");
  }
  // One that ended the wait for a last line, nobody reading the stream, still ends the process:
  // a calling shell loop stops as it does for an interrupt between commands.
  Interrupted();
}

}  // namespace

WalkResult WalkDirectories(const std::string& commandLine, Platform& platform,
                           const PathRules& paths) {
  return Walk(commandLine, platform, paths).Run();
}

}  // namespace zorvo
