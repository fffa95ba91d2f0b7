// A stand-in for /bin/sh in the interrupt measurement: it notes when it began, lives for a
// millisecond (so that an interrupt sent to the group while it lives ends it), then notes that it
// finished. Linked statically, so that it runs bound over /bin/sh with nothing else of a shell.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "monotonic_clock.h"

namespace {

void Note(int log, char what, long long when) {
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%c %lld\n", what, when);
  if (length > 0 && write(log, line, static_cast<std::size_t>(length)) < 0) _exit(2);
}

}  // namespace

int main() {
  const long long began = zorvo::NowNanoseconds();
  const char* const path = std::getenv("ZORVO_STAND_IN_LOG");
  if (path == nullptr) return 2;
  const int log = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (log < 0) return 2;
  Note(log, 'S', began);
  const timespec pause{0, 1000000};
  nanosleep(&pause, nullptr);
  Note(log, 'F', began);
  return 0;
}
