#pragma once

#include <memory>

#include "platform/WindowList.h"
#include "platform/x11/X11Display.h"

namespace velmora {

// The on-screen windows of an X display: viewable client windows that name their process.
class X11WindowList : public WindowList {
  public:
    explicit X11WindowList(std::shared_ptr<X11Display> display);
    std::optional<std::vector<WindowInfo>> onScreen() override;

  private:
    std::shared_ptr<X11Display> display_;
};

}  // namespace velmora
