#pragma once

#include <utility>

#include "files/FileCalls.h"

namespace velmora {

// Closes a descriptor once, on every way out; a failure to close is ignored there.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) fileCalls().close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and answers the result; the destructor then does nothing.
    int close() { return fileCalls().close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

}  // namespace velmora
