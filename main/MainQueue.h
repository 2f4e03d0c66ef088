#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "files/Descriptor.h"

namespace velmora {

// Work handed from any thread to the main thread, run there in the order posted. Work still
// pending when the queue is destroyed is dropped. Made on the main thread.
//
// A posting thread touches no Qt object: it queues under our own mutex and wakes the main
// thread through a pipe. Qt's event queue is locked with futexes that ThreadSanitizer cannot
// see, so handing work through it would bury real races under false ones.
class MainQueue {
  public:
    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    void post(std::function<void()> work);

  private:
    void runPending();

    Descriptor wakeRead_;
    Descriptor wakeWrite_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex lock_;
    std::vector<std::function<void()>> pending_;
};

}  // namespace velmora
