#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>

#include "updater/DownloadPhase.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

// Runs the downloads of an update, however many at once: the same code at every width, so that
// what the proofs run at one is what ships at eight. Each download runs on a worker thread of its
// own; the update's thread relays what they count and watches the user's cancellation and the
// phase's stall rule. Stopping is one stop source with one recorded reason, whoever stops first:
// the user, a stall, or the first download that failed.
class DownloadRunner {
  public:
    // The most downloads the launcher runs at once.
    static constexpr unsigned shippedWidth = 8;
    // How often the update's thread relays what the downloads count and looks at the user's
    // cancellation: often enough for a smooth bar and a prompt answer.
    static constexpr std::chrono::milliseconds relayInterval{100};
    // One download: it ends early, by throwing, once `stop` is requested.
    using Download = std::function<void(std::size_t index, std::stop_token stop)>;

    DownloadRunner(Cancelled cancelled, DownloadPhase& phase, unsigned width)
        : cancelled_(std::move(cancelled)), phase_(phase), width_(width < 1 ? 1 : width) {}

    // Runs download(i) for every i below `count`, on the update's thread. The user's cancellation
    // is asked before the first download and before each one after it, watched while they run
    // (every download under way sees it within the relay's 0.1 s), and asked once more when the
    // last has ended, so that one set before or during the downloads is never missed. The first
    // stop ends it: no
    // download starts after it, those under way are stopped and waited for, and it fails with
    // "Update cancelled.", the phase's stall, or the failure of the download that stopped it;
    // what the others throw on their way out is its consequence and dropped.
    void run(std::size_t count, const Download& download);

  private:
    Cancelled cancelled_;
    DownloadPhase& phase_;
    unsigned width_;
};

}  // namespace velmora
