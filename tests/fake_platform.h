// An in-memory platform for testing the walk: a tree of directories spelled the Windows way,
// a record of where the command ran, and calls that fail on demand.
#pragma once

#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "path.h"
#include "platform.h"

namespace zorvo {

class FakePlatform : public Platform {
 public:
  static bool EndsInBackslash(const std::string& path) {
    return !path.empty() && path.back() == '\\';
  }
  static std::size_t Bytes(const std::string& text) { return text.size(); }

  // A tree below `start`, which is "C:\work" unless given; `directories` are spelled relative to
  // it, in the order their parents list them.
  explicit FakePlatform(const std::vector<std::string>& directories,
                        std::string start = "C:\\work") {
    startDirectory = currentDirectory = start;
    listings[start];
    // The directories above the start exist too, listed as empty.
    for (std::size_t cut = start.rfind('\\'); cut != std::string::npos && cut >= 2;
         cut = cut > 2 ? start.rfind('\\', cut - 1) : std::string::npos) {
      listings[cut == 2 ? start.substr(0, 3) : start.substr(0, cut)];
    }
    for (const std::string& directory : directories) AddDirectory(Join(start, directory));
  }

  // Adds a directory at the full `path`, listed after its parent's other entries.
  void AddDirectory(const std::string& path) {
    const std::size_t cut = path.find_last_of('\\');
    const std::string parent = cut == 2 ? path.substr(0, 3) : path.substr(0, cut);
    listings[parent].push_back({path.substr(cut + 1), true});
    listings[path];
  }
  void AddFile(const std::string& directory, const std::string& name) {
    listings[directory].push_back({name, false});
  }
  // An entry whose target cannot be examined, for `reason`.
  void AddUnexaminable(const std::string& directory, const std::string& name,
                       const std::string& reason) {
    unexaminable[directory].push_back({name, reason});
  }
  // Makes `path` a link to `target`: it lists what `target` lists and has its identity.
  void AddLink(const std::string& path, const std::string& target) {
    AddDirectory(path);
    linkTargets[path] = target;
  }
  // Turns the directory at `path` into a link to `target`, as a command may.
  void ReplaceWithLink(const std::string& path, const std::string& target) {
    linkTargets[path] = target;
  }

  static std::string Join(const std::string& directory, const std::string& name) {
    return directory.back() == '\\' ? directory + name : directory + "\\" + name;
  }

  bool CurrentDirectory(std::string* path, std::string* error) override {
    if (failCurrentDirectory) return Fail(error);
    *path = currentDirectory;
    return true;
  }
  bool RealPath(const std::string& path, std::string* real, std::string* error) override {
    if (failRealPath) return Fail(error);
    *real = Resolve(path);
    return !real->empty() || Fail(error);
  }
  bool Enter(const std::string& path, DirectoryIdentity* identity, std::string* error) override {
    NoteInterrupt("enter " + path);
    if (cannotEnter.count(path) != 0 || Resolve(path).empty()) return Fail(error);
    currentDirectory = path;
    enteredDirectory = Resolve(path);  // what is listed, whatever the path leads to later
    if (identity != nullptr) *identity = IdentityOf(enteredDirectory);
    return true;
  }
  bool EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                    std::string* error) override {
    NoteInterrupt("enter " + path);
    enteredByParts.push_back(path);
    std::string real = path.substr(0, 3);
    parts->push_back({3, IdentityOf(real)});
    for (std::size_t begin = 3; begin < path.size();) {
      std::size_t end = path.find('\\', begin);
      if (end == std::string::npos) end = path.size();
      real = Resolve(Join(real, path.substr(begin, end - begin)));
      if (real.empty()) return Fail(error);
      parts->push_back({end, IdentityOf(real)});
      begin = end + 1;
    }
    if (cannotEnter.count(path) != 0) {
      parts->pop_back();
      return Fail(error);
    }
    currentDirectory = path;
    enteredDirectory = real;
    return true;
  }
  ListResult ListCurrentDirectory(bool identifyEach, DirectoryListing* listed,
                                  std::vector<UnexaminedEntry>* unexamined,
                                  std::string* error) override {
    NoteInterrupt("list " + currentDirectory);
    if (identifyEach) listedIdentifyingEach.push_back(currentDirectory);
    if (cannotList.count(currentDirectory) != 0) {
      Fail(error);
      return ListResult::kFailed;
    }
    if (outOfMemoryIn == currentDirectory) throw std::bad_alloc();
    const std::vector<Entry>& listing = listings.at(ListedDirectory());
    const auto failAt = listingFailsAfter.find(currentDirectory);
    const std::size_t count = failAt != listingFailsAfter.end()
                                  ? std::min(failAt->second, listing.size())
                                  : listing.size();
    for (std::size_t i = 0; i < count; ++i) {
      const Entry& entry = listing[i];
      if (!entry.isDirectory) continue;
      // As a POSIX listing does, where told to; a Windows one tells none.
      const std::string real = Resolve(Join(ListedDirectory(), entry.name));
      const bool identified = (listingIdentifies || identifyEach) && !real.empty();
      DirectoryIdentity identity = identified ? IdentityOf(real) : DirectoryIdentity{};
      if (!identifyEach) identity.file += listingMisleadsBy;
      listed->Add(entry.name, identified, identity);
    }
    const std::vector<UnexaminedEntry>& problems = unexaminable[ListedDirectory()];
    unexamined->insert(unexamined->end(), problems.begin(), problems.end());
    if (count == listing.size()) return ListResult::kListed;
    Fail(error);
    return ListResult::kFailed;
  }

