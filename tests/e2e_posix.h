// What the end-to-end suites on POSIX share: the program under test, named by ZORVO, run in a
// temporary tree, and the announcements it should print.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform.h"
#include "run_process.h"
#include "temp_tree.h"

namespace zorvo::testing {

inline std::string ZorvoPath() {
  const char* const path = std::getenv("ZORVO");
  return path != nullptr ? path : "";
}

inline ProcessResult RunZorvo(const TempTree& tree, const std::vector<std::string>& words,
                              ProcessOptions options = {}) {
  std::vector<std::string> arguments = {ZorvoPath()};
  arguments.insert(arguments.end(), words.begin(), words.end());
  if (options.directory.empty()) options.directory = tree.Root();
  return RunProcess(arguments, options);
}

// The announcement of `relative` below the tree, each followed by `after` for every visit.
inline std::string Visits(const TempTree& tree, const std::vector<std::string>& relatives,
                          const std::string& after = "") {
  std::string text;
  for (const std::string& relative : relatives)
    text += ">> Zorvo >> " + tree.Path(relative) + "\n" + after;
  return text;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A suite started by hand without it would otherwise pass without testing anything.
    if (ZorvoPath().empty()) GTEST_FAIL() << "set ZORVO to the path of the zorvo program to test";
    // Zorvo refuses to run in such an environment: every test would fail for that one reason.
    if (const std::string problem = UnsafeEnvironment(); !problem.empty()) {
      GTEST_FAIL() << "zorvo refuses this environment (" << problem
                   << "): run the suites with an absolute PATH";
    }
  }
  TempTree tree;
};

}  // namespace zorvo::testing
