#include "tests/support/desktop/XServer.h"

#include <stdexcept>

#include "platform/x11/X11Display.h"
#include "tests/support/desktop/Eventually.h"

namespace velmora::test {

XServer::XServer(Manager manager) {
    // -displayfd lets the server take the first free display number itself and tell it once it
    // listens, which is race-free against other servers started at the same moment.
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"});
    display_ = ":" + server_->readLine(20);
    std::unique_ptr<X11Connection> connection;
    if (!eventually([&] { return (connection = X11Connection::open(display_)) != nullptr; }, 10)) {
        throw std::runtime_error("Xvfb on " + display_ + " accepts no connection");
    }
    if (manager == Manager::openbox) {
        manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                  std::vector<std::string>{environment()});
        if (!eventually([&] { return connection->hasWindowManager(); }, 10)) {
            throw std::runtime_error("openbox did not start on " + display_);
        }
    }
}

XServer::~XServer() {
    manager_.reset();
    server_.reset();
}

}  // namespace velmora::test
