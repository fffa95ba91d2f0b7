// The system's platform with the command taken out, for the benchmarks of the walk alone: every
// start of the command a no-op that succeeds, and the announcements written or not.
#pragma once

#include <memory>
#include <string>

#include "platform.h"
#include "platform_wrapper.h"

namespace zorvo {

// The system's platform, held where a base class made before the wrapper can hand it over.
struct SystemPlatform {
  const std::unique_ptr<Platform> system = MakeSystemPlatform();
};

class NoCommandPlatform final : private SystemPlatform, public PlatformWrapper {
 public:
  // `announce`: the announcements are written as the program writes them.
  explicit NoCommandPlatform(bool announce) : PlatformWrapper(*system), announce(announce) {}

  CommandResult RunCommand(const std::string&) override {
    CommandResult result;
    result.started = result.succeeded = true;
    return result;
  }
  bool WriteLine(const std::string& text, std::string* error) override {
    return !announce || PlatformWrapper::WriteLine(text, error);
  }

 private:
  const bool announce;
};

}  // namespace zorvo
