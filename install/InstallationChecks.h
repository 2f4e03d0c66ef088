#pragma once

#include <sys/types.h>

#include <string>

#include "files/Folder.h"
#include "install/InstallationConstants.h"
#include "install/InstallationLocations.h"
#include "platform/HostFacts.h"
#include "platform/Workspace.h"

namespace velmora {

class StagedRunner;

// The checks that the machine and the disk hold the supported installation, in the order the
// launch sequence runs them. Each passes or fails through require with its own message; errors
// of the file primitives and of the runner pass through unchanged.

// Apple silicon and macOS 26.4 or later.
void checkHost(const HostFacts& host);
// The state folder found by stateRoot() is a folder.
void checkSetup(const Location& stateFolder);
// No other running instance of the earlier application.
void checkEarlierApplication(Workspace& workspace, const std::string& appID, pid_t ownProcess);
// The checks below look beneath the held state folder only, never through a path again.
// installed-v41.json holds exactly the earlier application's marker.
void checkMarker(const Folder& state, const Bytes& oldMarker);
// The prefix, its C: drive, the game, Runtime and the Wine runtime are folders.
void checkFolders(const Folder& state);
// The game's client-manifest.json is the supported release's.
void checkManifest(const Folder& state, const std::string& stockManifest);
// The prefix's registry already holds the Turkish Tahoma substitution.
void checkFontMapping(const Folder& state);
// bin/wine, links followed, is an executable file inside the runtime folder, its links followed
// too.
void checkWineExecutable(const Location& runtime);
// The game's locale exists on this system. Linux Wine falls back to an ASCII character set under a
// locale that is not installed, and garbles the game's non-ASCII file names.
void checkGameLocale(const HostFacts& host);
// The runtime's code signature meets the maker's requirement, checked by the profile's tool.
void checkRuntimeSignature(StagedRunner& runner, const InstallationConstants& constants,
                           const Location& runtime);

}  // namespace velmora
