#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace velmora::test {

// A private X server (Xvfb) on a free display number, optionally with openbox managing it;
// both are stopped when the object goes.
class XServer {
  public:
    enum class Manager { none, openbox };

    // `screen` is the screen's size, "WIDTHxHEIGHT".
    explicit XServer(Manager manager = Manager::none, const std::string& screen = "1920x1200");
    ~XServer();
    // The server goes away, as when the session ends, and its window manager with it.
    void stop();

    // ":N"
    const std::string& display() const { return display_; }
    // The environment entry that points a program at this server.
    std::string environment() const { return "DISPLAY=" + display_; }

  private:
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> manager_;
    std::string display_;
};

}  // namespace velmora::test
