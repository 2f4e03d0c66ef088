/*
 * Prepares what publishing needs, a baseline of four files with their hashes and a signing key,
 * and runs the publish and verify commands on it. Each publish builds a fresh release folder from
 * the baseline and the given changes, then passes the paths to the command and returns its result.
 */
#include "tests/support/ReleaseWorkshop.h"

#include "tests/support/TempDir.h"

namespace velmora::test {

ReleaseWorkshop::ReleaseWorkshop(std::filesystem::path folder, std::string publishCommand)
    : folder_(std::move(folder)),
      command_(std::move(publishCommand)),
      baseline_{{"engine.exe", "engine v41"},
                {"data/Config/config.pk", "config v41"},
                {"data/HyperText/Wea209.bmp", "bitmap 209"},
                {"map/m01.dat", "map one"}} {
    nlohmann::json pins = nlohmann::json::object();
    for (const auto& [path, content] : baseline_) {
        pins_[path] = ProductionGameUpdater::sha(toBytes(content));
        pins[path] = pins_[path];
    }
    writeFile(pinsFile(), pins.dump());
    // Readable for the owner alone, as a private key should be.
    writeFile(keyFile(), signing::privateKeyPem(key_.key), 0600);
}

void ReleaseWorkshop::writeRelease(const std::filesystem::path& folder,
                                   const ReleaseChanges& changes) const {
    std::filesystem::create_directories(folder);
    // Starts from the baseline each time, so changes given for one version do not carry over to
    // the next and have to be repeated.
    auto content = baseline_;
    for (const auto& [path, changed] : changes) {
        // A value replaces or adds a file, an empty one removes it; removing an unknown path does
        // nothing.
        if (changed) {
            content[path] = *changed;
        } else {
            content.erase(path);
        }
    }
    for (const auto& [path, text] : content) writeFile(folder / path, text);
}

CommandResult ReleaseWorkshop::publish(std::int64_t version, const ReleaseChanges& changes,
                                       std::vector<std::string> options) {
    // The first publish finds no envelope and passes no "--previous"; later ones name the envelope
    // that is there. `options` is a copy, so the caller's list stays as it was.
    if (std::filesystem::exists(envelope()))
        options.insert(options.end(), {"--previous", envelope()});
    return publishWithoutPrevious(version, changes, options);
}

CommandResult ReleaseWorkshop::publishWithoutPrevious(std::int64_t version,
                                                      const ReleaseChanges& changes,
                                                      const std::vector<std::string>& options) {
    const auto release = folder_ / ("release-" + std::to_string(version));
    // Publishing the same version twice would otherwise leave files of the first attempt in the
    // release.
    std::filesystem::remove_all(release);
    writeRelease(release, changes);
    std::vector<std::string> arguments = {
        "--key",     keyFile(), "--version",  std::to_string(version),
        "--release", release,   "--baseline", pinsFile(),
        "--out",     out()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return run(arguments);
}

CommandResult ReleaseWorkshop::run(std::vector<std::string> arguments) const {
    // Put in front, so callers of run pass only what follows "publish".
    arguments.insert(arguments.begin(), {command_, "publish"});
    return runCommand(arguments);
}

CommandResult ReleaseWorkshop::verify() const {
    // Takes the key as hex text, whereas publish gets the path of the key file.
    return runCommand({command_, "verify", "--key", key_.hex, out()});
}

}  // namespace velmora::test
