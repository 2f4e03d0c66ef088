/*
 * An optional under the mutex holds the answer: ask empties it, answer fills it and wakes the
 * waiter. Call ask before an answer can arrive, or it erases that answer.
 */
#include "main/UpdateQuestion.h"

#include <chrono>

namespace velmora {

void UpdateQuestion::ask() {
    const std::lock_guard<std::mutex> held(lock_);
    answer_.reset();
}

void UpdateQuestion::answer(UpdateChoice choice) {
    {
        const std::lock_guard<std::mutex> held(lock_);
        answer_ = choice;
    }
    answered_.notify_all();
}

UpdateChoice UpdateQuestion::await(const std::function<void()>& check) {
    for (;;) {
        // Called without the lock, so a slow check does not block answer.
        check();
        std::unique_lock<std::mutex> held(lock_);
        if (answered_.wait_for(held, std::chrono::milliseconds(100),
                               [this] { return answer_.has_value(); })) {
            return *answer_;
        }
    }
}

}  // namespace velmora
