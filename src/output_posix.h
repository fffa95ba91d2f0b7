// Writing Zorvo's own lines to the standard streams it shares with the commands, on POSIX
// systems: whole lines, waited for where a command made the stream non-blocking.
#pragma once

#include <string>

namespace zorvo {

// Writes all of `text` and a line end to `descriptor`, with no memory of its own. A descriptor
// that a command made non-blocking is waited for: a full pipe is no failure of the stream. An
// interrupt ends the wait, as it ends the walk: the line may then stay half written, and the
// reason is EINTR's.
bool WriteLineTo(int descriptor, const std::string& text, std::string* error);

}  // namespace zorvo