  std::string RefusalBeforeStart(const std::string&) override {
    const auto found = refusedBeforeStart.find(currentDirectory);
    return found != refusedBeforeStart.end() ? found->second : "";
  }
  CommandResult RunCommand(const std::string& commandLine) override {
    runs.push_back(currentDirectory + ": " + commandLine);
    if (onRun) onRun(currentDirectory);
    CommandResult result;
    result.started = cannotStart.count(currentDirectory) == 0;
    result.succeeded = result.started && failingRuns.count(currentDirectory) == 0;
    result.reason = result.started ? "" : "no interpreter";
    NoteInterrupt("run " + currentDirectory);
    return result;
  }
  Interrupt NotedInterrupt() const override { return interrupt; }
  bool WriteLine(const std::string& text, std::string* error) override {
    NoteInterrupt("announce " + currentDirectory);
    if (failingWrites.count(writes++) != 0) return Fail(error);
    output.push_back(text);
    return true;
  }
  void WriteDiagnostic(const std::string& text) override { diagnostics.push_back(text); }

  // The directories announced, relative to the start directory ("." for itself).
  std::vector<std::string> Announced() const {
    std::vector<std::string> relative;
    for (const std::string& line : output) relative.push_back(Relative(line.substr(12)));
    return relative;
  }
  std::string Relative(const std::string& path) const {
    if (path == startDirectory) return ".";
    const std::size_t skip = startDirectory.size() + (startDirectory.back() == '\\' ? 0 : 1);
    return path.substr(skip);
  }

  // Settings of the fake.
  // Paths spelled the Windows way, of at most 259 bytes; the walk is given them.
  PathRules paths{CompareNoCase, '\\', EndsInBackslash, Bytes, 259, "injected failure"};
  bool failCurrentDirectory = false;
  bool failRealPath = false;
  std::set<std::string> cannotEnter, cannotList, cannotStart, failingRuns;
  std::map<std::string, std::string> refusedBeforeStart;  // directory: why, known in advance
  std::map<std::string, std::size_t> listingFailsAfter;
  // Interrupts noted during a step: "enter ", "announce ", "run " or "list " and the directory.
  std::map<std::string, Interrupt> interruptAt;
  Interrupt interrupt = Interrupt::kNone;  // noted so far
  std::string outOfMemoryIn;               // listing it fails to allocate
  std::set<std::size_t> failingWrites;     // which announcements fail, counted from 0
  std::function<void(const std::string&)> onRun;
  std::map<std::string, DirectoryIdentity> identities;  // where not made up from the path
  std::vector<std::string> listedIdentifyingEach;       // where a listing was asked to look each up
  bool listingIdentifies = true;                        // listings tell what each subdirectory is
  std::uint64_t listingMisleadsBy = 0;  // what a listing adds to each file number it tells

  // What happened.
  std::string currentDirectory;
  std::vector<std::string> runs, output, diagnostics;
  std::vector<std::string> enteredByParts;  // the paths entered a name at a time
  std::size_t writes = 0;                   // announcements tried

 private:
  void NoteInterrupt(const std::string& step) {
    const auto found = interruptAt.find(step);
    if (found != interruptAt.end()) interrupt = found->second;
  }
  static bool Fail(std::string* error) {
    *error = "injected failure";
    return false;
  }
  DirectoryIdentity IdentityOf(const std::string& real) const {
    const auto given = identities.find(real);
    return given != identities.end() ? given->second
                                     : DirectoryIdentity{0, std::hash<std::string>{}(real)};
  }
  // The real directory behind `path`, with links replaced by their targets; empty when none.
  std::string Resolve(const std::string& path) const {
    for (const auto& [link, target] : linkTargets) {
      if (path.compare(0, link.size(), link) == 0 &&
          (path.size() == link.size() || path[link.size()] == '\\')) {
        return Resolve(target + path.substr(link.size()));
      }
    }
    return listings.count(path) != 0 ? path : "";
  }

  // The real directory that a listing reads: the one entered last, or where the current path
  // leads when none was entered.
  std::string ListedDirectory() const {
    return enteredDirectory.empty() ? Resolve(currentDirectory) : enteredDirectory;
  }

  std::string startDirectory;
  std::string enteredDirectory;  // the real directory made current last
  struct Entry {
    std::string name;
    bool isDirectory = false;
  };
  std::map<std::string, std::vector<Entry>> listings;
  std::map<std::string, std::string> linkTargets;
  std::map<std::string, std::vector<UnexaminedEntry>> unexaminable;
};

}  // namespace zorvo
