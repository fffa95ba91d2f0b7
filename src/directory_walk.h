// The walk: runs one command line in the current directory and in every directory below it, in
// the order of the path list, announcing each directory just before the command runs there.
#pragma once

#include <cstddef>
#include <string>

#include "platform.h"

namespace zorvo {

struct WalkResult {
  std::size_t directoriesRun = 0;  // directories in which the command was started or tried
  std::size_t commandsFailed = 0;  // runs that exited non-zero or could not be started
  bool somethingLeftOut = false;   // a directory not entered, listed or resolved, and the like
  int interrupt = 0;               // the signal that stopped the walk, or 0
};

// Visits the current directory and every directory below it, one at a time in ascending path
// order; in each it makes the directory current, writes ">> Zorvo >> " and the path, and runs
// `commandLine`. Returns in the directory it started in. Every problem is reported through
// `platform` as one "zorvo: " line; none stops the walk but an interrupt, running out of memory,
// and a command that cannot be started in the start for a reason that holds below it too (a
// command line too long to start).
WalkResult WalkDirectories(const std::string& commandLine, Platform& platform);

}  // namespace zorvo
