// The watch on the directories above the current one: on Linux an inotify descriptor with one
// watch a directory, each told when its directory moves or goes, and the process's table of
// mounts, told when any mount comes, goes or moves; elsewhere none.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform_posix.h"

#if defined(__linux__)

#include <fcntl.h>
#include <poll.h>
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
  // The table of mounts, polled for a change: a mount taken away or moved above the walk, which
  // tells its directories nothing (a mount in use can only be detached).
  int mounts = -1;
  bool active = false;
  std::vector<int> levels;  // the watch of each level, the root's first
  // The watches of the levels just left, kept until the level entered next is confirmed: news of
  // a level as the walk steps up out of it counts.
  std::vector<int> left;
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
  // Whether the table of mounts changed since it was last asked.
  bool MountsChanged() {
    pollfd table{mounts, POLLPRI, 0};
    return poll(&table, 1, 0) != 0;  // a failure counts as a change
  }
  void Forget(int watch) {
    if (--uses[watch] == 0) {
      uses.erase(watch);
      inotify_rm_watch(descriptor, watch);
    }
  }
  // Reads what is queued: true where nothing of a watched level is.
  bool Read(bool untilEmpty) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t filled = read(descriptor, buffer, sizeof buffer);
      if (filled < 0) return errno == EAGAIN;
      if (filled == 0) return false;
      bool quiet = true;
      for (ssize_t at = 0; at < filled;) {
        const auto* const event = reinterpret_cast<const inotify_event*>(buffer + at);
        // News of a watch given back since (its IN_IGNORED) is no news of a level.
        if ((event->mask & IN_Q_OVERFLOW) != 0 || uses.contains(event->wd)) quiet = false;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (!quiet && !untilEmpty) return false;
    }
  }
};

AncestorWatch::AncestorWatch() : state(std::make_unique<State>()) {}

AncestorWatch::~AncestorWatch() { Close(); }

bool AncestorWatch::Active() const { return state->active; }

bool AncestorWatch::Open() const { return state->descriptor >= 0 || state->mounts >= 0; }

// The descriptor is kept from one watch to the next: closing it waits for the system to be done
// with every watch it ever had, some milliseconds, where taking each watch back does not.
bool AncestorWatch::Begin(std::size_t levels) {
  End();
  if (state->descriptor < 0) {
    state->descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->descriptor < 0) return false;
  }
  if (state->mounts < 0) {
    state->mounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (state->mounts < 0) return false;
  }
  // What the last watch left queued, and any change of mounts since.
  state->Read(true);
  state->MountsChanged();
  state->active = true;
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
  state->left.push_back(state->levels.back());
  state->levels.pop_back();
}

bool AncestorWatch::Undisturbed() {
  if (!Active() || !state->Read(false) || state->MountsChanged()) return false;
  for (const int watch : state->left) state->Forget(watch);
  state->left.clear();
  return true;
}

void AncestorWatch::End() {
  while (!state->levels.empty()) Pop();
  for (const int watch : state->left) state->Forget(watch);
  state->left.clear();
  state->active = false;
}

void AncestorWatch::Close() {
  End();
  for (int* const descriptor : {&state->descriptor, &state->mounts}) {
    if (*descriptor >= 0) close(*descriptor);
    *descriptor = -1;
  }
}

}  // namespace zorvo

#else

namespace zorvo {

// No watch here: every path is confirmed as a whole.
struct AncestorWatch::State {};

AncestorWatch::AncestorWatch() : state(std::make_unique<State>()) {}
AncestorWatch::~AncestorWatch() = default;
bool AncestorWatch::Active() const { return false; }
bool AncestorWatch::Open() const { return false; }
bool AncestorWatch::Begin(std::size_t) { return false; }
bool AncestorWatch::Push(const char*) { return false; }
void AncestorWatch::Pop() {}
bool AncestorWatch::Undisturbed() { return false; }
void AncestorWatch::End() {}
void AncestorWatch::Close() {}

}  // namespace zorvo

#endif
