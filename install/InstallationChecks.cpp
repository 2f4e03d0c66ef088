/*
 * Decides whether the machine, the earlier installation and the Wine runtime are ones the launcher
 * can work with. Each check stands alone, keeps no state between calls and reports a failed
 * condition through require with a message for the user, so the caller sets the order. The marker,
 * folder, manifest and font checks start from the held state folder, while the runtime checks take
 * a path.
 */
#include "install/InstallationChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/BoundedRead.h"
#include "files/LinkResolution.h"
#include "files/SafeFiles.h"
#include "platform/Require.h"
#include "wine/PrefixFontSetup.h"
#include "wine/StagedRunner.h"
#include "wine/WineEnvironment.h"

namespace velmora {

namespace {

// Shared by checkSetup and checkMarker: a missing state folder and a missing or wrongly sized
// marker ask the user for the same thing.
const std::string setupFirst =
    "Complete one successful setup with the original Iron Tide Mac app first.";

// The zero flag makes fstatat follow links, so the file at the end is judged. The regular-file
// test is needed because folders usually carry the execute permission as well.
bool isExecutableFile(const Location& path) {
    struct stat status {};
    return fileCalls().fstatat(AT_FDCWD, path.c_str(), &status, 0) == 0 &&
           S_ISREG(status.st_mode) && fileCalls().faccessat(AT_FDCWD, path.c_str(), X_OK, 0) == 0;
}

}  // namespace

void checkHost(const HostFacts& host) {
    SystemVersion version = host.systemVersion();
    // Version 26.4 passes and 26.3 does not. 27.0 passes through the first half, although its
    // minor number is below 4.
    bool recent = version.major > 26 || (version.major == 26 && version.minor >= 4);
    require(host.arm64() == 1 && recent,
            "This Mac client requires Apple silicon and macOS 26.4 or later.");
}

void checkSetup(const Location& stateFolder) {
    require(isFolder(Place::atPath(stateFolder)), setupFirst);
}

void checkEarlierApplication(Workspace& workspace, const std::string& appID, pid_t ownProcess) {
    bool running = false;
    for (const auto& application : workspace.runningApplications(appID)) {
        // The launcher's own process is left out, or it would block itself when listed under the
        // same id. Entries that have already ended do not count either.
        if (application->processIdentifier() != ownProcess && !application->isTerminated()) {
            running = true;
        }
    }
    require(!running, "Quit the existing Velmora app before starting the updated launcher.");
}

void checkMarker(const Folder& state, const Bytes& oldMarker) {
    const std::string marker = "installed-v41.json";
    const auto status = inspectAt(state, marker);
    const auto size = static_cast<std::int64_t>(oldMarker.size());
    // The size is settled before anything is read, so the read below can be limited to the
    // expected length. A file of the right size with other content gets the second message
    // instead.
    require(status && S_ISREG(status->st_mode) && status->st_size == size, setupFirst);
    const Descriptor file = openInspectedAt(state, marker, *status);
    require(readAtMost(file, size, state.location() / marker) == oldMarker,
            "The original Iron Tide installation marker does not match.");
}

void checkFolders(const Folder& state) {
    // The message is the same for all five and does not tell which folder was missing.
    for (const char* folder :
         {InstallationLocations::prefixRelative, "Prefix/drive_c",
          InstallationLocations::gameRelative, "Runtime", InstallationLocations::runtimeRelative}) {
        require(isFolder(Place(state, folder)), "The installed game or Wine runtime is missing.");
    }
}

void checkManifest(const Folder& state, const std::string& stockManifest) {
    const Location manifest =
        Location(InstallationLocations::gameRelative) / "client-manifest.json";
    // The hash covers the whole file, so a single changed byte is refused. The expected value must
    // be written in the form hashFile returns.
    require(hashFile(Place(state, manifest)) == stockManifest,
            "The existing client is not the supported Iron Tide release.");
}

void checkFontMapping(const Folder& state) {
    // Opened beneath the held state folder; an error in opening comes through as it is, ahead of
    // the message below.
    const Folder prefix = Folder::open(state, InstallationLocations::prefixRelative);
    require(PrefixFontSetup::persistedMapping(prefix),
            "Open the original Iron Tide app to finish setting up the existing Wine prefix.");
}

void checkWineExecutable(const Location& runtime) {
    // Resolved alike: a home folder reached through a link or written with "//" or "/./", and a
    // linked Velmora folder, make the runtime's path as given differ from bin/wine's resolved one.
    auto folder = resolveLinks(runtime);
    auto wine = resolveLinks(runtime / "bin/wine");
    // The added slash keeps the match to whole names: for a folder /a/run, /a/run/bin/wine passes
    // and /a/run-old/bin/wine does not. The two results are tested first because either may be
    // empty.
    require(folder && wine && wine->native().starts_with(folder->native() + "/") &&
                isExecutableFile(*wine),
            "The existing Wine executable is unavailable.");
}

void checkGameLocale(const HostFacts& host) {
    require(host.hasLocale(gameLocale),
            std::string("Vesperine needs the Turkish locale ") + gameLocale +
                ", which is not installed. As root, install the locales package and run: "
                "localedef -i tr_TR -f UTF-8 tr_TR.UTF-8");
}

void checkRuntimeSignature(StagedRunner& runner, const InstallationConstants& constants,
                           const Location& runtime) {
    // The equals sign after -R tells codesign that the requirement's text follows, not the name of
    // a file holding it. A broken signature and an unmet requirement both end in a nonzero status,
    // and so in the same message.
    int status = runner.run(constants.codesignTool,
                            {"--verify", "--strict", "-R=" + constants.signatureRequirement(),
                             (runtime / "lib/wine/aarch64-unix/wine.app").string()},
                            std::nullopt, StagedRunner::defaultLimit, false, "runtime-signature");
    require(status == 0, "The installed Wine runtime signature did not match.");
}

}  // namespace velmora
