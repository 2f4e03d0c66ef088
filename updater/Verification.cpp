// Proof that the game folder holds exactly the baseline release changed by the accepted update,
// and the full check that lists every path where it does not.
#include "updater/Verification.h"

#include <algorithm>
#include <atomic>
#include <exception>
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

// What the file layer refuses at a path that a fetched file can put right: nothing there, or a
// folder where a file belongs.
bool mendable(const FileError& failure) {
    return failure.cause().step == FileStep::missingFile ||
           failure.cause().step == FileStep::expectedFile;
}

// Hashes the inspected files whose slots hold one, through `digests`, on the check workers, and
// hands each digest to `check` (an empty one for an empty slot), telling `checks` of their size
// first and of what was read of them as it goes; each check may fail by throwing.
void hashAll(const std::vector<std::optional<InspectedFile>>& files, FileDigests& digests,
             const CheckObserver& checks,
             const std::function<void(std::size_t index, const std::string& sha256)>& check,
             const std::function<void(std::size_t index)>& failedAt = {}) {
    std::int64_t bytes = 0;
    for (const auto& file : files) {
        if (file) bytes += file->status().size;
    }
    if (checks.started) checks.started(bytes);
    std::atomic<std::int64_t> checked{0};
    std::int64_t told = 0;
    runChecks(
        files.size(), checkWorkers(),
        [&](std::size_t index) {
            if (!files[index]) return check(index, {});
            check(index, files[index]->sha256(digests));
            checked += files[index]->status().size;
        },
        failedAt,
        [&] {
            const std::int64_t now = checked.load();
            if (now > told && checks.checked) checks.checked(now - told);
            told = now;
        },
        largestFirst(files));
    if (checks.finished) checks.finished();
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
                   const CheckObserver& checks, std::optional<std::string>* differing) {
    if (differing) differing->reset();
    const auto failedAt = [&](const std::string& path, bool differs) {
        tellFailedPath(log, path);
        if (differing && differs) *differing = path;
    };
    // Every listed file is case-tested before any file is read, each removal just before it is
    // looked at.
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
    // Each is inspected first, for the size of the whole check; a failure to inspect one is its
    // check's failure.
    const std::vector<std::pair<std::string, ExpectedRelease::File>> files(expected.files.begin(),
                                                                           expected.files.end());
    std::vector<std::optional<InspectedFile>> inspected(files.size());
    std::vector<std::exception_ptr> refused(files.size());
    // Each check writes its own slot.
    std::vector<char> differs(files.size(), 0);
    for (std::size_t index = 0; index < files.size(); ++index) {
        try {
            inspected[index] = InspectedFile::at(folders.gameFile(files[index].first));
            if (!inspected[index]) {
                failFile(FileStep::missingFile,
                         folders.game().root().location() / files[index].first);
            }
        } catch (const FileError& failure) {
            differs[index] = mendable(failure);
            refused[index] = std::current_exception();
        } catch (...) {
            refused[index] = std::current_exception();
        }
    }
    hashAll(
        inspected, digests, checks,
        [&](std::size_t index, const std::string& sha256) {
            if (refused[index]) std::rethrow_exception(refused[index]);
            if (sha256 != files[index].second.sha256) {
                differs[index] = 1;
                throw Invalid("Installed game files do not match the trusted release.");
            }
        },
        [&](std::size_t index) { failedAt(files[index].first, differs[index] != 0); });
}

void verifyFolder(const Location& game, const std::optional<UpdateListing>& accepted,
                  const Pins& baseline) {
    UpdaterFolders folders(game);
    FileDigests digests;
    verifyRelease(accepted, baseline, folders, digests, {}, {});
}

std::vector<Difference> listDifferences(const ExpectedRelease& expected, UpdaterFolders& folders,
                                        FileDigests& digests, const CheckObserver& checks) {
    std::vector<Difference> candidates;
    for (const auto& [path, file] : expected.files) {
        candidates.push_back({.path = path, .wanted = file, .found = {}, .foundSHA = {}});
    }
    for (const auto& path : expected.removed) {
        expected.requireSameCase(path);
        candidates.push_back({.path = path, .wanted = {}, .found = {}, .foundSHA = {}});
    }
    std::vector<std::optional<InspectedFile>> found(candidates.size());
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        try {
            found[index] = InspectedFile::at(folders.gameFile(candidates[index].path));
        } catch (const FileError& failure) {
            if (failure.cause().step != FileStep::expectedFile) throw;
            candidates[index].folder = true;
        }
    }
    std::vector<std::optional<std::string>> digestsFound(candidates.size());
    hashAll(found, digests, checks, [&](std::size_t index, const std::string& sha256) {
        if (found[index]) digestsFound[index] = sha256;
    });
    std::vector<Difference> differences;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        Difference& difference = candidates[index];
        difference.found = std::move(found[index]);
        difference.foundSHA = std::move(digestsFound[index]);
        const auto wantedSHA =
            difference.wanted ? std::optional(difference.wanted->sha256) : std::nullopt;
        if (!difference.folder && difference.foundSHA == wantedSHA) continue;
        differences.push_back(std::move(difference));
    }
    std::sort(differences.begin(), differences.end(),
              [](const Difference& a, const Difference& b) { return a.path < b.path; });
    return differences;
}

}  // namespace velmora
