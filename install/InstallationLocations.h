#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "files/Types.h"
#include "platform/Mounts.h"

namespace velmora {

// The one place outside the home folder where the state folder may live, reached through a
// symbolic link at the canonical place.
struct ApprovedExternalFolder {
    std::string folder = "/Volumes/mac4/Orn/ClientState/Standalone-V41-IronTide-ARM-1";
    std::string mountPoint = "/Volumes/mac4";
    std::string type = "apfs";
};

// Where the installation lives: the state folder and the folders derived from it.
class InstallationLocations {
  public:
    static constexpr std::string_view canonicalRelative =
        "Library/Application Support/Velmora/Standalone-V41-IronTide-ARM-1";
    // Where the folders below lie in the state folder.
    static constexpr const char* prefixRelative = "Prefix";
    static constexpr const char* gameRelative = "Prefix/drive_c/Velmora";
    static constexpr const char* runtimeRelative = "Runtime/wine";

    InstallationLocations(Location home, Mounts& mounts, ApprovedExternalFolder approved = {});

    // The state folder as resolved for this launch; stored once by the launch sequence on its
    // thread while the main thread's handlers may already ask for the folders below.
    std::optional<Location> resolvedState() const;
    void storeResolvedState(const Location& folder);

    Location canonicalState() const { return home_ / std::string(canonicalRelative); }
    Location state() const { return resolvedState().value_or(canonicalState()); }
    Location prefix() const { return state() / prefixRelative; }
    Location game() const { return state() / gameRelative; }
    Location runtime() const { return state() / runtimeRelative; }

    // Where the state folder really is; the same answer for an unchanged disk. Writes nothing.
    Location stateRoot() const;

  private:
    mutable std::mutex lock_;
    std::optional<Location> resolvedState_;
    Location home_;
    Mounts& mounts_;
    ApprovedExternalFolder approved_;
};

}  // namespace velmora
