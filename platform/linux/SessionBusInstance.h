#pragma once

#include <memory>

#include "platform/SingleInstance.h"
#include "platform/linux/SessionBus.h"

namespace velmora {

class ReopenObject;

// The single instance on the session bus: the name is a well-known bus name; its owner exports a
// Reopen method at "/", which a second process calls before it exits.
class SessionBusInstance : public SingleInstance {
  public:
    explicit SessionBusInstance(std::optional<std::string> sessionBusAddress);
    ~SessionBusInstance() override;

    Claim claim(const std::string& name, std::function<void()> reopen) override;

  private:
    SessionBus bus_;
    std::unique_ptr<ReopenObject> object_;
};

}  // namespace velmora
