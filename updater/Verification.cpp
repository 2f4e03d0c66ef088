// Proof that the game folder holds exactly the baseline release changed by the accepted update.
#include <functional>
#include <map>
#include <vector>

#include "updater/ParallelChecks.h"
#include "updater/ProductionGameUpdater.h"
#include "updater/Text.h"

namespace velmora {

namespace {

using Invalid = ProductionGameUpdater::Invalid;

// Runs the check of one game path; a failure of ours names the path for the launch log.
template <typename Check>
void checkPath(const std::string& path, Check&& check) {
    try {
        check();
    } catch (Invalid& failure) {
        failure.path = path;
        throw;
    }
}

// Compares the digest of every expected file, as `digestOf` takes it, with its expected one, on a
// small pool of threads. The paths are in sorted order, so when several files fail the first of
// them is reported.
void requireDigests(const Pins& expected,
                    const std::function<std::string(const std::string& path)>& digestOf) {
    const std::vector<std::pair<std::string, std::string>> files(expected.begin(), expected.end());
    runChecks(files.size(), checkWorkers(), [&](std::size_t index) {
        // Named, not bound: clang 14 cannot capture structured bindings in the lambda below.
        const std::string& path = files[index].first;
        const std::string& digest = files[index].second;
        checkPath(path, [&] {
            if (digestOf(path) != digest) {
                throw Invalid("Installed game files do not match the trusted release.");
            }
        });
    });
}

}  // namespace

void ProductionGameUpdater::verify(const std::optional<Listing>& accepted,
                                   const Pins& baseline) const {
    Pins expected = baseline;
    std::map<std::string, std::string> baselineCase;
    for (const auto& [path, digest] : baseline) baselineCase.emplace(lower(path), path);
    auto requireSameCase = [&](const std::string& path) {
        auto known = baselineCase.find(lower(path));
        if (known != baselineCase.end() && known->second != path) {
            throw Invalid("Changing update path case is unsupported.");
        }
    };

    if (accepted) {
        for (const auto& row : accepted->files) {
            requireSameCase(row.path);
            expected[row.path] = row.sha256;
        }
        for (const auto& path : accepted->remove) {
            requireSameCase(path);
            expected.erase(path);
            checkPath(path, [&] {
                if (regular(target(path))) throw Invalid("Removed game file remains present.");
            });
        }
    }
    // Each file in full, unless this updater read it before and it is unchanged since.
    requireDigests(expected, [&](const std::string& path) { return knownSHA(target(path)); });
}

}  // namespace velmora
