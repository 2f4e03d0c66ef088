#pragma once

#include <functional>
#include <string>

namespace velmora {

// One launcher per installation on the user's desktop: a second one hands the first a reopen
// request instead of running.
class SingleInstance {
  public:
    enum class Claim {
        first,       // this process holds the name; reopen requests reach it from now on
        forwarded,   // another process holds the name and took the reopen request
        unavailable  // no way to tell, or the holder did not answer: the installation lock decides
    };

    virtual ~SingleInstance() = default;
    // Claims `name` for this process. `reopen` runs on the main thread for every request that
    // reaches the holder.
    virtual Claim claim(const std::string& name, std::function<void()> reopen) = 0;
};

}  // namespace velmora
