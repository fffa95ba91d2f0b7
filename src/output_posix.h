// Writing Zorvo's own lines to the standard streams it shares with the commands, on POSIX
// systems: whole lines, waited for where a command made the stream non-blocking.
#pragma once

#include <string>

namespace zorvo {

// A test's way into the moment after the writer's last look at the interrupt note, before it
// waits for the stream, where an interrupt may still arrive.
using OutputHook = void (*)();

// Writes all of `text` and a line end to `descriptor`, with no memory of its own. A descriptor
// that a command made non-blocking is waited for: a full pipe is no failure of the stream. An
// interrupt ends the wait whenever it lands, as it ends the walk: the line may then stay half
// written (a pipe is given at most PIPE_BUF bytes at a time), and the reason is EINTR's.
// `afterLook` is called at each such moment.
bool WriteLineTo(int descriptor, const std::string& text, std::string* error,
                 OutputHook afterLook = nullptr);

}  // namespace zorvo
