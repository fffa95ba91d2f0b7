// In a coverage build only: the counts of a process that ends by a signal it raises itself or by
// _Exit are written before it ends, where gcov writes its data only at exit().
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Memory for gcov's own writing, held from the start and given back just before it writes at
// _Exit: the program ends so when memory ran out, where gcov could otherwise not write at all.
void* reserve = nullptr;
constexpr std::size_t kReserve = 1 << 20;

__attribute__((constructor(101))) void Reserve() { reserve = std::malloc(kReserve); }

// Whether this process may write the data, which lies in the build's own tree: one run as
// another user may not, and gcov would say so on a standard error that may be a full pipe.
bool MayWriteData() { return access(ZORVO_COVERAGE_DATA, W_OK) == 0; }

}  // namespace

extern "C" {
void __gcov_dump();
void __gcov_reset();
int __real_raise(int signal);
[[noreturn]] void __real__Exit(int status);

// In place of raise (-Wl,--wrap=raise). A signal at its default action may end the process with
// no exit(): the counts so far are written, and counted afresh from there, for a process that
// lives on. A handled one is left alone: it may be raised in a vfork child, which shares the
// parent's counts and must not write files for it.
int __wrap_raise(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
      MayWriteData()) {
    __gcov_dump();
    __gcov_reset();
  }
  return __real_raise(signal);
}

// In place of _Exit (-Wl,--wrap=_Exit), with which the program ends from std::terminate.
[[noreturn]] void __wrap__Exit(int status) {
  if (reserve != nullptr && MayWriteData()) {
    std::free(reserve);
    __gcov_dump();
  }
  __real__Exit(status);
}
}
