// The walk: runs one command line in the current directory and in every directory below it, in
// the order of the path list, announcing each directory just before the command runs there.
#pragma once

#include <cstddef>
#include <string>

#include "path.h"
#include "platform.h"

namespace zorvo {

struct WalkResult {
  std::size_t directoriesRun = 0;  // directories in which the command was started or tried
  std::size_t commandsFailed = 0;  // runs that exited non-zero or could not be started
  // A problem was reported: a directory not entered or not listed, standard output failed, and
  // the like.
  bool problemReported = false;
  Interrupt interrupt = Interrupt::kNone;  // the interrupt that stopped the walk
};

// Visits the current directory and every directory below it, one at a time in ascending path
// order; in each it makes the directory current, writes ">> Zorvo >> " and the path, and runs
// `commandLine`. Returns in the directory it started in. Every problem is reported through
// `platform` as one "zorvo: " line; none stops the walk but an interrupt, running out of memory,
// and a command that cannot be started in the start for a reason that holds below it too (a
// command line too long to start).
// Paths are spelled, joined and ordered by `paths`.
WalkResult WalkDirectories(const std::string& commandLine, Platform& platform,
                           const PathRules& paths = SystemPaths());

}  // namespace zorvo
