#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseWorkshop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace velmora::test {

// Every regular file below `folder` by relative path, with its content.
inline std::map<std::string, std::string> contentOf(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(folder).generic_string()] =
                readFile(entry.path());
        }
    }
    return files;
}

// A game folder holding the workshop's baseline release, an empty state folder, and nginx serving
// what the real velmora-publish writes into the workshop's output, over HTTPS with certificates
// that the suite's tests share.
class PublishedChannelTest : public testing::Test {
  public:
    static inline TempDir* suiteFolder = nullptr;
    static inline TestCertificates* certificates = nullptr;
    static void SetUpTestSuite() {
        suiteFolder = new TempDir;
        certificates = new TestCertificates(suiteFolder->path());
    }
    static void TearDownTestSuite() {
        delete certificates;
        delete suiteFolder;
    }

    void SetUp() override {
        workshop.writeRelease(game());
        std::filesystem::create_directories(state());
        std::filesystem::create_directories(workshop.out());
        nginx = std::make_unique<NginxServer>(workshop.out(), *certificates, dir / "nginx");
    }

    Location game() const { return dir / "game"; }
    Location state() const { return dir / "state"; }

    TempDir dir;
    ReleaseWorkshop workshop{dir / "workshop", VELMORA_PUBLISH};
    std::unique_ptr<NginxServer> nginx;
};

}  // namespace velmora::test
