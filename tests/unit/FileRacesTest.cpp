// A concurrent writer changes the installation between a primitive's look and its use. Each swap
// is made inside the injected file call at the worst moment; whatever the kernel offers for
// resolving beneath a folder, nothing may block, nothing outside the tree may change, and the
// operation must give its own message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "files/FileCalls.h"
#include "files/Links.h"
#include "install/InstallationChecks.h"
#include "install/InstallationLock.h"
#include "tests/support/TempDir.h"
#include "updater/PathPrimitives.h"
#include "wine/LaunchLog.h"
#include "wine/PrefixFontSetup.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
namespace fs = std::filesystem;

const std::string unexpected = "Unexpected installation path ownership or type.";

struct Tree {
    fs::path root;
    fs::path outside;
};

using Swap = std::function<void(const Tree&)>;

Swap pipeFor(const char* file) {
    return [file](const Tree& tree) {
        fs::remove(tree.root / file);
        ASSERT_EQ(::mkfifo((tree.root / file).c_str(), 0600), 0);
    };
}

Swap otherFileFor(const char* file) {
    return [file](const Tree& tree) {
        writeFile(tree.root / "data/other", "xyz");
        fs::rename(tree.root / "data/other", tree.root / file);
    };
}

const Swap pipeForFile = pipeFor("data/f");
const Swap otherFileForFile = otherFileFor("data/f");

void folderForFile(const Tree& tree) {
    fs::remove(tree.root / "data/f");
    fs::create_directory(tree.root / "data/f");
}

void linkForFolder(const Tree& tree) {
    fs::rename(tree.root / "data", tree.root / "data-moved");
    fs::create_symlink(tree.outside, tree.root / "data");
}

// A link that stays inside the tree is still a link on the way.
void innerLinkForFolder(const Tree& tree) {
    fs::rename(tree.root / "data", tree.root / "data-moved");
    fs::create_directory_symlink("data-moved", tree.root / "data");
}

struct RaceCase {
    const char* name;
    // The swap happens right after the first look at the entry of this name, or the look given.
    const char* lookedAt;
    Swap swap;
    std::function<void(const Tree&)> operation;
    std::string message;
    int swappedAfterLook = 1;
};

// The launcher's own files, looked at and then opened beneath the held folder `data`.
Folder heldData(const Tree& tree) {
    return Folder::open(tree.root / "data");
}

const std::string markerMismatch = "The original Iron Tide installation marker does not match.";

const RaceCase raceCases[] = {
    {"a pipe for a file being read", "f", pipeForFile,
     [](const Tree& t) { Updater::read(t.root / "data/f", 100); }, unexpected},
    {"a pipe for a file being hashed", "f", pipeForFile,
     [](const Tree& t) { Updater::fileSHA(t.root / "data/f"); }, unexpected},
    {"a folder for a file being read", "f", folderForFile,
     [](const Tree& t) { Updater::read(t.root / "data/f", 100); }, unexpected},
    {"another file for a file being read", "f", otherFileForFile,
     [](const Tree& t) { Updater::read(t.root / "data/f", 100); },
     "Update state changed while reading."},
    {"another file for a file being hashed", "f", otherFileForFile,
     [](const Tree& t) { Updater::fileSHA(t.root / "data/f"); },
     "Update state changed while reading."},
    {"a link for a checked folder, then a write in it", "data", linkForFolder,
     [](const Tree& t) {
         Updater::directory(t.root / "data");
         Updater::atomic(toBytes("new"), t.root / "data/f");
     },
     "Cannot stage update output."},
    {"a link for a checked folder, then a read in it", "data", linkForFolder,
     [](const Tree& t) {
         Updater::directory(t.root / "data");
         Updater::read(t.root / "data/f", 100);
     },
     unexpected},
    {"a link within the tree for a checked folder, then a read in it", "data", innerLinkForFolder,
     [](const Tree& t) {
         Updater::directory(t.root / "data");
         Updater::read(t.root / "data/f", 100);
     },
     unexpected},
    {"a link for a checked folder, then a folder made in it", "data", linkForFolder,
     [](const Tree& t) {
         Updater::directory(t.root / "data");
         Updater::directory(t.root / "data/new", true);
     },
     unexpected},
    {"another file for an inspected file being hashed", "f", otherFileForFile,
     [](const Tree& t) { InspectedFile::at(placeOf(t.root / "data/f"))->sha256(); },
     "Update state changed while reading."},
    {"another file for an inspected file being given a second name", "f", otherFileForFile,
     [](const Tree& t) {
         InspectedFile::at(placeOf(t.root / "data/f"))->linkOrCopyTo(placeOf(t.root / "data/g"));
     },
     "Update state changed while reading."},
    {"a link for the folder of a file being removed", "f", linkForFolder,
     [](const Tree& t) { Updater::removeFile(t.root / "data/f"); }, "(no error)"},
    {"a link for the folder of a file being hashed", "f", linkForFolder,
     [](const Tree& t) { Updater::fileSHA(t.root / "data/f"); }, "(no error)"},
    {"a pipe for the installation lock", "setup.lock", pipeFor("data/setup.lock"),
     [](const Tree& t) { InstallationLock lock(heldData(t)); },
     "Cannot open the installation lock."},
    {"another file for the installation lock", "setup.lock", otherFileFor("data/setup.lock"),
     [](const Tree& t) { InstallationLock lock(heldData(t)); },
     "Cannot open the installation lock."},
    {"another file for the launch log", "launch.log", otherFileFor("data/launch.log"),
     [](const Tree& t) { LaunchLog().open(heldData(t), LaunchLog::fileName); },
     "Cannot open the existing launch log."},
    {"another file for the installation marker", "installed-v41.json",
     otherFileFor("data/installed-v41.json"),
     [](const Tree& t) { checkMarker(heldData(t), toBytes("abc")); },
     "Update state changed while reading."},
    {"a pipe for the prefix's registry", "system.reg", pipeFor("data/system.reg"),
     [](const Tree& t) { PrefixFontSetup::persistedMapping(heldData(t)); }, unexpected, 2},
};

