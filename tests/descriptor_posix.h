// A descriptor a POSIX test holds, closed on every way out of the test, an ASSERT's early
// return included.
#pragma once

#include <unistd.h>

#include <utility>

namespace zorvo::testing {

class HeldDescriptor {
 public:
  explicit HeldDescriptor(int descriptor = -1) : descriptor(descriptor) {}
  ~HeldDescriptor() { Close(); }
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;
  // Takes `other`'s descriptor after closing its own, so that one holder can walk down a chain.
  HeldDescriptor& operator=(HeldDescriptor&& other) noexcept {
    if (this != &other) {
      Close();
      descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
  }
  int get() const { return descriptor; }

 private:
  void Close() {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
  }
  int descriptor;
};

}  // namespace zorvo::testing
