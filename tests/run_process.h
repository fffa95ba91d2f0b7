// Runs a program as a test would from a shell, capturing what it writes and how it ended.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zorvo::testing {

struct ProcessOptions {
  std::filesystem::path directory;  // where it starts
  std::string stdoutPath;           // where its standard output goes instead of being captured
  bool closeStdin = false;
  bool closeStdout = false;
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

}  // namespace zorvo::testing
