// What in Zorvo's environment makes running a command in other people's directories unsafe, on
// POSIX systems: checked once, before anything runs.
#include <cstdlib>
#include <string>

#include "platform.h"

namespace zorvo {

std::string UnsafeEnvironment() {
  const char* const searchPath = std::getenv("PATH");
  if (searchPath == nullptr) return "";
  const std::string text = searchPath;
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find(':', begin);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(begin, end - begin);
    if (entry.empty() || entry[0] != '/') {
      return "PATH holds " +
             (entry.empty() ? std::string("an empty entry, which stands for the current directory")
                            : "the relative directory " + entry) +
             ": the command would run programs found in each directory visited; remove it from "
             "PATH or make it absolute";
    }
    begin = end + 1;
  }
  return "";
}

}  // namespace zorvo
