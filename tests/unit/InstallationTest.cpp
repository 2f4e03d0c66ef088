#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include "tests/support/FullDisk.h"
#include "tests/support/SettledFiles.h"
#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

using Intent = ProductionGameUpdater::Intent;

const std::string downloading = "Downloading Velmora updates\u2026";
const std::string applying = "Applying verified Velmora updates\u2026";

std::string shaOf(const std::string& text) {
    return ProductionGameUpdater::sha(toBytes(text));
}

class Installation : public testing::Test {
  protected:
    // New files get their mode through the umask of the process, so a fixed 022 keeps the
    // permission checks independent of the shell that started the tests. It is process-wide, hence
    // the restore afterwards.
    void SetUp() override { previousMask_ = ::umask(022); }
    void TearDown() override { ::umask(previousMask_); }

    // The intent as it lies on disk once committed, and the journal's entries at that moment.
    void recordJournalAtCommit() {
        // Has to be set up before the installation, as success removes the transaction folder and
        // with it the files read here.
        journalRecorder_ = std::make_unique<ScopedObserver>(atFirst("intent-after", [this] {
            committed = ProductionGameUpdater::decode(
                readBytes(fixture.updater().transaction() / "intent.json"));
            for (const auto& entry :
                 std::filesystem::directory_iterator(fixture.updater().transaction())) {
                journalEntries.insert(entry.path().filename().string());
            }
        }));
    }
    static Bytes readBytes(const Location& path) { return toBytes(readFile(path)); }

    UpdateFixture fixture;
    std::optional<Intent> committed;
    std::set<std::string> journalEntries;

  private:
    mode_t previousMask_ = 0;
    // Its callback uses the members above through this; declared last, it is destroyed before
    // them.
    std::unique_ptr<ScopedObserver> journalRecorder_;
};

