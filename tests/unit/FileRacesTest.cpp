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
#include "files/FolderTree.h"
#include "files/Links.h"
#include "files/SafeFiles.h"
#include "install/InstallationChecks.h"
#include "install/InstallationLock.h"
#include "tests/support/TempDir.h"
#include "updater/ProductionGameUpdater.h"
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

// Opening a pipe for reading normally waits for a writer, and none ever comes here. An operation
// that opened it carelessly would hang the test instead of failing it.
Swap pipeFor(const char* file) {
    return [file](const Tree& tree) {
        fs::remove(tree.root / file);
        ASSERT_EQ(::mkfifo((tree.root / file).c_str(), 0600), 0);
    };
}

Swap otherFileFor(const char* file) {
    return [file](const Tree& tree) {
        // As long as the "abc" it replaces, so the size cannot give the swap away; the operation
        // has to notice that it is another file.
        writeFile(tree.root / "data/other", "xyz");
        fs::rename(tree.root / "data/other", tree.root / file);
    };
}

const Swap pipeForFile = pipeFor("data/f");
const Swap otherFileForFile = otherFileFor("data/f");

// A folder can be opened for reading like a file, so a successful open proves nothing about the
// type of the entry.
void folderForFile(const Tree& tree) {
    fs::remove(tree.root / "data/f");
    fs::create_directory(tree.root / "data/f");
}

void linkForFolder(const Tree& tree) {
    fs::rename(tree.root / "data", tree.root / "data-moved");
    // The folder outside has an "f" of its own, so a followed link would find a file to read,
    // overwrite or remove there.
    fs::create_symlink(tree.outside, tree.root / "data");
}

// A link that stays inside the tree is still a link on the way.
void innerLinkForFolder(const Tree& tree) {
    fs::rename(tree.root / "data", tree.root / "data-moved");
    // The target is relative and leads back to the real folder, so the right bytes could be read
    // through it. It is refused for being a link, not for where it leads.
    fs::create_directory_symlink("data-moved", tree.root / "data");
}

struct RaceCase {
    const char* name;
    // The swap happens right after the first look at the entry of this name, or the look given.
    const char* lookedAt;
    Swap swap;
    std::function<void(const Tree&)> operation;
    std::string message;
    // Which look at the name triggers the swap. The registry case sets 2, so its first look passes
    // undisturbed and the pipe appears after the second.
    int swappedAfterLook = 1;
};

// The launcher's own files, looked at and then opened beneath the held folder `data`.
Folder heldData(const Tree& tree) {
    // Called within the operation but before the file is looked at, so the folder is already held
    // when the swap comes.
    return Folder::open(tree.root / "data");
}

// An entry of the tree as the updater names it: beneath the root, which it holds.
Place beneath(const Tree& tree, const char* relative) {
    // Opens the root anew and resolves the rest from there, so two calls in one operation can meet
    // different entries under the same name.
    return Place(Folder::open(tree.root), relative);
}

const std::string markerMismatch = "The original Iron Tide installation marker does not match.";

