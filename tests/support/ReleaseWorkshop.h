#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/SignedFixtures.h"

namespace velmora::test {

// Path -> new content, or nothing to leave the file out of the release.
using ReleaseChanges = std::map<std::string, std::optional<std::string>>;

// A signing key, a small baseline release of four pinned game files, and the publishing of changed
// releases of it into one output folder with the real velmora-publish.
class ReleaseWorkshop {
  public:
    ReleaseWorkshop(std::filesystem::path folder, std::string publishCommand);

    const std::string& keyHex() const { return key_.hex; }
    const Pins& pins() const { return pins_; }
    std::filesystem::path keyFile() const { return folder_ / "update-key.pem"; }
    std::filesystem::path pinsFile() const { return folder_ / "pins.json"; }
    // What a static server serves: OUT/updates/production-v1/…
    std::filesystem::path out() const { return folder_ / "out"; }
    std::filesystem::path envelope() const { return out() / "updates/production-v1/mac.json"; }

    // The baseline release with `changes` applied, written into `folder`.
    void writeRelease(const std::filesystem::path& folder,
                      const ReleaseChanges& changes = {}) const;
    // Publishes that release as `version` into out(), over the listing published there before,
    // with `options` added.
    CommandResult publish(std::int64_t version, const ReleaseChanges& changes,
                          std::vector<std::string> options = {});
    // The same without naming that listing, with `options` added.
    CommandResult publishWithoutPrevious(std::int64_t version, const ReleaseChanges& changes,
                                         const std::vector<std::string>& options = {});
    // The same with any arguments after `publish`.
    CommandResult run(std::vector<std::string> arguments) const;
    // velmora-publish verify of out(): the listing's lines, and whether every file is served.
    CommandResult verify() const;

  private:
    std::filesystem::path folder_;
    std::string command_;
    TestKey key_;
    std::map<std::string, std::string> baseline_;
    Pins pins_;
};

}  // namespace velmora::test
