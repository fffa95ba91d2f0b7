// A platform that hands every call to another one, so that a test or a benchmark can change the
// one or two calls it is about and leave the rest to the system.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace zorvo {

class PlatformWrapper : public Platform {
 public:
  // `target` must outlive the wrapper.
  explicit PlatformWrapper(Platform& target) : target(target) {}

  bool CurrentDirectory(std::string* path, std::string* error) override {
    return target.CurrentDirectory(path, error);
  }
  bool RealPath(const std::string& path, std::string* real, std::string* error) override {
    return target.RealPath(path, real, error);
  }
  bool Enter(const std::string& path, DirectoryIdentity* identity, std::string* error) override {
    return target.Enter(path, identity, error);
  }
  bool EnterByParts(const std::string& path, std::vector<PathPart>* parts,
                    std::string* error) override {
    return target.EnterByParts(path, parts, error);
  }
  ListResult ListCurrentDirectory(bool identifyEach, DirectoryListing* listing,
                                  std::vector<UnexaminedEntry>* unexamined,
                                  std::string* error) override {
    return target.ListCurrentDirectory(identifyEach, listing, unexamined, error);
  }
  std::string RefusalBeforeStart(const std::string& commandLine) override {
    return target.RefusalBeforeStart(commandLine);
  }
  CommandResult RunCommand(const std::string& commandLine) override {
    return target.RunCommand(commandLine);
  }
  Interrupt NotedInterrupt() const override { return target.NotedInterrupt(); }
  bool WriteLine(const std::string& text, std::string* error) override {
    return target.WriteLine(text, error);
  }
  void WriteDiagnostic(const std::string& text) override { target.WriteDiagnostic(text); }

 private:
  Platform& target;
};

}  // namespace zorvo
