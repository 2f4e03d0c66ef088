#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::sandbox {

// The stand-in signature of the sandbox runtime's bundle: the team that signed it and a digest
// over every file inside, kept in the bundle's Contents/_CodeSignature/CodeResources.
struct BundleSeal {
    std::string team;
    std::string content;

    static std::filesystem::path location(const std::filesystem::path& bundle);
    // The seal written in the bundle, or nothing when the bundle carries none or a malformed one.
    static std::optional<BundleSeal> read(const std::filesystem::path& bundle);
    void write(const std::filesystem::path& bundle) const;
};

// The digest over the bundle's files, the seal itself left out. Fails with a message when the
// bundle holds anything other than folders and regular files, as a strict check must.
std::string bundleContentDigest(const std::filesystem::path& bundle);

}  // namespace velmora::sandbox
