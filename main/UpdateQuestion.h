#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace velmora {

// What the player chose when the update could not be installed: the update stage again, or the
// verified installed release.
enum class UpdateChoice { retry, play };

// The player's answer to that question, handed from the main thread to the launch's thread,
// which waits for it holding no lock of the launch's.
class UpdateQuestion {
  public:
    // A new question: an answer to an earlier one is forgotten.
    void ask();
    // Any thread.
    void answer(UpdateChoice choice);
    // Waits for the answer, calling `check` every tenth of a second; what it throws ends the
    // wait and reaches the caller.
    UpdateChoice await(const std::function<void()>& check);

  private:
    std::mutex lock_;
    std::condition_variable answered_;
    std::optional<UpdateChoice> answer_;
};

}  // namespace velmora
