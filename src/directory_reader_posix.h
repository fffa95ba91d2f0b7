// The POSIX platform's one directory reader, and the system call beneath it that its tests stand
// in for.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace zorvo {

// The system call beneath the directory reader, for a test to stand in for: on Linux it reads
// the next batch of entries of the open directory `descriptor` into `buffer` as getdents64 does
// (the bytes filled, 0 at the end, -1 with errno on a failure); elsewhere it reads the next entry
// of a directory stream as readdir does (none at the end or on a failure, which sets errno).
#if defined(__linux__)
using ReadBatch = long (*)(int descriptor, void* buffer, std::size_t size);
#else
using ReadBatch = dirent* (*)(DIR* stream);
#endif

class DirectoryReader {
 public:
  // `readBatch`: the system's own read where none.
  explicit DirectoryReader(ReadBatch readBatch);
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Opens the current directory for reading, as it is now. False with errno set where it cannot
  // be: ENOENT where the directory was removed since it was entered.
  bool Open();
  // The next entry of the directory opened last, "." and ".." included: its name (valid until
  // the next call), its type as the listing gives it (DT_UNKNOWN where it does not) and its file
  // number. False at the end, with errno 0, or on a failure, with errno set: ENOENT where the
  // directory was removed since it was entered.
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
