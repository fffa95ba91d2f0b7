// The watch on the directories above the current one: on Linux an inotify descriptor with one
// watch a directory, each told when its directory moves or goes; elsewhere none.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform_posix.h"

#if defined(__linux__)

#include <sys/inotify.h>
#include <unistd.h>

namespace zorvo {

namespace {

// What moves a directory away from its path. A directory's name can change in no other way, and
// a rename over it needs it empty; a link on the path is never watched.
constexpr std::uint32_t kMoves = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

struct AncestorWatch::State {
  int descriptor = -1;
  std::vector<int> levels;  // the watch of each level, the root's first
  // How many levels each watch stands for: one directory at two levels is one watch (a mount of a
  // directory inside itself), given back with the last of them.
  std::unordered_map<int, std::size_t> uses;

  bool Add(const char* path, std::uint32_t flags) {
    const int watch = inotify_add_watch(descriptor, path, kMoves | flags);
    if (watch < 0) return false;
    levels.push_back(watch);
    ++uses[watch];
    return true;
  }
};

AncestorWatch::AncestorWatch() : state(std::make_unique<State>()) {}

AncestorWatch::~AncestorWatch() { End(); }

bool AncestorWatch::Active() const { return state->descriptor >= 0; }

std::size_t AncestorWatch::Levels() const { return state->levels.size(); }

bool AncestorWatch::Begin(std::size_t levels) {
  End();
  state->descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->descriptor < 0) return false;
  std::string up = ".";
  for (std::size_t level = 0; level < levels; ++level) {
    if (!state->Add(up.c_str(), 0)) {
      End();
      return false;
    }
    up = level == 0 ? ".." : up + "/..";
  }
  std::reverse(state->levels.begin(), state->levels.end());
  return true;
}

bool AncestorWatch::Push(const char* name) { return Active() && state->Add(name, IN_DONT_FOLLOW); }

void AncestorWatch::Pop() {
  const int watch = state->levels.back();
  state->levels.pop_back();
  if (--state->uses[watch] == 0) {
    state->uses.erase(watch);
    inotify_rm_watch(state->descriptor, watch);
  }
}

bool AncestorWatch::Undisturbed() {
  if (!Active()) return false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t filled = read(state->descriptor, buffer, sizeof buffer);
    if (filled < 0) return errno == EAGAIN;
    if (filled == 0) return false;
    for (ssize_t at = 0; at < filled;) {
      const auto* const event = reinterpret_cast<const inotify_event*>(buffer + at);
      // News of a watch given back since (its IN_IGNORED) is no news of a level.
      if ((event->mask & IN_Q_OVERFLOW) != 0 || state->uses.contains(event->wd)) return false;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void AncestorWatch::End() {
  if (state->descriptor >= 0) close(state->descriptor);
  state->descriptor = -1;
  state->levels.clear();
  state->uses.clear();
}

}  // namespace zorvo

#else

namespace zorvo {

// No watch here: every path is confirmed as a whole.
struct AncestorWatch::State {};

AncestorWatch::AncestorWatch() : state(std::make_unique<State>()) {}
AncestorWatch::~AncestorWatch() = default;
bool AncestorWatch::Active() const { return false; }
std::size_t AncestorWatch::Levels() const { return 0; }
bool AncestorWatch::Begin(std::size_t) { return false; }
bool AncestorWatch::Push(const char*) { return false; }
void AncestorWatch::Pop() {}
bool AncestorWatch::Undisturbed() { return false; }
void AncestorWatch::End() {}

}  // namespace zorvo

#endif
