// The benchmarks' one clock: nanoseconds of the monotonic clock, which no change of the date moves.
#pragma once

#include <time.h>

namespace zorvo {

inline long long NowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace zorvo
