#pragma once

#include <filesystem>

namespace velmora::test {

// What can stand where the launcher expects an entry of its own.
enum class Hostile { link, fifo, socket, foreign, folder };

inline constexpr Hostile hostileKinds[] = {Hostile::link, Hostile::fifo, Hostile::socket,
                                           Hostile::foreign, Hostile::folder};

const char* nameOf(Hostile kind);

// Replaces the entry at `at` (foreign ownership needs root); a link leads to the real entry,
// moved into `elsewhere` as "target".
void makeHostile(Hostile kind, const std::filesystem::path& at,
                 const std::filesystem::path& elsewhere);

}  // namespace velmora::test
