#include <filesystem>
#include <iostream>

#include "tools/Signing.h"
#include "tools/publish/Command.h"
#include "tools/publish/OutputFile.h"

namespace velmora::publish {

namespace fs = std::filesystem;

int keygen(const Arguments& arguments) {
    const fs::path folder = arguments.required("--out");
    if (!arguments.positional().empty()) throw UsageError{"keygen takes no file argument"};
    const auto pemPath = folder / "update-key.pem";
    const auto hexPath = folder / "update-key.hex";
    // No key file is ever replaced: releases already signed with that key would be orphaned, and
    // a public key that no longer matches its private key would be worse.
    for (const auto& path : {pemPath, hexPath}) {
        if (fs::exists(fs::symlink_status(path))) {
            refuse(wholePath(path) + " already exists; it is never replaced");
        }
    }
    fs::create_directories(folder);
    const auto key = signing::generateKey();
    const std::string publicHex = signing::publicKeyHex(key);
    OutputFile pem(pemPath, 0600, OutputFile::Existing::refuse);
    pem.write(toBytes(signing::privateKeyPem(key)));
    pem.commit();
    try {
        OutputFile hex(hexPath, 0644, OutputFile::Existing::refuse);
        hex.write(toBytes(publicHex + "\n"));
        hex.commit();
    } catch (const Refused&) {
        // The fresh key is nobody's yet: it goes with the run that made it.
        fs::remove(pemPath);
        throw;
    }
    std::cout << publicHex << "\n";
    return 0;
}

}  // namespace velmora::publish
