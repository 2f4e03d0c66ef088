#pragma once

#include <filesystem>

namespace velmora {

// The user's home folder: HOME when set, else the password database's entry for the effective
// user. Fails with a PlatformError when neither gives one.
std::filesystem::path homeFolder();

}  // namespace velmora
