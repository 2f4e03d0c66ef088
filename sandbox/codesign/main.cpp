// The sandbox's stand-in for the code-signature tool: verifies the seal that the fixture
// generator wrote into a bundle against a team-identifier requirement. Exit 0 when it holds,
// 1 otherwise, with the reason on standard error.
#include <iostream>
#include <optional>
#include <regex>
#include <string>

#include "sandbox/seal/BundleSeal.h"

namespace {

constexpr const char* usage =
    "usage: velmora-sandbox-codesign --verify --strict -R=REQUIREMENT BUNDLE\n";

// The team named by the only requirement form the launcher asks for.
std::optional<std::string> requiredTeam(const std::string& requirement) {
    static const std::regex form(
        R"re(anchor apple generic and certificate leaf\[subject\.OU\] = "([A-Z0-9]{10})")re");
    std::smatch match;
    if (!std::regex_match(requirement, match, form)) return std::nullopt;
    return match[1].str();
}

int verify(const std::string& requirement, const std::string& bundle) {
    const auto team = requiredTeam(requirement);
    if (!team) {
        std::cerr << "velmora-sandbox-codesign: unsupported requirement: " << requirement << "\n";
        return 1;
    }
    const auto seal = velmora::sandbox::BundleSeal::read(bundle);
    if (!seal) {
        std::cerr << bundle << ": code object is not signed at all\n";
        return 1;
    }
    if (velmora::sandbox::bundleContentDigest(bundle) != seal->content) {
        std::cerr << bundle << ": a sealed resource is missing or invalid\n";
        return 1;
    }
    if (seal->team != *team) {
        std::cerr << bundle
                  << ": test-requirement: code failed to satisfy specified code requirement(s)\n";
        return 1;
    }
    std::cerr << bundle << ": valid on disk\n" << bundle << ": explicit requirement satisfied\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string requirementFlag = "-R=";
    if (argc != 5 || std::string(argv[1]) != "--verify" || std::string(argv[2]) != "--strict" ||
        !std::string(argv[3]).starts_with(requirementFlag)) {
        std::cerr << usage;
        return 1;
    }
    try {
        return verify(std::string(argv[3]).substr(requirementFlag.size()), argv[4]);
    } catch (const std::exception& error) {
        std::cerr << argv[4] << ": " << error.what() << "\n";
        return 1;
    }
}
