/*
 * Chooses the state folder for a launch and keeps the stored choice behind a mutex. stateRoot()
 * only returns its finding; until a caller passes a folder to storeResolvedState(), state() and
 * the folders derived from it use the canonical path.
 */
#include "install/InstallationLocations.h"

#include "files/LinkResolution.h"
#include "platform/Require.h"

namespace velmora {

InstallationLocations::InstallationLocations(Location home, Mounts& mounts,
                                             ApprovedExternalFolder approved)
    : home_(std::move(home)), mounts_(mounts), approved_(std::move(approved)) {}

std::optional<Location> InstallationLocations::resolvedState() const {
    std::lock_guard guard(lock_);
    return resolvedState_;
}

void InstallationLocations::storeResolvedState(const Location& folder) {
    std::lock_guard guard(lock_);
    resolvedState_ = folder;
}

Location InstallationLocations::stateRoot() const {
    const Location canonical = canonicalState();
    auto destination = linkDestination(canonical);
    // Without a link the canonical path is returned untested; checkSetup judges whether a folder
    // is there.
    if (!destination) return canonical;
    require(*destination == approved_.folder,
            "The existing game points to an unapproved external location.");

    // A further link on the way (the volume's folder, a folder inside it, the target itself)
    // moves the result away from the approved text.
    auto followed = resolveLinks(canonical);
    require(followed && followed->native() == approved_.folder,
            "The game location changed or is not mounted.");
    const Location& resolved = *followed;

    // The path alone does not prove that the disk is connected: a plain folder of the same name
    // can exist under /Volumes, but its mount point would be another.
    auto mount = mounts_.query(resolved);
    require(mount.has_value(),
            "Connect the Mac game disk and allow access to removable volumes if macOS asks.");
    require(mount->type == approved_.type && mount->mountPoint == approved_.mountPoint,
            "The approved Mac game disk is not available.");
    return resolved;
}

}  // namespace velmora
