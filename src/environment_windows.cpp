// What in Zorvo's environment makes running a command in other people's directories unsafe, on
// Windows: cmd.exe looks in the current directory before PATH whatever PATH holds, and running
// each directory's own build.bat is a use people have: nothing here is refused.
#include <string>

#include "platform.h"

namespace zorvo {

std::string UnsafeEnvironment() { return ""; }

}  // namespace zorvo
