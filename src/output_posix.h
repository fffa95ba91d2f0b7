// Zorvo's own lines on POSIX systems, on the standard streams it shares with the commands.
#pragma once

#include <string>

namespace zorvo {

// A test's way into the moment after the line writer's last look at the interrupt note, before
// it waits for the stream, where an interrupt may still arrive.
using OutputHook = void (*)();

// Writes all of `text` and a line end to `descriptor`, with no memory of its own. A descriptor
// that a command made non-blocking is waited for: a full pipe is no failure of the stream. An
// interrupt ends the wait whenever it lands, as it ends the walk: the line may then stay half
// written (a pipe is given at most PIPE_BUF bytes at a time), and the reason is EINTR's.
// `afterLook` is called at each such moment.
// A descriptor that `neverWaits` (a regular file, /dev/null) is written at once.
bool WriteLineTo(int descriptor, const std::string& text, std::string* error,
                 OutputHook afterLook = nullptr, bool neverWaits = false);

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
  // Streams that take a line at once: no wait for them needs an interrupt to end it.
  bool stdoutNeverWaits;
  bool stderrNeverWaits;
};

}  // namespace zorvo
