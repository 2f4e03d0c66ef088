/*
 * Creates a fresh signing key and stores it in the --out folder as two files, the private key as
 * PEM and the public key as hex text, then prints that hex text.
 */
#include <filesystem>
#include <iostream>

#include "tools/Signing.h"
#include "tools/publish/Command.h"

namespace velmora::publish {

int keygen(const Arguments& arguments) {
    const std::filesystem::path folder = arguments.required("--out");
    if (!arguments.positional().empty()) throw UsageError{"keygen takes no file argument"};
    const auto pemPath = folder / "update-key.pem";
    const auto hexPath = folder / "update-key.hex";
    // A private key is never overwritten: releases already signed with it would be orphaned.
    if (std::filesystem::exists(std::filesystem::symlink_status(pemPath))) {
        // symlink_status does not follow links, so a dangling link under this name also counts as
        // existing.
        throw Refused{"velmora-publish: " + pemPath.string() + " already exists"};
    }
    std::filesystem::create_directories(folder);
    const auto key = signing::generateKey();
    const std::string publicHex = signing::publicKeyHex(key);
    replaceOutputFile(pemPath, toBytes(signing::privateKeyPem(key)), 0600);
    replaceOutputFile(hexPath, toBytes(publicHex + "\n"), 0644);
    std::cout << publicHex << "\n";
    return 0;
}

}  // namespace velmora::publish