TEST_F(Installation, AppliesEveryKindOfChangeAndRecordsTheListingAsAccepted) {
    const GameFile engine{"engine.exe", "engine of update 2"};
    const GameFile config{"data/Config/config.pk", "configuration of update 2"};
    const GameFile world{"map/world.dat", "world of update 2"};
    const GameFile added{"data/New/added.bin", "added by update 2"};
    const auto listing =
        fixture.publish(2, {engine, config, world, added}, {"data/HyperText/Wea209.bmp"});

    fixture.install(listing, std::nullopt);

    EXPECT_EQ(fixture.snapshot(), (FolderState{
                                      {"engine.exe", {engine.content, 0755}},
                                      {"data/Config/config.pk", {config.content, 0644}},
                                      {"data/Sound/theme.ogg", {"original theme", 0644}},
                                      {"map/world.dat", {world.content, 0640}},
                                      {"data/New/added.bin", {added.content, 0644}},
                                  }));
    EXPECT_EQ(permissionsOf(fixture.game() / "data/New"), 0700u);
    EXPECT_EQ(readBytes(fixture.updater().current()), listing.envelope);
    EXPECT_EQ(permissionsOf(fixture.updater().current()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(fixture.updater().transaction()));
    EXPECT_EQ(fixture.statuses, (std::vector<std::string>{downloading, downloading, downloading,
                                                          downloading, applying}));
    // Each once, several at a time, in any order.
    EXPECT_EQ(std::multiset(fixture.fetched.begin(), fixture.fetched.end()),
              (std::multiset<std::string>{
                  "files/" + shaOf(engine.content), "files/" + shaOf(config.content),
                  "files/" + shaOf(world.content), "files/" + shaOf(added.content)}));
}

TEST_F(Installation, JournalsAndAcceptsAListingThatChangesNothing) {
    // The one listed file already has its content and the path to remove does not exist, so the
    // plan is empty. The journal is still written, without new or old copies, since the listing
    // itself becomes the accepted one.
    const auto listing =
        fixture.publish(2, {{"data/Sound/theme.ogg", "original theme"}}, {"data/Gone/old.bin"});
    const auto before = fixture.snapshot();
    recordJournalAtCommit();

    fixture.install(listing, std::nullopt);

    ASSERT_TRUE(committed);
    EXPECT_TRUE(committed->changes.empty());
    EXPECT_EQ(journalEntries, (std::set<std::string>{"incoming.json", "intent.json"}));
    EXPECT_TRUE(fixture.fetched.empty());
    EXPECT_EQ(fixture.statuses, std::vector<std::string>{applying});
    EXPECT_EQ(readBytes(fixture.updater().current()), listing.envelope);
    EXPECT_FALSE(std::filesystem::exists(fixture.updater().transaction()));
    EXPECT_EQ(fixture.snapshot(), before);
}

TEST_F(Installation, NumbersStagedCopiesByChangeAndSkipsUnchangedFiles) {
    const GameFile config{"data/Config/config.pk", "configuration of update 3"};
    const GameFile world{"map/world.dat", "world of update 3"};
    // Published but not installed here: it gives the intent its prior envelope hash.
    const auto prior = fixture.publish(2, {{"data/Sound/theme.ogg", "original theme"}});
    const auto listing =
        fixture.publish(3, {config, {"data/Sound/theme.ogg", "original theme"}, world},
                        {"data/HyperText/Wea209.bmp"});
    recordJournalAtCommit();

    fixture.install(listing, prior);

    ASSERT_TRUE(committed);
    EXPECT_EQ(
        *committed,
        (Intent{
            .priorEnvelopeSHA = ProductionGameUpdater::sha(prior.envelope),
            .incomingEnvelopeSHA = ProductionGameUpdater::sha(listing.envelope),
            .changes = {{config.path, fixture.pins().at(config.path), shaOf(config.content), 0644},
                        {world.path, fixture.pins().at(world.path), shaOf(world.content), 0640},
                        {"data/HyperText/Wea209.bmp",
                         fixture.pins().at("data/HyperText/Wea209.bmp"), std::nullopt, 0644}}}));
    // Numbers count changes and not listing rows: the unchanged theme takes none, so the map file
    // is 1. The removal is 2 and has a backup but no new copy.
    EXPECT_EQ(journalEntries, (std::set<std::string>{"incoming.json", "intent.json", "new-0",
                                                     "old-0", "new-1", "old-1", "old-2"}));
}

// Changes the first byte of a file in place, keeping its inode and size, and moves its modification
// time on by `later` seconds: by one, as a writer coming later would, or by none, as a writer
// covering its tracks would.
void rewriteInPlace(const Location& file, time_t later) {
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0) << file;
    // A kernel may stamp changes with a clock that moves in ticks. This writer comes after the tick
    // of the last change, as every writer does that is not within the same few milliseconds.
    auto nanoseconds = [](const timespec& t) {
        return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    };
    // The change time must move past the one already recorded, or an edit within the same clock
    // tick could look like no change. If the clock cannot be read the loop ends.
    for (timespec now{}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                         nanoseconds(now) <= nanoseconds(before.st_ctim);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        const char first = static_cast<char>(stream.get());
        // Switching a file stream from reading to writing needs a seek in between, and this one
        // also returns to the first byte.
        stream.seekp(0);
        // Flipping the lowest bit always gives a different byte, for example 0x61 becomes 0x60,
        // and the size stays the same.
        stream.put(static_cast<char>(first ^ 1));
    }
    // Set after the stream has closed, since writing moves the modification time. The change time
    // cannot be set this way and moves on regardless, so with later at 0 it still betrays the
    // edit, as does the content.
    timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_sec += later;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// One way to make an installation fail. A case fills one of the two hooks and leaves the other
// null. The name also becomes part of the test's name, where GoogleTest accepts letters, digits
// and underscores.
struct InstallFailure {
    std::string name;
    std::function<void(UpdateFixture&)> arrange;   // before the installation starts
    std::function<void(UpdateFixture&)> onCommit;  // once intent.json is durable
    std::string expected;
};

// Test listings show a row by its name.
void PrintTo(const InstallFailure& row, std::ostream* out) {
    *out << row.name;
}

class InstallFailures : public testing::TestWithParam<InstallFailure> {
  protected:
    UpdateFixture fixture_;
};

const GameFile newConfig{"data/Config/config.pk", "configuration of update 2"};
const GameFile added{"data/New/added.bin", "added by update 2"};

// The listing every failure case installs: a replacement, a new file and a removal.
UpdateFixture::Listing failingListing(UpdateFixture& fixture) {
    // The cases rely on the resulting numbers: change 0 is the configuration, 1 the added file and
    // 2 the removal, so new-1 is the staged copy of added.bin.
    return fixture.publish(2, {newConfig, added}, {"data/HyperText/Wea209.bmp"});
}

// Whatever failed, the game folder ends as it was and recovery leaves no journal.
TEST_P(InstallFailures, FailWithTheirMessageAndLeaveARecoverableState) {
    const auto& c = GetParam();
    const auto listing = failingListing(fixture_);
    // Arranging comes after publishing, so it can spoil what the server holds, and before the
    // snapshot, so a game file it resizes counts as the state to return to.
    if (c.arrange) c.arrange(fixture_);
    const auto before = fixture_.snapshot();
    {
        ScopedObserver atCommit(atFirst("intent-after", [&] {
            if (c.onCommit) c.onCommit(fixture_);
        }));
        EXPECT_EQ(errorText([&] { fixture_.install(listing, std::nullopt); }), c.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(fixture_.updater().current()));
    // The same call has to work whether the failure came before the commit, with no intent to
    // undo, or after it.
    EXPECT_EQ(errorText([&] { fixture_.updater().recover(std::nullopt, fixture_.pins()); }),
              "(no error)");
    EXPECT_EQ(fixture_.snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists(fixture_.updater().transaction()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFailures,
    testing::Values(
        InstallFailure{
            "DownloadOneByteShort",
            [](UpdateFixture& f) { f.served["files/" + shaOf(added.content)].pop_back(); }, nullptr,
            "Downloaded update file did not match its signature."},
        InstallFailure{"DownloadWithOtherContentOfTheRightSize",
                       [](UpdateFixture& f) {
                           // Both texts are 25 bytes long, so the length agrees and the hash has
                           // to tell them apart.
                           f.served["files/" + shaOf(newConfig.content)] =
                               toBytes("configuration of update 3");
                       },
                       nullptr, "Downloaded update file did not match its signature."},
        InstallFailure{"DownloadRefusedByTheServer",
                       [](UpdateFixture& f) { f.served.erase("files/" + shaOf(added.content)); },
                       nullptr, "Unexpected update server response."},
        InstallFailure{"Cancelled", [](UpdateFixture& f) { f.cancelled = true; }, nullptr,
                       "Update cancelled."},
        InstallFailure{"GameFileOver64MiB",
                       [](UpdateFixture& f) {
                           // One byte past the limit; a file of exactly the limit is accepted, as
                           // a separate test further down shows.
                           std::filesystem::resize_file(f.game() / newConfig.path,
                                                        ProductionGameUpdater::fileLimit + 1);
                       },
                       nullptr, "Update state exceeds its size limit."},
        InstallFailure{"StagedCopyAltered", nullptr,
                       [](UpdateFixture& f) {
                           writeFile(f.updater().area("new-", 1), "altered by another program");
                       },
                       "Staged update changed."},
        InstallFailure{"StagedCopyRewrittenInPlaceAtItsSize", nullptr,
                       [](UpdateFixture& f) { rewriteInPlace(f.updater().area("new-", 1), 1); },
                       "Staged update changed."},
        InstallFailure{"StagedCopyRewrittenInPlaceWithItsModificationTimeKept", nullptr,
                       [](UpdateFixture& f) { rewriteInPlace(f.updater().area("new-", 1), 0); },
                       "Staged update changed."},
        InstallFailure{
            "StagedCopyMissing", nullptr,
            [](UpdateFixture& f) { std::filesystem::remove(f.updater().area("new-", 0)); },
            "Staged update changed."}),
    [](const auto& info) { return info.param.name; });

// How long the game files have lain when the installation reads them: just written, or long enough
// that what it reads of them is kept until they change.
enum class Age { fresh, settled };

void PrintTo(Age age, std::ostream* out) {
    *out << (age == Age::fresh ? "fresh" : "settled");
}

class InstallationOfAge : public Installation, public testing::WithParamInterface<Age> {
  protected:
    InstallationOfAge() {
        // The base class has built the fixture by now, so the game folder exists. The optional
        // stays empty for fresh files, and as a member of the derived class it is destroyed before
        // the fixture.
        if (GetParam() == Age::settled) settled_.emplace(fixture.game());
    }

  private:
    std::optional<SettledFiles> settled_;
};

INSTANTIATE_TEST_SUITE_P(Ages, InstallationOfAge, testing::Values(Age::fresh, Age::settled),
                         [](const auto& info) {
                             return info.param == Age::fresh ? "Fresh" : "Settled";
                         });

TEST_P(InstallationOfAge, StopsAtAGameFileChangedWhileItsBackupIsTaken) {
    const auto listing = failingListing(fixture);
    const Location config = fixture.game() / newConfig.path;
    bool edited = false;
    FileCalls calls = fileCalls();
    // The capture copies the real call before the assignment replaces it, so the hook does not
    // call itself.
    calls.linkat = [&, real = calls.linkat](int fromFolder, const char* from, int toFolder,
                                            const char* to, int flags) {
        // Edits the configuration just before its backup link is made. The link is then taken from
        // the changed file, so the updater has to notice that the content is no longer the one it
        // planned with. The flag limits the edit to one.
        if (!edited && config.filename() == from) {
            edited = true;
            writeFile(config, "edited while staging");
        }
        return real(fromFolder, from, toFolder, to, flags);
    };
    {
        const ScopedFileCalls scope(calls);
        EXPECT_EQ(errorText([&] { fixture.install(listing, std::nullopt); }),
                  "Game file changed while staging an update.");
    }
    EXPECT_TRUE(edited);
    // Without an intent the commit was not reached, so there are no applied changes to roll back.
    EXPECT_FALSE(std::filesystem::exists(fixture.updater().transaction() / "intent.json"));
}

TEST_F(Installation, ACancelledInstallationAsksTheServerForNothing) {
    const auto listing = failingListing(fixture);
    fixture.cancelled = true;
    EXPECT_EQ(errorText([&] { fixture.install(listing, std::nullopt); }), "Update cancelled.");
    EXPECT_TRUE(fixture.fetched.empty());
    EXPECT_TRUE(fixture.statuses.empty());
}

// Verification proves the folder after applying, whatever happened to it on the way.
TEST_P(InstallationOfAge, AGameFileChangedOnceAppliedIsNeverAccepted) {
    const auto listing = failingListing(fixture);
    // Unlinks may also happen before the commit, so the flag waits for it; the unlink awaited
    // after that is the removal, by which time the new configuration is in place. Clearing the
    // flag first keeps the edit to a single time.
    bool committed = false;
    // The removal is the last change applied.
    ScopedObserver afterApplying([&](std::string_view point) {
        if (point == "intent-after") committed = true;
        if (committed && point == "unlink") {
            committed = false;
            fixture.put({newConfig.path, "configuration of update 3"});
        }
    });
    EXPECT_EQ(errorText([&] { fixture.install(listing, std::nullopt); }),
              "Installed game files do not match the trusted release.");
    EXPECT_FALSE(std::filesystem::exists(fixture.state() / "ProductionUpdate-v1/accepted.json"));
}

TEST_F(Installation, ReplacesAGameFileOfExactlyTheSizeLimit) {
    const auto listing = failingListing(fixture);
    std::filesystem::resize_file(fixture.game() / newConfig.path, ProductionGameUpdater::fileLimit);
    EXPECT_EQ(errorText([&] { fixture.install(listing, std::nullopt); }), "(no error)");
    EXPECT_EQ(readFile(fixture.game() / newConfig.path), newConfig.content);
}

TEST_P(InstallationOfAge, StopsAtAGameFileEditedAfterStagingAndRecoveryRestoresOnceItIsPutBack) {
    const auto listing = failingListing(fixture);
    const auto before = fixture.snapshot();
    const GameFile weapon{"data/HyperText/Wea209.bmp", "original weapon picture"};
    {
        ScopedObserver edit(atFirst("intent-after", [&] {
            // The picture is change 2, the last one, so the two before it have been applied when
            // the updater meets the edit and stops.
            fixture.put({weapon.path, "edited by hand"});
        }));
        EXPECT_EQ(errorText([&] { fixture.install(listing, std::nullopt); }),
                  "Game file changed during the update.");
    }
    // The changes before the edited file were applied; the edit itself is left alone.
    EXPECT_EQ(readFile(fixture.game() / newConfig.path), newConfig.content);
    EXPECT_EQ(readFile(fixture.game() / added.path), added.content);
    EXPECT_EQ(readFile(fixture.game() / weapon.path), "edited by hand");

    // Recovery refuses to overwrite bytes it cannot match to the update and keeps the journal, so
    // that a second attempt works once the original picture is back.
    EXPECT_EQ(errorText([&] { fixture.updater().recover(std::nullopt, fixture.pins()); }),
              "Interrupted update encountered foreign bytes.");
    fixture.put(weapon);
    EXPECT_EQ(errorText([&] { fixture.updater().recover(std::nullopt, fixture.pins()); }),
              "(no error)");
    EXPECT_EQ(fixture.snapshot(), before);
}

// As the update stage runs it: the installed release verified, then the update installed.
TEST_F(Installation, ReadsEachSettledGameFileOnceAndEachNewOneOnceItIsInPlace) {
    const auto listing = failingListing(fixture);
    const SettledFiles settled(fixture.game());
    std::mutex lock;
    std::map<std::string, int> opened;
    FileCalls calls = fileCalls();
    calls.openat = [&, real = calls.openat](int folder, const char* name, int flags, mode_t mode) {
        // Guards the counts in case files are opened from several threads. They are kept by the
        // name given to openat.
        const std::lock_guard guard(lock);
        ++opened[name];
        return real(folder, name, flags, mode);
    };
    {
        const ScopedFileCalls counting(calls);
        fixture.updater().verify(std::nullopt, fixture.pins());
        fixture.install(listing, std::nullopt);
    }
    EXPECT_EQ(readFile(fixture.game() / newConfig.path), newConfig.content);
    // Unchanged, replaced, removed; then the new files.
    EXPECT_EQ(opened["theme.ogg"], 1);
    // Two opens for the replaced file: one for the old content and one for the new content once it
    // is in place.
    EXPECT_EQ(opened["config.pk"], 2);
    EXPECT_EQ(opened["Wea209.bmp"], 1);
    EXPECT_EQ(opened["added.bin"], 1);
    // The backups are the game files they were linked from, and are never read.
    EXPECT_EQ(opened["old-0"], 0);
    EXPECT_EQ(opened["old-2"], 0);
}

ino_t inodeOf(const Location& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

TEST_F(Installation, LinksWhatItStagesButNeverLetsTwoGameFilesShareOneFile) {
    const GameFile first{"data/New/a.bin", "the same bytes"};
    const GameFile second{"data/New/b.bin", "the same bytes"};
    const GameFile engine{"engine.exe", "engine of update 2"};
    const auto listing = fixture.publish(2, {first, second, engine});
    std::map<std::string, ino_t> staged;
    ScopedObserver atCommit(atFirst("intent-after", [&] {
        for (const char* name : {"new-0", "new-1", "new-2", "old-2"}) {
            staged[name] = inodeOf(fixture.updater().transaction() / name);
        }
    }));
    const ino_t oldEngine = inodeOf(fixture.game() / "engine.exe");

    fixture.install(listing, std::nullopt);

    // One download for both paths; the journal's copies are second names of what they copy, and
    // the game files second names of the journal's copies.
    EXPECT_EQ(std::multiset(fixture.fetched.begin(), fixture.fetched.end()),
              (std::multiset<std::string>{"files/" + shaOf(first.content),
                                          "files/" + shaOf(engine.content)}));
    EXPECT_EQ(staged["old-2"], oldEngine);
    EXPECT_EQ(inodeOf(fixture.game() / "engine.exe"), staged["new-2"]);
    EXPECT_EQ(inodeOf(fixture.game() / first.path), staged["new-0"]);
    EXPECT_EQ(inodeOf(fixture.game() / second.path), staged["new-1"]);
    // The game may write one of them in place; the other must not change with it. So the second
    // path's content is a copy of its own, made before the commit point like every byte that
    // needs space.
    EXPECT_NE(staged["new-0"], staged["new-1"]);
    EXPECT_EQ(permissionsOf(fixture.game() / second.path), 0644u);
    EXPECT_EQ(permissionsOf(fixture.game() / "engine.exe"), 0755u);
    EXPECT_FALSE(std::filesystem::exists(fixture.state() / "ProductionUpdate-v1/cache"));
}

// Two paths given one content take two files, as the game may write either. A disk that fills up
// once the intent is committed may stop the update, but never the launches that follow: with space
// still short, each of them must bring the installation back to its verified release.
TEST_F(Installation, AFullDiskAfterTheCommitPointNeverStopsTheNextLaunches) {
    // 20 << 20 bytes are 20 MiB, so a copy of this content made after the commit could not go
    // unnoticed on a full disk.
    const std::string texture(20 << 20, 't');
    const auto listing = fixture.publish(
        2, {{"data/Config/config.pk", texture}, {"data/Textures/PG_s21_02.gtx", texture}});
    const auto before = fixture.snapshot();
    // Lives outside the inner block, so the disk stays full through the launches below.
    FullDisk disk;
    {
        ScopedObserver fillsUp(atFirst("intent-after", [&] { disk.fill(); }));
        // Only accepting the listing needs space once the intent is committed.
        EXPECT_EQ(errorText([&] { fixture.install(listing, std::nullopt); }),
                  "The file \u201caccepted.json\u201d couldn\u2019t be written. (No space left on "
                  "device)");
    }
    // The first launch rolls the update back, and the second must find a state that still recovers
    // and verifies, with no space freed in between.
    for (const char* launch : {"first launch", "second launch"}) {
        EXPECT_EQ(errorText([&] {
                      fixture.updater().recover(std::nullopt, fixture.pins());
                      fixture.updater().verify(std::nullopt, fixture.pins());
                  }),
                  "(no error)")
            << launch;
    }
    EXPECT_EQ(fixture.snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists(fixture.updater().transaction()));
    // Shows that writes were really turned away; without this the test could pass on a disk that
    // had not filled up.
    EXPECT_GT(disk.refused(), 0u);
}

TEST_F(Installation, ARetryFetchesOnlyWhatTheCacheLacksAndDropsDamagedAndUndeliveredEntries) {
    const GameFile engine{"engine.exe", "engine of update 2"};
    const GameFile config{"data/Config/config.pk", "configuration of update 2"};
    const GameFile world{"map/world.dat", "world of update 2"};
    const auto listing = fixture.publish(2, {engine, config, world});
    const std::string worldName = "files/" + shaOf(world.content);
    const Bytes worldBytes = fixture.served[worldName];
    fixture.served.erase(worldName);
    const Location cache = fixture.updater().root() / "cache";
    const Location undelivered = cache / shaOf("of a listing given up");
    writeFile(undelivered, "of a listing given up", 0600);
    EXPECT_NE(errorText([&] { fixture.install(listing, std::nullopt); }), "(no error)");
    fixture.updater().recover(std::nullopt, fixture.pins());
    // Staging began by dropping what the listing does not deliver.
    EXPECT_FALSE(std::filesystem::exists(undelivered));
    // The files fetched at once with the one that failed may have arrived before its failure
    // stopped them: what arrived stays.
    const bool engineKept = std::filesystem::exists(cache / shaOf(engine.content));

    // What arrived is checked again before use: a damaged entry is fetched anew.
    writeFile(fixture.updater().root() / "cache" / shaOf(config.content), "damaged", 0600);
    fixture.served[worldName] = worldBytes;
    fixture.fetched.clear();
    fixture.install(listing, std::nullopt);
    std::set<std::string> expected{"files/" + shaOf(config.content), worldName};
    if (!engineKept) expected.insert("files/" + shaOf(engine.content));
    EXPECT_EQ(std::set(fixture.fetched.begin(), fixture.fetched.end()), expected);
    EXPECT_EQ(fixture.fetched.size(), expected.size());
    EXPECT_EQ(fixture.snapshot().at("engine.exe").content, engine.content);
    EXPECT_EQ(fixture.snapshot().at("data/Config/config.pk").content, config.content);
}

// Space is looked at before any file is asked of the server: what the files need, less what the
// cache holds of them already, plus the copies that staging makes, must be free.
TEST_F(Installation, TooLittleFreeSpaceIsRefusedWithBothFiguresBeforeAnyRequest) {
    const GameFile big{"data/Config/config.pk", std::string(3000, 'c')};
    const GameFile twin{"data/New/twin.pk", std::string(3000, 'c')};
    const auto listing = fixture.publish(2, {big, twin});
    const auto freeSpace = [](std::int64_t bytes) {
        FileCalls calls = fileCalls();
        calls.fstatvfs = [bytes](int, struct statvfs* status) {
            *status = {};
            status->f_bavail = static_cast<fsblkcnt_t>(bytes);
            status->f_frsize = 1;
            return 0;
        };
        return calls;
    };
    const auto before = fixture.snapshot();
    {
        // 3000 bytes to fetch, and 3000 more for the second path's copy of its own.
        const ScopedFileCalls scope(freeSpace(5999));
        EXPECT_EQ(errorText([&] { fixture.install(listing, std::nullopt); }),
                  "Not enough disk space: the update needs 6.0 kB and 5.9 kB are free.");
    }
    EXPECT_TRUE(fixture.fetched.empty());
    EXPECT_EQ(fixture.snapshot(), before);
    fixture.updater().recover(std::nullopt, fixture.pins());

    // Half of it arrived before: that half needs no more space.
    writeFile(fixture.updater().root() / "cache" / (shaOf(big.content) + ".partial"),
              std::string(1500, 'c'), 0644);
    {
        const ScopedFileCalls scope(freeSpace(4500));
        EXPECT_EQ(errorText([&] { fixture.install(listing, std::nullopt); }), "(no error)");
    }
    EXPECT_EQ(fixture.snapshot().at(twin.path).content, twin.content);
}

}  // namespace
}  // namespace velmora::test
