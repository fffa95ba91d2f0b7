// The program's own walk with the command taken out: what `zorvo COMMAND` does, announcements
// written to standard output as the program writes them, every start of the command a no-op that
// succeeds. The walk's cost beside find, bfs and nftw is this program's time.
#include <memory>
#include <new>
#include <string>

#include "directory_walk.h"
#include "entry.h"
#include "no_command_platform.h"

int main(int argc, char** argv) {
  zorvo::SetEndings();
  try {
    zorvo::NoCommandPlatform platform(true);
    const zorvo::WalkResult result =
        zorvo::WalkDirectories(argc > 1 ? zorvo::JoinArguments(argc, argv) : "true", platform);
    return result.commandsFailed == 0 && !result.problemReported ? 0 : 1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}