// The file calls of the system, with the swap made once, after the first look at `lookedAt`,
// and a kernel with or without the resolving open.
FileCalls swappingCalls(const RaceCase& race, const Tree& tree, bool resolvingOpen) {
    FileCalls calls = FileCalls::system();
    auto looks = std::make_shared<int>(0);
    calls.fstatat = [&race, &tree, looks, real = calls.fstatat](int folder, const char* path,
                                                                struct stat* status, int flags) {
        const int result = real(folder, path, status, flags);
        if (fs::path(path).filename() == race.lookedAt && ++*looks == race.swappedAfterLook) {
            race.swap(tree);
        }
        return result;
    };
    if (!resolvingOpen) {
        calls.openat2 = [](int, const char*, const open_how*) { return errno = ENOSYS, -1; };
    }
    return calls;
}

class FileRacesTest : public ::testing::TestWithParam<bool> {};

TEST_P(FileRacesTest, ASwapBetweenLookAndUseIsRefusedOrHarmless) {
    for (const RaceCase& race : raceCases) {
        SCOPED_TRACE(race.name);
        TempDir dir;
        const Tree tree{dir / "root", dir / "outside"};
        fs::create_directories(tree.root / "data");
        fs::create_directories(tree.outside);
        writeFile(tree.root / "data/f", "abc");
        for (const char* file : {"setup.lock", "launch.log", "installed-v41.json", "system.reg"}) {
            writeFile(tree.root / "data" / file, "abc");
        }
        writeFile(tree.outside / "f", "outside");
        const HeldFolder root(Folder::open(tree.root));

        std::string message;
        {
            const ScopedFileCalls scope(swappingCalls(race, tree, GetParam()));
            message = errorText([&] { race.operation(tree); });
        }
        EXPECT_EQ(message, race.message);
        EXPECT_EQ(readFile(tree.outside / "f"), "outside");
        std::vector<fs::path> outsideEntries;
        for (const auto& entry : fs::directory_iterator(tree.outside)) {
            outsideEntries.push_back(entry.path().filename());
        }
        EXPECT_EQ(outsideEntries, std::vector<fs::path>{"f"});
    }
}

INSTANTIATE_TEST_SUITE_P(Resolution, FileRacesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Openat2" : "ComponentWalk"; });

TEST(HeldFolderTest, OutsideEveryHeldFolderTheFolderOnTheWayIsReachedByItsPath) {
    TempDir dir;
    fs::create_directories(dir / "real");
    writeFile(dir / "real/f", "abc");
    fs::create_symlink(dir / "real", dir / "via");
    EXPECT_EQ(Updater::read(dir / "via/f", 10), toBytes("abc"));
    const HeldFolder root(Folder::open(dir.path()));
    EXPECT_EQ(errorText([&] { Updater::read(dir / "via/f", 10); }), unexpected);
    EXPECT_EQ(errorText([&] { Updater::plain(dir / "real/f/below"); }),
              "Cannot inspect installation file.");
    EXPECT_EQ(Updater::plain(dir / "missing/f"), std::nullopt);
}

TEST(HeldFolderTest, AFolderThatCannotBeHeldIsAnError) {
    TempDir dir;
    fs::create_directories(dir / "real");
    writeFile(dir / "file", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(errorText([&] { Folder::open(dir / "link"); }), unexpected);
    EXPECT_EQ(errorText([&] { Folder::open(dir / "missing"); }),
              "The file \u201cmissing\u201d couldn\u2019t be opened. (No such file or directory)");
    EXPECT_EQ(errorText([&] { Folder::open(dir / "file"); }),
              "The file \u201cfile\u201d couldn\u2019t be opened. (Not a directory)");
    const Folder held = Folder::open(dir.path());
    EXPECT_EQ(errorText([&] { Folder::open(held, "link"); }), unexpected);
    EXPECT_EQ(errorText([&] { Folder::open(held, "../real"); }), unexpected);
    EXPECT_EQ(Folder::open(held, "real").location(), dir / "real");
}

}  // namespace
}  // namespace velmora::test
