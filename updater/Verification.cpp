// Proof that the game folder holds exactly the baseline release changed by the accepted update.
#include "updater/Verification.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "files/SafeFiles.h"
#include "platform/LogText.h"
#include "updater/AsciiCase.h"
#include "updater/Invalid.h"
#include "updater/ParallelChecks.h"

namespace velmora {

namespace {

void tellFailedPath(const TextCallback& log, const std::string& path) {
    if (log) log("production_update_verification_failed path=" + logQuoted(path));
}

// The files' indices, the largest file first, so that no large file is left to one thread at the
// end. A file that cannot be looked at counts as empty here: its check meets the same error.
std::vector<std::size_t> largestFirst(const std::vector<std::pair<std::string, std::string>>& files,
                                      UpdaterFolders& folders) {
    std::vector<std::int64_t> sizes(files.size(), 0);
    for (std::size_t index = 0; index < files.size(); ++index) {
        try {
            if (const auto status = inspectRegular(folders.gameFile(files[index].first))) {
                sizes[index] = status->st_size;
            }
        } catch (const Error&) {
        }
    }
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

}  // namespace

void verifyRelease(const std::optional<UpdateListing>& accepted, const Pins& baseline,
                   UpdaterFolders& folders, FileDigests& digests, const TextCallback& log) {
    Pins expected = baseline;
    std::map<std::string, std::string> baselineCase;
    for (const auto& [path, digest] : baseline) baselineCase.emplace(lower(path), path);
    const auto requireSameCase = [&](const std::string& path) {
        const auto known = baselineCase.find(lower(path));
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
            try {
                if (inspectRegular(folders.gameFile(path))) {
                    throw Invalid("Removed game file remains present.");
                }
            } catch (const Error&) {
                tellFailedPath(log, path);
                throw;
            }
        }
    }
    // The paths in sorted order, so that when several files fail the first of them is reported.
    const std::vector<std::pair<std::string, std::string>> files(expected.begin(), expected.end());
    runChecks(
        files.size(), checkWorkers(),
        [&](std::size_t index) {
            if (digests.of(folders.gameFile(files[index].first)) != files[index].second) {
                throw Invalid("Installed game files do not match the trusted release.");
            }
        },
        [&](std::size_t index) { tellFailedPath(log, files[index].first); },
        largestFirst(files, folders));
}

void verifyFolder(const Location& game, const std::optional<UpdateListing>& accepted,
                  const Pins& baseline) {
    UpdaterFolders folders(game);
    FileDigests digests;
    verifyRelease(accepted, baseline, folders, digests, {});
}

}  // namespace velmora