// The cases end in one of two ways. A swap that changes what would be used gives the operation's
// own message; one that only moves a folder already held gives "(no error)", because the work goes
// on in the real folder and not through the link.
const RaceCase raceCases[] = {
    {"a pipe for a file being read", "f", pipeForFile,
     [](const Tree& t) { readWhole(beneath(t, "data/f"), 100); }, unexpected},
    {"a pipe for a file being hashed", "f", pipeForFile,
     [](const Tree& t) { hashFile(beneath(t, "data/f")); }, unexpected},
    {"a folder for a file being read", "f", folderForFile,
     [](const Tree& t) { readWhole(beneath(t, "data/f"), 100); }, unexpected},
    {"another file for a file being read", "f", otherFileForFile,
     [](const Tree& t) { readWhole(beneath(t, "data/f"), 100); },
     "Update state changed while reading."},
    {"another file for a file being hashed", "f", otherFileForFile,
     [](const Tree& t) { hashFile(beneath(t, "data/f")); }, "Update state changed while reading."},
    {"a link for a checked folder, then a write in it", "data", linkForFolder,
     [](const Tree& t) {
         // The answer is not used: this is the look that triggers the swap, so the write below
         // starts from the root again and meets the link.
         isFolder(beneath(t, "data"));
         writeAtomically(beneath(t, "data/f"), toBytes("new"), 0600);
     },
     "Cannot stage update output."},
    {"a link for a checked folder, then a read in it", "data", linkForFolder,
     [](const Tree& t) {
         isFolder(beneath(t, "data"));
         readWhole(beneath(t, "data/f"), 100);
     },
     unexpected},
    {"a link within the tree for a checked folder, then a read in it", "data", innerLinkForFolder,
     [](const Tree& t) {
         isFolder(beneath(t, "data"));
         readWhole(beneath(t, "data/f"), 100);
     },
     unexpected},
    {"a link for a checked folder, then a folder made in it", "data", linkForFolder,
     [](const Tree& t) {
         // Had the link been followed afterwards, "new" would appear in the outside folder, where
         // the test lists the entries.
         isFolder(beneath(t, "data"));
         ensureFolder(beneath(t, "data/new"));
     },
     unexpected},
    {"another file for an inspected file being hashed", "f", otherFileForFile,
     [](const Tree& t) { InspectedFile::at(beneath(t, "data/f"))->sha256(); },
     "Update state changed while reading."},
    {"another file for an inspected file being given a second name", "f", otherFileForFile,
     [](const Tree& t) {
         // The swap follows the first look at "f", so a second name given now would belong to a
         // file that was never inspected.
         InspectedFile::at(beneath(t, "data/f"))->linkOrCopyTo(beneath(t, "data/g"));
     },
     "Update state changed while reading."},
    {"a link for the folder of a file being removed", "f", linkForFolder,
     [](const Tree& t) { unlinkFile(beneath(t, "data/f")); }, "(no error)"},
    {"a link for the folder of a file being hashed", "f", linkForFolder,
     [](const Tree& t) { hashFile(beneath(t, "data/f")); }, "(no error)"},
    {"a link for a folder that a tree holds already, then a read in it", "f", linkForFolder,
     [](const Tree& t) {
         FolderTree tree(Folder::open(t.root));
         // The swap comes during this read. The next one passes too, because the tree keeps the
         // folder it reached the first time.
         readWhole(tree.place("data/f"), 100);
         readWhole(tree.place("data/f"), 100);
     },
     "(no error)"},
    {"a link for a folder that a tree reaches first after it, then a read in it", "data",
     linkForFolder,
     [](const Tree& t) {
         FolderTree tree(Folder::open(t.root));
         // Looks without going through `tree`, which therefore has not reached "data" yet and
         // finds the link when it first does.
         isFolder(beneath(t, "data"));
         readWhole(tree.place("data/f"), 100);
     },
     unexpected},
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
    // Shared, because the function that holds it may be copied and the copies must go on with the
    // same count.
    auto looks = std::make_shared<int>(0);
    calls.fstatat = [&race, &tree, looks, real = calls.fstatat](int folder, const char* path,
                                                                struct stat* status, int flags) {
        // The real look comes first, so the caller is told of the old entry while the new one is
        // already in place.
        const int result = real(folder, path, status, flags);
        // The path may have folders in it, so its last part is compared: "data/f" and "f" both
        // count as "f". Testing for equality makes the swap happen once; later looks leave the
        // tree alone.
        if (fs::path(path).filename() == race.lookedAt && ++*looks == race.swappedAfterLook) {
            race.swap(tree);
        }
        return result;
    };
    if (!resolvingOpen) {
        // The answer of a kernel that does not know the call, which makes the code under test
        // resolve paths without it.
        calls.openat2 = [](int, const char*, const open_how*) { return errno = ENOSYS, -1; };
    }
    return calls;
}

class FileRacesTest : public ::testing::TestWithParam<bool> {};

TEST_P(FileRacesTest, ASwapBetweenLookAndUseIsRefusedOrHarmless) {
    for (const RaceCase& race : raceCases) {
        SCOPED_TRACE(race.name);
        // A new tree for each case, since a swap leaves the last one changed.
        TempDir dir;
        const Tree tree{dir / "root", dir / "outside"};
        fs::create_directories(tree.root / "data");
        fs::create_directories(tree.outside);
        writeFile(tree.root / "data/f", "abc");
        for (const char* file : {"setup.lock", "launch.log", "installed-v41.json", "system.reg"}) {
            writeFile(tree.root / "data" / file, "abc");
        }
        writeFile(tree.outside / "f", "outside");

        std::string message;
        {
            // The swapping calls are confined to this block, so the set-up above and the checks
            // below are not counted as looks.
            const ScopedFileCalls scope(swappingCalls(race, tree, GetParam()));
            message = errorText([&] { race.operation(tree); });
        }
        EXPECT_EQ(message, race.message);
        EXPECT_EQ(readFile(tree.outside / "f"), "outside");
        std::vector<fs::path> outsideEntries;
        for (const auto& entry : fs::directory_iterator(tree.outside)) {
            outsideEntries.push_back(entry.path().filename());
        }
        // Catches what the content check cannot: an entry such as "new" or "g" made outside
        // through a followed link.
        EXPECT_EQ(outsideEntries, std::vector<fs::path>{"f"});
    }
}

INSTANTIATE_TEST_SUITE_P(Resolution, FileRacesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Openat2" : "ComponentWalk"; });

// The primitives that take a path are for callers that have nothing else: the folder on the way is
// reached by its path, the entry itself is never followed.
TEST(PathPrimitivesTest, TheFolderOnTheWayIsReachedByItsPathTheEntryIsNeverFollowed) {
    TempDir dir;
    fs::create_directories(dir / "real");
    writeFile(dir / "real/f", "abc");
    fs::create_symlink(dir / "real", dir / "via");
    fs::create_symlink(dir / "real/f", dir / "real/link");
    EXPECT_EQ(Updater::read(dir / "via/f", 10), toBytes("abc"));
    EXPECT_EQ(errorText([&] { Updater::read(dir / "real/link", 10); }), unexpected);
    // A file in the place of a folder is an error, while a missing folder, as in the last check,
    // just means that there is no entry.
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
    // A name that climbs out of the held folder is refused like a link, even though a real folder
    // called "real" exists inside.
    EXPECT_EQ(errorText([&] { Folder::open(held, "../real"); }), unexpected);
    EXPECT_EQ(Folder::open(held, "real").location(), dir / "real");
}

}  // namespace
}  // namespace velmora::test
