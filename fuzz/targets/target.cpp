// Resolving an update path inside a real game folder whose trees hold a file, links that lead
// out of it and a foreign folder: a resolved path never leaves the folder, and creating parents
// never writes outside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "files/FileCalls.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ListingProperties.h"
#include "tools/Signing.h"

namespace fs = std::filesystem;

namespace {

using velmora::ProductionGameUpdater;

// The game and outside folders both lie under base, so removing base clears up the whole fixture.
struct Fixture {
    fs::path base;
    fs::path game;
    fs::path outside;
    std::unique_ptr<ProductionGameUpdater> updater;
};
Fixture* fixture = nullptr;

// The iterator does not follow folder links by default, so a link is counted as one entry and not
// entered. For the outside folder as first built, holding only x, the count is 1.
std::size_t entriesBelow(const fs::path& folder) {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it)
        ++count;
    return count;
}
std::size_t outsideEntries = 0;

void removeFixture() {
    fs::remove_all(fixture->base);
}

// lstat looks at the link itself, so data/escape fails here although it leads to a folder. A
// folder of another owner fails too.
bool realFolder(const fs::path& at) {
    struct stat status {};
    return ::lstat(at.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid();
}

// Only ENOENT counts. Asking for engine.exe/x gives ENOTDIR, because a file stands in the way, and
// that is not absence.
bool absent(const fs::path& at) {
    struct stat status {};
    return ::lstat(at.c_str(), &status) != 0 && errno == ENOENT;
}

// The folders on the way from the game folder to the path's last component.
std::vector<fs::path> parentsOf(std::string_view path) {
    std::vector<fs::path> parents;
    fs::path at = fixture->game;
    // The path "data/sub/file.bin" gives game/data and then game/data/sub, outermost first. A path
    // without a slash gives nothing.
    for (std::size_t start = 0, slash; (slash = path.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
        at /= std::string(path.substr(start, slash - start));
        parents.push_back(at);
    }
    return parents;
}

// Holds target() to the verdict of safe(): a path it resolves must be a safe one, and a refusal
// must carry a message that fits the verdict.
void resolve(std::string_view path, bool createParents) {
    static const std::set<std::string> refusals = {
        "Unexpected installation path ownership or type.", "Expected an installation directory.",
        "Cannot inspect installation file."};
    const bool safe = ProductionGameUpdater::safe(path);
    try {
        const fs::path location = fixture->updater->target(path, createParents);
        FUZZ_REQUIRE(safe);
        FUZZ_REQUIRE(location == fixture->game / std::string(path));
        for (const auto& parent : parentsOf(path)) {
            // A missing parent is accepted only when none were to be made. After a successful call
            // with createParents each one must be a real folder.
            FUZZ_REQUIRE(realFolder(parent) || (!createParents && absent(parent)));
        }
    } catch (const velmora::Error& error) {
        // A safe path may still be refused for what is on disk, but only with one of the three
        // messages above.
        FUZZ_REQUIRE(safe ? refusals.contains(error.text())
                          : error.text() == "Unsafe update path.");
    }
    // Reached after a refusal as well, since a call that fails halfway must not have written
    // outside either.
    FUZZ_REQUIRE(entriesBelow(fixture->outside) == outsideEntries);
}

// Removes again the folders that resolving with createParents made.
void removeCreated(const std::vector<fs::path>& missingBefore) {
    // Deepest first, because fs::remove takes a folder only when it is empty.
    for (auto it = missingBefore.rbegin(); it != missingBefore.rend(); ++it) {
        if (realFolder(*it)) fs::remove(*it);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Durability is not under test here; skipping the flushes keeps executions fast.
    velmora::fileCalls().fsync = [](int) { return 0; };
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/velmora-fuzz-target-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the name of the folder it
    // made.
    if (!::mkdtemp(pattern.data())) std::abort();
    fixture = new Fixture;
    fixture->base = pattern;
    fixture->game = fixture->base / "game";
    fixture->outside = fixture->base / "outside";
    fs::create_directories(fixture->outside / "x");
    fs::create_directories(fixture->game / "data/sub/foreign");
    for (const char* file : {"engine.exe", "data/file.bin"})
        std::ofstream(fixture->game / file) << "x";
    fs::create_directory_symlink(fixture->outside, fixture->game / "data/escape");
    fs::create_directory_symlink(fixture->outside, fixture->game / "map");
    // The link points to data itself, so data/loop/sub and data/sub are the same folder on disk.
    fs::create_directory_symlink(".", fixture->game / "data/loop");
    // Only root can give the folder away. For any other user it stays an ordinary folder of their
    // own.
    if (::geteuid() == 0 &&
        ::chown((fixture->game / "data/sub/foreign").c_str(), 65534, 65534) != 0)
        std::abort();
    outsideEntries = entriesBelow(fixture->outside);
    fixture->updater = std::make_unique<ProductionGameUpdater>(
        velmora::signing::publicKeyHex(velmora::signing::generateKey()), fixture->game,
        velmora::Folder::open(fixture->base), nullptr, nullptr);
    std::atexit(removeFixture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    resolve(path, false);
    // Noted before the creating call, so that only new folders are removed later. An existing
    // empty folder such as data/sub/foreign would otherwise be at risk, and later inputs would
    // meet a different tree.
    std::vector<fs::path> missing;
    if (ProductionGameUpdater::safe(path)) {
        for (const auto& parent : parentsOf(path)) {
            if (absent(parent)) missing.push_back(parent);
        }
    }
    resolve(path, true);
    removeCreated(missing);
    return 0;
}
