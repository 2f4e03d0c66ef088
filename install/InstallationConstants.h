#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "files/Types.h"

namespace velmora {

// The marker the earlier application wrote: one line of JSON and a line feed, compared as bytes.
inline constexpr std::string_view installedMarker =
    "{\"version\":41,\"setup_revision\":2,\"font\":\"Tahoma,0=Tahoma,162\",\"wine\":\"arm64-11.19-"
    "2\","
    "\"graphics\":\"mtld3d\",\"external_crossover\":false}\n";

// The fixed facts of the supported installation and the two site settings; the build profile
// fills them.
struct InstallationConstants {
    Pins pins;
    std::string stockManifest;
    Bytes oldMarker = toBytes(installedMarker);
    std::string appID;
    std::string teamIdentifier;
    std::filesystem::path codesignTool;
    std::string updateKey;
    std::string updateOrigin;
    std::string helpSite;

    // The code-signing requirement the Wine runtime must meet.
    std::string signatureRequirement() const {
        return "anchor apple generic and certificate leaf[subject.OU] = \"" + teamIdentifier + "\"";
    }
};

}  // namespace velmora
