// Proof that the game folder holds exactly the baseline release changed by the accepted update,
// and the full check that lists every path where it does not.
#include "updater/Verification.h"

#include <algorithm>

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

// What the file layer refuses at a path that a fetched file can put right: nothing there, or a
// folder where a file belongs.
bool mendable(const FileError& failure) {
    return failure.cause().step == FileStep::missingFile ||
           failure.cause().step == FileStep::expectedFile;
}

}  // namespace

void ExpectedRelease::requireSameCase(const std::string& path) const {
    const auto known = baselineCase.find(lower(path));
    if (known != baselineCase.end() && known->second != path) {
        throw Invalid("Changing update path case is unsupported.");
    }
}

ExpectedRelease expectedRelease(const std::optional<UpdateListing>& accepted,
                                const Pins& baseline) {
    ExpectedRelease expected;
    for (const auto& [path, digest] : baseline) {
        expected.files.emplace(path, ExpectedRelease::File{.sha256 = digest, .bytes = {}});
        expected.baselineCase.emplace(lower(path), path);
    }
    if (!accepted) return expected;
    for (const auto& row : accepted->files) {
        expected.requireSameCase(row.path);
        expected.files[row.path] = {.sha256 = row.sha256, .bytes = row.bytes};
    }
    for (const auto& path : accepted->remove) {
        expected.files.erase(path);
        expected.removed.push_back(path);
    }
    return expected;
}

void verifyRelease(const std::optional<UpdateListing>& accepted, const Pins& baseline,
                   UpdaterFolders& folders, FileDigests& digests, const TextCallback& log,
                   std::optional<std::string>* differing) {
    if (differing) differing->reset();
    const auto failedAt = [&](const std::string& path, bool differs) {
        tellFailedPath(log, path);
        if (differing && differs) *differing = path;
    };
    // Every listed path is case-tested before any file is read.
    const ExpectedRelease expected = expectedRelease(accepted, baseline);
    for (const auto& path : expected.removed) {
        expected.requireSameCase(path);
        try {
            if (inspectRegular(folders.gameFile(path))) {
                throw Invalid("Removed game file remains present.");
            }
        } catch (const Invalid&) {
            failedAt(path, true);
            throw;
        } catch (const FileError& failure) {
            failedAt(path, mendable(failure));
            throw;
        } catch (const Error&) {
            failedAt(path, false);
            throw;
        }
    }
    // The paths in sorted order, so that when several files fail the first of them is reported.
    const std::vector<std::pair<std::string, ExpectedRelease::File>> files(expected.files.begin(),
                                                                           expected.files.end());
    // Each check writes its own slot.
    std::vector<char> differs(files.size(), 0);
    runChecks(
        files.size(), checkWorkers(),
        [&](std::size_t index) {
            try {
                if (digests.of(folders.gameFile(files[index].first)) !=
                    files[index].second.sha256) {
                    differs[index] = 1;
                    throw Invalid("Installed game files do not match the trusted release.");
                }
            } catch (const FileError& failure) {
                differs[index] = mendable(failure);
                throw;
            }
        },
        [&](std::size_t index) { failedAt(files[index].first, differs[index] != 0); });
}

void verifyFolder(const Location& game, const std::optional<UpdateListing>& accepted,
                  const Pins& baseline) {
    UpdaterFolders folders(game);
    FileDigests digests;
    verifyRelease(accepted, baseline, folders, digests, {});
}

std::vector<Difference> listDifferences(const ExpectedRelease& expected, UpdaterFolders& folders,
                                        FileDigests& digests) {
    std::vector<std::pair<std::string, std::optional<ExpectedRelease::File>>> paths(
        expected.files.begin(), expected.files.end());
    for (const auto& path : expected.removed) {
        expected.requireSameCase(path);
        paths.emplace_back(path, std::nullopt);
    }
    // Each check fills its own slot.
    std::vector<std::optional<Difference>> found(paths.size());
    runChecks(paths.size(), checkWorkers(), [&](std::size_t index) {
        const auto& [path, wanted] = paths[index];
        Difference difference{.path = path, .wanted = wanted, .found = {}, .foundSHA = {}};
        try {
            difference.found = InspectedFile::at(folders.gameFile(path));
        } catch (const FileError& failure) {
            if (failure.cause().step != FileStep::expectedFile) throw;
            difference.folder = true;
        }
        if (difference.found) difference.foundSHA = difference.found->sha256(digests);
        const auto wantedSHA = wanted ? std::optional(wanted->sha256) : std::nullopt;
        if (!difference.folder && difference.foundSHA == wantedSHA) return;
        found[index] = std::move(difference);
    });
    std::vector<Difference> differences;
    for (auto& difference : found) {
        if (difference) differences.push_back(std::move(*difference));
    }
    std::sort(differences.begin(), differences.end(),
              [](const Difference& a, const Difference& b) { return a.path < b.path; });
    return differences;
}

}  // namespace velmora
