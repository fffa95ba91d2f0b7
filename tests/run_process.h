// What the tests need of the system beyond the code under test: running a program as a shell
// would, capturing what it writes and how it ended, and removing a tree.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zorvo::testing {

struct ProcessOptions {
  std::filesystem::path directory;  // where it starts
  std::string stdoutPath;           // where its standard output goes instead of being captured
  int stdoutDescriptor = -1;        // or a descriptor of the test's, given as standard output
  int stderrDescriptor = -1;        // the same for standard error (it may be the same one)
  bool stdoutEndedPipe = false;     // Windows: a pipe whose reading end is closed already
  bool closeStdin = false;
  bool closeStdout = false;
  bool closeStderr = false;
  // NAME=value settings added to the test's own. PWD names `directory` (or the test's own
  // directory) unless a setting here gives it another value.
  std::vector<std::string> environment;
  // Ignored from the start, as a caller may leave them; every other signal starts at its default
  // action and unblocked, whatever the test runner left.
  std::vector<int> ignoredSignals;
  long fileSizeLimit = -1;                 // bytes, as `ulimit -f` sets it; -1 for none
  long descriptorLimit = -1;               // open files, as `ulimit -n` sets it; -1 for none
  long stackLimit = -1;                    // bytes of stack (`ulimit -s` counts KiB); -1 for none
  bool ownProcessGroup = false;            // so that a signal can be sent to the whole group
  std::function<void(int pid)> meanwhile;  // called once it has started
};

struct ProcessResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when it ended by a signal
  int signal = 0;
};

ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessOptions& options);

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Removes `root` and everything below it, also where it is deeper than the path limit or left
// without permissions. A link, `root` itself or one inside, is removed as a link: nothing it
// leads to is touched.
void RemoveTree(const std::filesystem::path& root);

}  // namespace zorvo::testing
