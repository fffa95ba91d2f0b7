// The one directory reader of the POSIX platform. The directory is opened for reading only when
// it is listed, through "." of the current directory: what its command did to it counts, and no
// descriptor is held from one directory to the next.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "directory_reader_posix.h"

namespace zorvo {

namespace {

int OpenCurrentDirectory() { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

#if defined(__linux__)

namespace {

long SystemReadBatch(int descriptor, void* buffer, std::size_t size) {
  return getdents64(descriptor, buffer, size);
}

}  // namespace

// The system lists into one buffer for every listing: no stream to make and free.
struct DirectoryReader::State {
  static constexpr std::size_t kBufferSize = 32 * 1024;
  explicit State(ReadBatch read) : read(read != nullptr ? read : SystemReadBatch) {}
  const ReadBatch read;
  int descriptor = -1;
  std::unique_ptr<char[]> buffer;
  long filled = 0;
  long at = 0;
};

DirectoryReader::DirectoryReader(ReadBatch readBatch) : state(std::make_unique<State>(readBatch)) {}

bool DirectoryReader::Open() {
  Close();
  if (!state->buffer) state->buffer = std::make_unique_for_overwrite<char[]>(State::kBufferSize);
  state->descriptor = OpenCurrentDirectory();
  return state->descriptor >= 0;
}

bool DirectoryReader::Next(const char** name, unsigned char* type, ino_t* inode) {
  if (state->descriptor < 0) {
    errno = 0;
    return false;
  }
  if (state->at >= state->filled) {
    state->at = 0;
    state->filled = state->read(state->descriptor, state->buffer.get(), State::kBufferSize);
    if (state->filled <= 0) {
      if (state->filled == 0) errno = 0;
      state->filled = 0;
      return false;
    }
  }
  const auto* const item = reinterpret_cast<const dirent64*>(state->buffer.get() + state->at);
  state->at += item->d_reclen;
  *name = item->d_name;
  *type = item->d_type;
  *inode = item->d_ino;
  return true;
}

int DirectoryReader::Descriptor() const { return state->descriptor; }

void DirectoryReader::Close() {
  if (state->descriptor >= 0) close(state->descriptor);
  state->descriptor = -1;
  state->filled = state->at = 0;
}

#else

struct DirectoryReader::State {
  explicit State(ReadBatch read) : read(read != nullptr ? read : readdir) {}
  const ReadBatch read;
  DIR* stream = nullptr;
};

DirectoryReader::DirectoryReader(ReadBatch readBatch) : state(std::make_unique<State>(readBatch)) {}

bool DirectoryReader::Open() {
  Close();
  const int descriptor = OpenCurrentDirectory();
  if (descriptor < 0) return false;
  state->stream = fdopendir(descriptor);
  if (state->stream == nullptr) {
    const int error = errno;
    close(descriptor);  // not the stream's until fdopendir succeeds
    errno = error;
    return false;
  }
  return true;
}

bool DirectoryReader::Next(const char** name, unsigned char* type, ino_t* inode) {
  errno = 0;
  if (state->stream == nullptr) return false;
  const dirent* const item = state->read(state->stream);
  if (item == nullptr) return false;
  *name = item->d_name;
  *type = item->d_type;
  *inode = item->d_ino;
  return true;
}

int DirectoryReader::Descriptor() const {
  return state->stream != nullptr ? dirfd(state->stream) : -1;
}

void DirectoryReader::Close() {
  if (state->stream != nullptr) closedir(state->stream);
  state->stream = nullptr;
}

#endif

DirectoryReader::~DirectoryReader() { Close(); }

}  // namespace zorvo
