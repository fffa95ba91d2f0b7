// What the POSIX fault suites share: the shell snippets their commands are made of, with every
// path quoted in one place, and the trees, users, pipes and chains they set up.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "descriptor_posix.h"
#include "e2e_posix.h"
#include "output_lines.h"

namespace zorvo::testing {

// `text` as one word of sh, whatever bytes it holds.
inline std::string Quoted(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

// A piece of sh whose syntax is `pattern` as written: each "{}" in it stands for the next of
// `words`, quoted, so that a path reaches the shell as one word. A count that does not match is
// the test's own mistake, and fails it.
inline std::string Sh(std::string_view pattern, std::initializer_list<std::string> words = {}) {
  std::string script;
  const std::string* next = words.begin();
  for (std::size_t at = 0;;) {
    const std::size_t slot = pattern.find("{}", at);
    script.append(pattern.substr(at, slot == std::string_view::npos ? slot : slot - at));
    if (slot == std::string_view::npos) break;
    if (next == words.end()) {
      ADD_FAILURE() << "more {} than words in: " << pattern;
      break;
    }
    script += Quoted(*next++);
    at = slot + 2;
  }
  if (next != words.end()) ADD_FAILURE() << "more words than {} in: " << pattern;
  return script;
}

// A command that notes each directory it runs in, in the file "log" at the tree's root.
inline std::string LogCommand(const TempTree& tree) {
  return Sh("echo \"$PWD\" >> {}", {tree.Path("log")});
}

// `command` where the command runs in the tree; anywhere else it ends Zorvo at once instead, so
// that a Zorvo that leaves the tree can neither change nor walk anything outside it.
inline std::string InTree(const TempTree& tree, const std::string& command) {
  return Sh("case \"$(pwd -P)\" in {}|{}/*) ", {tree.Path("."), tree.Path(".")}) + command +
         ";; *) kill -KILL $PPID;; esac";
}

// How a command tells the directory it is in: by the PWD its shell keeps, or, where the path
// goes through more links than the system follows in one lookup (the shell then sets PWD to the
// physical path), by that physical path.
enum class Named { kAsPwd, kPhysically };

// `command` only in `directory`: the change a test makes at one moment of the walk.
inline std::string OnlyIn(const std::string& directory, const std::string& command,
                          Named named = Named::kAsPwd) {
  return Sh(named == Named::kAsPwd ? "if [ \"$PWD\" = {} ]; then "
                                   : "if [ \"$(pwd -P)\" = {} ]; then ",
            {directory}) +
         command + "; fi";
}

// Why this test, which needs namespaces of its own (`need`), cannot run here, if it cannot.
inline std::optional<std::string> MissingRootOrUnshare(const std::string& need) {
  if (geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0) return std::nullopt;
  return need + " needs root and unshare";
}

// Runs Zorvo with `command` in a mount namespace of its own, once `setup` (sh, in the tree's
// root) has made the mounts, started in `start`. Exit status 77 where that cannot be done here.
inline ProcessResult RunZorvoAfterMounting(const TempTree& tree, const std::string& setup,
                                           const std::string& start, const std::string& command) {
  if (MissingRootOrUnshare("mounting")) return {{}, "mounting needs root and unshare", 77};
  ProcessOptions options;
  options.directory = tree.Root();
  return RunProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                     "{ " + setup + "; } >/dev/null 2>&1 || exit 77; cd " + Quoted(start) +
                         " && exec \"$0\" \"$1\"",
                     ZorvoPath(), command},
                    options);
}

// A user id that no account names and no process of this machine has, so that a limit on a
// user's processes counts only the test's own. Told apart by the test's process id, as tests run
// side by side.
inline std::string UnusedUserId() {
  std::set<unsigned long> used;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) != 0) continue;
      std::istringstream ids(line.substr(4));
      for (unsigned long id; ids >> id;) used.insert(id);
    }
  }
  std::ifstream accounts("/etc/passwd");
  for (std::string line; std::getline(accounts, line);) {
    const std::size_t begin = line.find(':', line.find(':') + 1) + 1;
    if (begin != 0) used.insert(std::strtoul(line.c_str() + begin, nullptr, 10));
  }
  unsigned long id = 2000000000ul + static_cast<unsigned long>(getpid()) % 100000000ul;
  while (used.count(id) != 0) ++id;
  return std::to_string(id);
}

