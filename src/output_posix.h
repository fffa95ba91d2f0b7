// Zorvo's own lines on POSIX systems, on the standard streams it shares with the commands.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <string>

namespace zorvo {

// Where the line writer is when it calls a test's hook: after its last look at the interrupt note
// (and, where it looks, at the room in the stream), where an interrupt may still arrive and
// another writer may still take the room.
enum class OutputMoment { kBeforeWrite, kBeforeWait };
using OutputHook = void (*)(OutputMoment);

// Writes whole lines to one stream that the commands share, with no memory of its own. A stream
// that a command made non-blocking is waited for: a full pipe is no failure of the stream. An
// interrupt ends a wait for room whenever it lands, as it ends the walk: the line may then stay
// half written, and the reason is EINTR's. The stream's own flags are never changed.
class LineWriter {
 public:
  explicit LineWriter(int descriptor);

  // All of `text` and a line end. `hook` is called at each of the moments it names.
  bool Write(const std::string& text, std::string* error, OutputHook hook = nullptr);

 private:
  // How a write is kept from waiting where an interrupt could not end the wait: by the kind of
  // file (a regular file, /dev/null), by the write itself (RWF_NOWAIT, on Linux: a pipe, a
  // socket), or by a look at the room just before (a terminal, a named pipe, other systems).
  enum class Way { kNeverWaits, kWithoutWaiting, kAfterALook };

  // One write of the `count` pieces left, or of as much of them as the stream takes at once;
  // fails with EAGAIN where the stream has no room now.
  ssize_t WriteSome(iovec* pieces, int count, OutputHook hook);

  const int descriptor;
  Way way;
};

// A line written to `descriptor` by a LineWriter of its own.
bool WriteLineTo(int descriptor, const std::string& text, std::string* error,
                 OutputHook hook = nullptr);

// Standard output and standard error as Zorvo writes to them: straight to the descriptor, the
// text and its line end together where the system takes both at once, so that there is nothing
// left to flush.
class StandardStreams {
 public:
  StandardStreams();

  // A closed standard descriptor would be taken by the next file opened, which the commands would
  // then inherit as their input or output: each closed one is held open on /dev/null instead.
  void OccupyClosed();
  bool WriteLine(const std::string& text, std::string* error);
  // As announcements are written: a standard error that a command made non-blocking is waited
  // for. Where it fails, there is nowhere left to say so.
  void WriteDiagnostic(const std::string& text);

 private:
  bool stdoutClosed = false;
  LineWriter output;
  LineWriter diagnostics;
};

}  // namespace zorvo
