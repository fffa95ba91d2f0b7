// What the suites of the POSIX platform's signals and streams share: the signals at their
// defaults for each test, and a reader that rescues a writer left waiting.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "command_posix.h"

namespace zorvo::testing {

// The signals a platform handles, at their defaults for each test whatever the runner or an
// earlier test of this process left (a platform leaves a caller's ignored signal ignored), and
// given back afterwards.
class DefaultSignals {
 public:
  DefaultSignals() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (std::size_t i = 0; i < kCount; ++i) {
      sigaction(SignalSettings::kSignals[i], &byDefault, &saved[i]);
    }
  }
  ~DefaultSignals() {
    for (std::size_t i = 0; i < kCount; ++i) {
      sigaction(SignalSettings::kSignals[i], &saved[i], nullptr);
    }
  }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;

 private:
  static constexpr std::size_t kCount = std::size(SignalSettings::kSignals);
  struct sigaction saved[kCount] {};
};

// Drains `from` once `patience` has gone by without `Done`, so that a writer that waits for
// room in spite of an interrupt ends all the same, and says so.
class RescueReader {
 public:
  RescueReader(int from, std::chrono::seconds patience)
      : thread([this, from, patience] {
          std::unique_lock lock(mutex);
          if (doneSignal.wait_for(lock, patience, [this] { return done; })) return;
          rescued = true;
          // Until the writer, given room, has nothing more to write.
          char buffer[4096];
          for (pollfd ready{from, POLLIN, 0}; poll(&ready, 1, 500) > 0;) {
            const ssize_t n = read(from, buffer, sizeof buffer);
            if (n <= 0) break;
            drained.append(buffer, n);
          }
        }) {}
  // Whether it had to drain the pipe, and what it read.
  bool Done(std::string* read) {
    {
      const std::lock_guard lock(mutex);
      done = true;
    }
    doneSignal.notify_one();
    thread.join();
    *read = drained;
    return rescued;
  }

 private:
  std::mutex mutex;
  std::condition_variable doneSignal;
  bool done = false;
  bool rescued = false;
  std::string drained;
  std::thread thread;
};

}  // namespace zorvo::testing