// The words that start the program on `tree` where permissions bite. Run as root, they do not:
// the tree is given to an unused user (a link in it as a link, never what it leads to), and the
// program runs as that user from a copy in `place`, since the build tree may lie below a directory
// that others may not search.
inline std::vector<std::string> ZorvoAsOwnerOf(const TempTree& tree, const TempTree& place) {
  if (geteuid() != 0) return {ZorvoPath()};
  const std::string user = UnusedUserId();
  RunProcess({"/bin/chown", "-R", "-P", "-h", user + ":" + user, tree.Path(".")}, {});
  const std::filesystem::path copy = place.Root() / "zorvo";
  std::filesystem::copy_file(ZorvoPath(), copy);
  for (const std::filesystem::path& path : {place.Root(), copy}) {
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
  }
  return {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
          copy.string()};
}

// t/n leads to store/d1, whose n leads to d2, and so on: t/n/n/.../n goes through one link a
// name, `depth` in the deepest path. The visits, relative to the tree.
inline std::vector<std::string> MakeLinkChain(const TempTree& tree, int depth) {
  tree.Directories({"t"});
  for (int i = 1; i <= depth; ++i) tree.Directories({"store/d" + std::to_string(i)});
  tree.Link("t/n", "../store/d1");
  for (int i = 1; i < depth; ++i) {
    tree.Link("store/d" + std::to_string(i) + "/n", "../d" + std::to_string(i + 1));
  }
  std::vector<std::string> visits = {"t"};
  for (int i = 1; i <= depth; ++i) visits.push_back(visits.back() + "/n");
  return visits;
}

// The paths, relative to the tree, of a chain of directories named `name` below `first` ("." for
// the tree's root), each inside the one before, as deep as fits in the path limit with `room`
// bytes to spare.
inline std::vector<std::string> ChainUpToTheLimit(const TempTree& tree, const std::string& first,
                                                  const std::string& name, std::size_t room = 0) {
  std::vector<std::string> chain = {first};
  while (tree.Path(chain.back()).size() + 1 + name.size() + room <= PATH_MAX - 1) {
    chain.push_back(chain.back() == "." ? name : chain.back() + "/" + name);
  }
  return chain;
}

// Makes `names` as a chain of directories below `root`, one inside the other, with directory
// descriptors, since no path reaches below the limit; `besideLast` go next to the last one and
// `insideLast` into it.
inline void MakeChain(const std::string& root, const std::vector<std::string>& names,
                      const std::vector<std::string>& besideLast = {},
                      const std::vector<std::string>& insideLast = {}) {
  HeldDescriptor directory(open(root.c_str(), O_RDONLY | O_DIRECTORY));
  for (const std::string& name : names) {
    if (&name == &names.back()) {
      for (const std::string& other : besideLast) mkdirat(directory.get(), other.c_str(), 0755);
    }
    ASSERT_EQ(mkdirat(directory.get(), name.c_str(), 0755), 0) << name;
    directory = HeldDescriptor(openat(directory.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
  }
  for (const std::string& other : insideLast) mkdirat(directory.get(), other.c_str(), 0755);
}

// A pipe made non-blocking, as a command may leave the one it shares with Zorvo, and full before
// Zorvo starts, so that its first line cannot be written at once.
struct FullPipe {
  FullPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    reader = HeldDescriptor(ends[0]);
    writer = HeldDescriptor(ends[1]);
    if (fcntl(writer.get(), F_SETFL, O_NONBLOCK) != 0) return;
    const std::string filler(512, 'f');
    for (ssize_t n; (n = write(writer.get(), filler.data(), filler.size())) > 0;) filled += n;
  }

  HeldDescriptor reader;
  HeldDescriptor writer;   // the full end: the test's copy goes once Zorvo has its own
  std::size_t filled = 0;  // what it holds; none where it could not be made
};

// Reads `from` to its end slowly, after `delay`, into `received`, with `pause` after each read.
inline void ReadSlowly(int from, std::chrono::milliseconds delay, std::string* received,
                       std::chrono::microseconds pause = std::chrono::microseconds(100)) {
  std::this_thread::sleep_for(delay);
  char buffer[256];
  for (ssize_t n; (n = read(from, buffer, sizeof buffer)) > 0;) {
    received->append(buffer, n);
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace zorvo::testing
