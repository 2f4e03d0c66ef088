/*
 * Tests what recover does with the journal of an update that stopped midway. The fixture publishes
 * and installs a listing, an observer throws at a named point, and the journal folder stays behind
 * with its intent, the signed envelope and the backups. Tests then damage or replace one part and
 * call recover, which restores the old files, merely cleans up, or refuses. Folder snapshots show
 * whether the game changed, and a refusal is expected to be repeatable because the journal stays.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/support/UpdateFixture.h"
#include "tests/support/WithoutLinks.h"

namespace velmora::test {
namespace {

using Listing = ProductionGameUpdater::Listing;
using Intent = ProductionGameUpdater::Intent;

// The type does not derive from std::exception, so a handler for that class cannot catch it and
// turn the simulated stop into an ordinary error.
struct Stopped {};

const GameFile newConfig{"data/Config/config.pk", "configuration of update 2"};
const GameFile added{"data/New/added.bin", "added by update 2"};
const std::string weapon = "data/HyperText/Wea209.bmp";
const std::string world = "map/world.dat";  // 0640 in the baseline

class Recovery : public testing::Test {
  protected:
    // Leaves the journal as a process would that stopped right after the first `point`.
    void interruptAt(const Listing& listing, const std::string& point) {
        // The observer ends with this function, so the later recovery runs through the same points
        // without being stopped.
        ScopedObserver stop(atFirst(point, [] { throw Stopped{}; }));
        EXPECT_THROW(fixture.install(listing, std::nullopt), Stopped);
    }
    // The usual update, applied in full but not yet accepted.
    Listing interruptedBeforeAcceptance() {
        // The order matters to later tests: change 0 is the replaced configuration, 1 the added
        // file and 2 the removed weapon picture.
        auto listing = fixture.publish(2, {newConfig, added}, {weapon, world});
        interruptAt(listing, "accepted-before");
        return listing;
    }
    std::string recover(const std::optional<Listing>& accepted = std::nullopt) {
        // The default of no accepted listing fits an update that was interrupted before it was
        // accepted.
        return errorText([&] { fixture.updater().recover(accepted, fixture.pins()); });
    }
    bool journalOpen() const { return std::filesystem::exists(fixture.updater().transaction()); }
    Location intentFile() const { return fixture.updater().transaction() / "intent.json"; }
    Intent storedIntent() const {
        return ProductionGameUpdater::decode(toBytes(readFile(intentFile())));
    }
    void storeIntent(const Intent& intent) const {
        // The intent goes back through the updater's own encoding, so a refusal comes from the
        // altered field and not from a malformed file.
        ProductionGameUpdater::atomic(ProductionGameUpdater::encode(intent), intentFile());
    }

    UpdateFixture fixture;
    // Members are initialised in order of declaration, so this snapshot is taken after the fixture
    // is built and before a test changes the game.
    const FolderState baseline = fixture.snapshot();
};

TEST_F(Recovery, WithoutAJournalReturnsAtOnceWithoutVerifying) {
    // Verifying the installation would stumble over this damaged file, so a result without an
    // error shows that it was not read.
    fixture.put({"data/Sound/theme.ogg", "damaged"});
    EXPECT_EQ(recover(), "(no error)");
}

TEST_F(Recovery, DiscardsAJournalThatNeverReachedItsCommitPoint) {
    interruptAt(fixture.publish(2, {newConfig, added}, {weapon}), "intent-before");
    fixture.put({"data/Sound/theme.ogg", "damaged"});  // not read: no game file was changed
    EXPECT_EQ(recover(), "(no error)");
    EXPECT_FALSE(journalOpen());
}

TEST_F(Recovery, OnlyCleansUpAfterAnUpdateThatWasAlreadyAccepted) {
    const auto listing = fixture.publish(2, {newConfig, added}, {weapon});
    interruptAt(listing, "accepted-after");
    const auto installed = fixture.snapshot();
    // Passing the accepted listing tells recover that the update is complete. The new files must
    // therefore stay, and only the journal goes.
    EXPECT_EQ(recover(fixture.accepted()), "(no error)");
    EXPECT_FALSE(journalOpen());
    EXPECT_EQ(fixture.snapshot(), installed);
    EXPECT_EQ(installed.at(newConfig.path).content, newConfig.content);
}

TEST_F(Recovery, PutsBackEveryChangedFileWithItsPermissionBitsAndFolder) {
    interruptedBeforeAcceptance();
    // This remove deletes a folder only if it is empty and throws otherwise. Recovery then has to
    // create the folder again, with its recorded 0700, before the picture can return.
    std::filesystem::remove(fixture.game() / "data/HyperText");  // emptied by the removal
    EXPECT_EQ(recover(), "(no error)");
    EXPECT_EQ(fixture.snapshot(), baseline);
    EXPECT_EQ(permissionsOf(fixture.game() / "data/HyperText"), 0700u);
    EXPECT_FALSE(journalOpen());
}

TEST_F(Recovery, PutsBackNoModeBitsBeyondThePermissions) {
    interruptedBeforeAcceptance();
    Intent intent = storedIntent();
    // The extra bit is added to every change, yet world must come back as plain 0640, so recovery
    // has to mask the stored mode.
    for (auto& change : intent.changes) change.mode |= 04000;  // set-user-ID
    storeIntent(intent);
    EXPECT_EQ(recover(), "(no error)");
    EXPECT_EQ(fixture.snapshot(), baseline);
    EXPECT_EQ(permissionsOf(fixture.game() / world), 0640u);
}

ino_t inodeOf(const Location& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

class RecoveryByStaging : public Recovery, public testing::WithParamInterface<Staging> {};

// Undoing needs no space on the disk where the file system takes links: each backup itself is put
// back. Elsewhere it is copied.
TEST_P(RecoveryByStaging, PutsBackTheBackupItselfAndCopiesItOnlyWhereLinksAreImpossible) {
    // The returned object has to stay alive through both the install and the recovery, since each
    // of them must see the same support for links.
    const auto copies = stagedBy(GetParam());
    interruptedBeforeAcceptance();
    // Changes 0 and 2: the configuration replaced, the weapon picture removed.
    const Location journal = fixture.updater().transaction();
    // The inodes are read before recovery, because the journal and its backups are gone
    // afterwards.
    const ino_t config = inodeOf(journal / "old-0"), picture = inodeOf(journal / "old-2");
    EXPECT_EQ(recover(), "(no error)");
    EXPECT_EQ(fixture.snapshot(), baseline);
    const bool linked = GetParam() == Staging::links;
    // Equal inodes mean that the backup itself was put back; with copies the content matches but
    // the inode must differ.
    EXPECT_EQ(inodeOf(fixture.game() / newConfig.path) == config, linked);
    EXPECT_EQ(inodeOf(fixture.game() / weapon) == picture, linked);
    EXPECT_FALSE(journalOpen());
}

INSTANTIATE_TEST_SUITE_P(Staging, RecoveryByStaging,
                         testing::Values(Staging::links, Staging::copies), stagingName);

TEST_F(Recovery, ClosesAJournalWithoutChanges) {
    // The published bytes are those the game already has, so the update records no change, yet it
    // still opens a journal that must be closed.
    interruptAt(fixture.publish(2, {{"data/Sound/theme.ogg", "original theme"}}),
                "accepted-before");
    EXPECT_TRUE(storedIntent().changes.empty());
    EXPECT_EQ(recover(), "(no error)");
    EXPECT_FALSE(journalOpen());
}

TEST_F(Recovery, RefusesForeignBytesUntilTheFileHasARecordedContentAgain) {
    interruptedBeforeAcceptance();
    fixture.put({newConfig.path, "edited by hand"});
    // The second call must give the same refusal, which shows that the first one neither dropped
    // the journal nor overwrote the edited file.
    EXPECT_EQ(recover(), "Interrupted update encountered foreign bytes.");
    EXPECT_EQ(recover(), "Interrupted update encountered foreign bytes.");
    EXPECT_TRUE(journalOpen());
    // These are the bytes the update installed. Recovery knows them from the journal, so it can
    // tell the file apart from a foreign edit and put the old one back.
    fixture.put(newConfig);
    EXPECT_EQ(recover(), "(no error)");
    EXPECT_EQ(fixture.snapshot(), baseline);
}

TEST_F(Recovery, RefusesAMissingBackup) {
    interruptedBeforeAcceptance();
    std::filesystem::remove(fixture.updater().area("old-", 0));
    EXPECT_EQ(recover(), "Interrupted update backup changed.");
    EXPECT_TRUE(journalOpen());
}

TEST_F(Recovery, RefusesAnAlteredBackup) {
    interruptedBeforeAcceptance();
    // The backup is still present and readable, so only a comparison of its content can reveal the
    // change.
    writeFile(fixture.updater().area("old-", 2), "original weapon picturE", 0600);
    EXPECT_EQ(recover(), "Interrupted update backup changed.");
    EXPECT_TRUE(journalOpen());
}

TEST_F(Recovery, RefusesAChangeTheSignedListingDoesNotName) {
    interruptedBeforeAcceptance();
    auto intent = storedIntent();
    // The intent itself is not signed. Its paths must therefore be held against the signed
    // listing, or an edited journal could direct the undo at other files.
    intent.changes[1].path = "data/New/other.bin";
    storeIntent(intent);
    EXPECT_EQ(recover(), "Interrupted update path changed.");
}

TEST_F(Recovery, RefusesAPathListedTwice) {
    interruptedBeforeAcceptance();
    auto intent = storedIntent();
    // The copy is correct in itself and names a listed path, so only a check for repeated paths
    // can refuse it.
    intent.changes.push_back(intent.changes[0]);
    storeIntent(intent);
    EXPECT_EQ(recover(), "Interrupted update path changed.");
}

TEST_F(Recovery, RefusesANewDigestOtherThanTheListings) {
    interruptedBeforeAcceptance();
    const Intent stored = storedIntent();
    // A delivered path with another digest, and a removed path with any digest at all.
    for (const std::string& path : {stored.changes[0].path, weapon}) {
        SCOPED_TRACE(path);
        // Each round starts from the stored intent, so the altered digest of the first path does
        // not cause the refusal of the second.
        Intent intent = stored;
        for (auto& change : intent.changes) {
            if (change.path == path) change.newSHA = ProductionGameUpdater::sha(toBytes("other"));
        }
        storeIntent(intent);
        EXPECT_EQ(recover(), "Interrupted update path changed.");
    }
}

TEST_F(Recovery, RefusesAnIncomingEnvelopeReplacedByAnotherValidlySignedOne) {
    interruptedBeforeAcceptance();
    // This listing has the same number and a valid signature and differs only in one more removal.
    // Checking the signature is not enough; the envelope must be the one for which the intent was
    // written.
    const auto other = fixture.publish(2, {newConfig, added}, {weapon, world, "map/gone.dat"});
    ProductionGameUpdater::atomic(other.envelope,
                                  fixture.updater().transaction() / "incoming.json");
    const auto interrupted = fixture.snapshot();
    EXPECT_EQ(recover(), "Interrupted update ownership changed.");
    EXPECT_EQ(fixture.snapshot(), interrupted);
}

TEST_F(Recovery, RefusesAJournalThatBelongsToAnotherAcceptedRelease) {
    interruptedBeforeAcceptance();  // started with nothing accepted
    const auto since = fixture.publish(5, {newConfig});
    // The journal was started with nothing accepted. Undoing it on top of a release accepted since
    // then would mix two states.
    ProductionGameUpdater::atomic(since.envelope, fixture.updater().current());
    EXPECT_EQ(recover(fixture.accepted()), "Interrupted update ownership changed.");
}

TEST_F(Recovery, RefusesAnIntentWithoutItsSignedEnvelope) {
    interruptedBeforeAcceptance();
    std::filesystem::remove(fixture.updater().transaction() / "incoming.json");
    EXPECT_EQ(recover(), "Interrupted update has no signed intent.");
}

TEST_F(Recovery, RefusesAnIncomingEnvelopeWhoseSignatureNoLongerVerifies) {
    const auto listing = interruptedBeforeAcceptance();
    Bytes forged = listing.envelope;
    // Switching between 0 and 1 changes the byte whatever it was and keeps it a digit, so the
    // envelope still reads as before and fails only at the signature.
    forged[forged.size() - 3] = forged[forged.size() - 3] == '0' ? '1' : '0';  // a signature digit
    ProductionGameUpdater::atomic(forged, fixture.updater().transaction() / "incoming.json");
    const auto interrupted = fixture.snapshot();
    EXPECT_EQ(recover(), "Update signature failed.");
    EXPECT_EQ(fixture.snapshot(), interrupted);
}

// One row of the table: a name for the test, the damage done to the journal folder, and the exact
// error that recover must report.
struct Damage {
    std::string name;
    std::function<void(const Location& journal)> apply;
    std::string expected;
};

// Test listings show a row by its name.
void PrintTo(const Damage& row, std::ostream* out) {
    *out << row.name;
}

class DamagedJournal : public Recovery, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedJournal, StopsRecoveryWithTheFileOrReaderErrorAndChangesNothing) {
    interruptedBeforeAcceptance();
    GetParam().apply(fixture.updater().transaction());
    // The snapshot is taken after the damage, so it shows what recovery itself did to the game.
    const auto interrupted = fixture.snapshot();
    EXPECT_EQ(recover(), GetParam().expected);
    EXPECT_EQ(fixture.snapshot(), interrupted);
    // symlink_status does not follow links, so the row that replaces the journal by a link checks
    // the link itself.
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::symlink_status(fixture.updater().transaction())));
}

// The journal is a folder with content, so it has to be removed whole before a file or link can
// take its path.
void replaceJournal(const Location& journal, const std::function<void()>& with) {
    std::filesystem::remove_all(journal);
    with();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedJournal,
    testing::Values(
        Damage{"IntentOverItsLimit",
               [](const Location& journal) {
                   // Spaces are no valid JSON either, so the expected size error shows that the
                   // limit is checked before the text is parsed.
                   writeFile(journal / "intent.json",
                             std::string(ProductionGameUpdater::journalLimit + 1, ' '), 0600);
               },
               "Update state exceeds its size limit."},
        Damage{"IntentNotJson",
               [](const Location& journal) { writeFile(journal / "intent.json", "{", 0600); },
               "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
        Damage{"BackupOverTheFileLimit",
               [](const Location& journal) {
                   // resize_file extends the backup without the test having to write that many
                   // bytes. The size must be refused before the digest could fail.
                   std::filesystem::resize_file(journal / "old-0",
                                                ProductionGameUpdater::fileLimit + 1);
               },
               "Update state exceeds its size limit."},
        Damage{"JournalIsAFile",
               [](const Location& journal) {
                   replaceJournal(journal, [&] { writeFile(journal, "not a folder"); });
               },
               "Expected an installation directory."},
        Damage{"JournalIsALink",
               [](const Location& journal) {
                   replaceJournal(journal, [&] {
                       // The link leads to an existing folder, so a check that followed it would
                       // find a directory and go on.
                       std::filesystem::create_directory_symlink(journal.parent_path(), journal);
                   });
               },
               "Unexpected installation path ownership or type."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::test
