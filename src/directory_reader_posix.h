// Reading the entries of the current directory on POSIX systems: one reader, chosen when the
// program is built (getdents64 into one buffer on Linux, readdir elsewhere), beneath which tests
// put their own batch read.
#pragma once

#include <sys/types.h>

#include <memory>

#include "platform_posix.h"

namespace zorvo {

class DirectoryReader {
 public:
  // `readBatch`: the system's own read where none.
  explicit DirectoryReader(ReadBatch readBatch);
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Opens the current directory for reading, as it is now. False with errno set where it cannot
  // be; a directory removed since it was entered opens as one with no entries.
  bool Open();
  // The next entry of the directory opened last, "." and ".." included: its name (valid until
  // the next call), its type as the listing gives it (DT_UNKNOWN where it does not) and its file
  // number. False at the end, with errno 0, or on a failure, with errno set.
  bool Next(const char** name, unsigned char* type, ino_t* inode);
  // The directory opened last, for looking up its entries; -1 where none is open.
  int Descriptor() const;
  // Gives back what Open took, so that the walk holds no descriptor between listings.
  void Close();

 private:
  struct State;  // the system's own: a buffer of entries, or a stream
  const std::unique_ptr<State> state;
};

}  // namespace zorvo
