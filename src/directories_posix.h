// Directories on POSIX systems: where the walk starts, entering a directory, and listing it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "directory_reader_posix.h"
#include "platform.h"

namespace zorvo {

// Where the walk stands and what it lists: the process's current directory is what the platform
// holds of a directory, as a descriptor would hold it, so that "." names the directory entered
// whatever its path leads to a moment later, and entering takes none of the process's
// descriptors, nor permission to read. Each operation is the Platform operation of its name.
class Directories {
 public:
  explicit Directories(ReadBatch readBatch);

  bool CurrentDirectory(std::string* path, std::string* error);
  bool RealPath(const std::string& path, std::string* real, std::string* error);
  bool Enter(const std::string& path, DirectoryIdentity* identity, std::string* error);
  bool EnterByParts(const std::string& path, std::vector<PathPart>* parts, std::string* error);
  ListResult List(bool identifyEach, DirectoryListing* listing,
                  std::vector<UnexaminedEntry>* unexamined, std::string* error);

 private:
  bool Entered(const std::string& path, dev_t device, std::string* error);

  // The device of the directory entered last, where the process still stands in it.
  bool deviceKnown = false;
  dev_t enteredDevice = 0;
  DirectoryReader reader;
};

}  // namespace zorvo
