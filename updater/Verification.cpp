// Proof that the game folder holds exactly the baseline release changed by the accepted update.
#include "updater/Verification.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <numeric>
#include <vector>

#include "files/Links.h"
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

// The files' indices, the largest first, so that no large file is left to one thread at the end;
// one that could not be inspected counts as empty.
std::vector<std::size_t> largestFirst(const std::vector<std::optional<InspectedFile>>& files) {
    const auto size = [&](std::size_t index) {
        return files[index] ? files[index]->status().size : 0;
    };
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
    return order;
}

}  // namespace

void verifyRelease(const std::optional<UpdateListing>& accepted, const Pins& baseline,
                   UpdaterFolders& folders, FileDigests& digests, const TextCallback& log,
                   const CheckObserver& checks) {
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
    // Each is inspected first, for the size of the whole check; a failure to inspect one is its
    // check's failure.
    const std::vector<std::pair<std::string, std::string>> files(expected.begin(), expected.end());
    std::vector<std::optional<InspectedFile>> inspected(files.size());
    std::vector<std::exception_ptr> refused(files.size());
    std::int64_t bytes = 0;
    for (std::size_t index = 0; index < files.size(); ++index) {
        try {
            inspected[index] = InspectedFile::at(folders.gameFile(files[index].first));
            if (!inspected[index]) {
                failFile(FileStep::missingFile,
                         folders.game().root().location() / files[index].first);
            }
            bytes += inspected[index]->status().size;
        } catch (...) {
            refused[index] = std::current_exception();
        }
    }
    if (checks.started) checks.started(bytes);
    std::atomic<std::int64_t> checked{0};
    std::int64_t told = 0;
    runChecks(
        files.size(), checkWorkers(),
        [&](std::size_t index) {
            if (refused[index]) std::rethrow_exception(refused[index]);
            if (inspected[index]->sha256(digests) != files[index].second) {
                throw Invalid("Installed game files do not match the trusted release.");
            }
            checked += inspected[index]->status().size;
        },
        [&](std::size_t index) { tellFailedPath(log, files[index].first); },
        [&] {
            const std::int64_t now = checked.load();
            if (now > told && checks.checked) checks.checked(now - told);
            told = now;
        },
        largestFirst(inspected));
    if (checks.finished) checks.finished();
}

void verifyFolder(const Location& game, const std::optional<UpdateListing>& accepted,
                  const Pins& baseline) {
    UpdaterFolders folders(game);
    FileDigests digests;
    verifyRelease(accepted, baseline, folders, digests, {}, {});
}

}  // namespace velmora
