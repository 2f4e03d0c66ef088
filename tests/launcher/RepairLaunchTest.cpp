// The repair that the failure report offers: only where the update stage tells that a repair may
// mend the failure, naming the first file that differs; pressing it launches again in the same
// process with the repair first, and the game follows; a repair that stops brings the report back
// with its reason. And the repair alone, as --repair runs it.
#include <QPushButton>
#include <QTimer>

#include "main/RepairableFailure.h"
#include "tests/launcher/LauncherFixture.h"
#include "updater/Invalid.h"

namespace velmora::test {
namespace {

// Thrown by the update stage below and expected back word for word in the window and the log, so
// both sides share this one constant.
const std::string damagedText = "Installed game files do not match the trusted release.";
const std::string damagedPath = "data/Config/config.pk";
// The reason a refused repair gives: shown after "The repair stopped: " in the report, or on its
// own when the repair runs alone.
const std::string noCopy = "The update server offers no copy of data/Config/config.pk.";

class RepairLaunchTest : public LauncherFixture {
  protected:
    // The lambda captures the fixture and reads the flags when the stage runs, so a test can
    // change `repairs` between two launches of the same launcher.
    RepairLaunchTest() {
        // Damaged until a repair is asked for; the repair ends as `repairs` says.
        update = [this](const UpdateRequest& request) -> std::int64_t {
            // Recorded before anything can throw, so `works` also holds the runs that failed.
            works.push_back(request.work);
            if (request.work != UpdateWork::update) {
                request.status("Repairing 1 game file\u2026");
                // Thrown before `repaired` is set, so after a refused repair the files still count
                // as damaged.
                if (!repairs) throw Invalid(noCopy);
                request.log("repair_done version=0");
                repaired = true;
                request.onRepaired();
                // A repair that comes first goes on to the check below, which now passes. One call
                // thus covers both the repair and the update, and `works` gets a single entry for
                // them.
                if (request.work == UpdateWork::repairOnly) return 0;
            }
            if (!repaired) {
                // The damage is told before the throw. The path given here becomes the report's
                // "First file that differs" line, and a failure thrown without this call is
                // offered no repair.
                request.onDamage(damagedPath);
                throw Invalid(damagedText);
            }
            return 0;
        };
    }

    // findChild gives null when no child has this type and object name, so the names passed here
    // must match those set in the window.
    QPushButton* button(ArmStandaloneLauncher& launcher, const char* name) const {
        return launcher.window()->findChild<QPushButton*>(name);
    }
    // The whole report as the window shows it: headline, failure, `detail`, then the log's path.
    // The path is expected uncut, so this suits a home folder short enough to need no eliding.
    std::string reportText(const std::string& detail) const {
        return "Velmora could not start.\n" + damagedText + "\n" + detail +
               "\nLog: " + (state() / "launch.log").string();
    }
    // Starts the launcher as the application does and waits for its report.
    std::unique_ptr<ArmStandaloneLauncher> reportedLauncher() {
        // EXPECT rather than ASSERT, since an ASSERT macro can be used only in a function
        // returning void. After a time-out the launcher is still returned and the caller's own
        // checks fail.
        auto launcher = startLauncher();
        EXPECT_TRUE(processEventsUntil([&] { return launcher->reportShown(); }));
        return launcher;
    }

    bool repairs = true;
    // Kept for the whole test, not per launch: once a repair has succeeded, later runs of the
    // stage find the files whole.
    bool repaired = false;
    std::vector<UpdateWork> works;
};

TEST_F(RepairLaunchTest, TheReportNamesTheFirstDifferingFileAndOffersTheRepair) {
    auto launcher = reportedLauncher();
    EXPECT_EQ(launcher->window()->label()->text().toStdString(),
              reportText("First file that differs: " + damagedPath));
    QPushButton* repair = button(*launcher, "repairButton");
    ASSERT_NE(repair, nullptr);
    EXPECT_TRUE(repair->isVisible());
    EXPECT_EQ(repair->text().toStdString(), "Repair Game Files");
    EXPECT_EQ(launcher->window()->focusWidget(), repair);
    // In the row, after the help button.
    EXPECT_GT(repair->x(), button(*launcher, "installationHelpButton")->geometry().right());
    // The button ends at least 28 pixels before the window's right edge, the same margin the
    // report's text has on the left.
    EXPECT_LE(repair->geometry().right(), launcher->window()->width() - 28);
    EXPECT_EQ(works, std::vector<UpdateWork>{UpdateWork::update});
}

TEST_F(RepairLaunchTest, PressingTheRepairLaunchesAgainWithTheRepairFirstAndTheGameFollows) {
    auto launcher = reportedLauncher();
    button(*launcher, "repairButton")->click();
    // No events are processed between the press and these checks, so the report has to be gone by
    // the time click() returns.
    EXPECT_FALSE(launcher->reportShown());
    EXPECT_FALSE(button(*launcher, "repairButton")->isVisible());
    // Bounds a launch that does not end: exec() then returns 99 and the check fails, instead of
    // the test hanging.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << log();
    EXPECT_EQ(works, (std::vector<UpdateWork>{UpdateWork::update, UpdateWork::repairFirst}));
    const std::string text = log();
    // One session, the failure, the player's request, then a whole launch with the repair first.
    EXPECT_EQ(text.find(sessionLine()), text.rfind(sessionLine()));
    // Other lines may stand between two parts, but not inside one. The fourth part therefore also
    // demands that the repair's lines follow the integrity check directly and lead straight to the
    // ready line.
    const std::vector<std::string> order{
        "launcher_r2 launcher failed: " + damagedText + "\n",
        "launcher_r2 repair_requested\n",
        "launcher_r2 begin stage=runtime-signature",
        "Checking game integrity and signed updates\u2026\nRepairing 1 game file\u2026\n"
        "launcher_r2 repair_done version=0\nlauncher_r2 production_update_ready version=0\n",
        "launcher_r2 begin stage=game",
        "launcher_r2 end stage=game"};
    std::size_t at = 0;
    for (const auto& part : order) {
        const std::size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " in\n" << text;
        // The search goes on behind the match, so the parts must come in this order and no stretch
        // of the log can serve for two of them.
        at = found + part.size();
    }
    // The launcher object still exists here, so the lock has to be given up by the end of the
    // launch and not by the destructor.
    EXPECT_TRUE(lockFree());
}

TEST_F(RepairLaunchTest, ARepairThatStopsBringsTheReportBackWithItsReasonAndTheOfferAgain) {
    // This makes no difference to the first run, which fails for the damage anyway; it decides
    // what happens once the button is pressed.
    repairs = false;
    auto launcher = reportedLauncher();
    button(*launcher, "repairButton")->click();
    ASSERT_TRUE(processEventsUntil([&] { return launcher->reportShown(); }));
    // The headline failure stays the damage. Only the third line changes, from the first differing
    // file to the reason the repair stopped.
    EXPECT_EQ(launcher->window()->label()->text().toStdString(),
              reportText("The repair stopped: " + noCopy));
    EXPECT_TRUE(button(*launcher, "repairButton")->isVisible());
    EXPECT_EQ(works, (std::vector<UpdateWork>{UpdateWork::update, UpdateWork::repairFirst}));
    const std::string failedLine = "launcher_r2 launcher failed: " + damagedText + "\n";
    const std::string text = log();
    // The two searches differ only if the line is there at least twice: once for the first launch
    // and once for the one with the repair.
    EXPECT_NE(text.find(failedLine), text.rfind(failedLine)) << text;
    // The second time round the repair succeeds, and the game follows.
    repairs = true;
    button(*launcher, "repairButton")->click();
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << log();
}

TEST_F(RepairLaunchTest, AFailureThatNoRepairMendsOffersNone) {
    // Replaces the fixture's stage with one that fails without telling of any damage, which is
    // what keeps the repair from being offered.
    update = [](const UpdateRequest&) -> std::int64_t {
        throw Invalid("Update signature failed.");
    };
    auto launcher = reportedLauncher();
    // The button is part of the window in either case; its visibility is what makes the offer.
    EXPECT_FALSE(button(*launcher, "repairButton")->isVisible());
    EXPECT_EQ(launcher->window()->label()->text().toStdString(),
              "Velmora could not start.\nUpdate signature failed.\nLog: " +
                  (state() / "launch.log").string());
}

TEST_F(RepairLaunchTest, TheRepairAloneChecksTheInstallationRepairsAndStartsNoGame) {
    auto launcher = makeLauncher();
    EXPECT_EQ(launcher->sequence().repair(), 0);
    EXPECT_EQ(works, std::vector<UpdateWork>{UpdateWork::repairOnly});
    // The whole log is compared, so a line from a stage of a normal launch, such as the game's,
    // would fail the test.
    EXPECT_EQ(log(), sessionLine() +
                         "launcher_r2 repair_requested\nRepairing 1 game file\u2026\n"
                         "launcher_r2 repair_done version=0\n");
    EXPECT_TRUE(lockFree());
}

TEST_F(RepairLaunchTest, TheRepairAloneFailsWithItsOwnReasonAndOffersNothing) {
    repairs = false;
    auto launcher = makeLauncher();
    // Caught by hand because the type of the failure matters here as well as its text.
    try {
        launcher->sequence().repair();
        ADD_FAILURE() << "the repair did not fail";
    } catch (const Error& failure) {
        EXPECT_EQ(failure.text(), noCopy);
        // Asked for on its own, the repair fails with its own reason, not with the damage, and not
        // as the type that carries an offer to repair.
        EXPECT_EQ(dynamic_cast<const RepairableFailure*>(&failure), nullptr);
    }
    EXPECT_TRUE(lockFree());
}

TEST_F(RepairLaunchTest, TheRepairAloneStopsWhereTheInstallationIsNotTheSupportedOne) {
    // A marker file of 133 spaces is there but has the wrong content.
    writeFile(state() / "installed-v41.json", std::string(133, ' '));
    auto launcher = makeLauncher();
    EXPECT_EQ(errorText([&] { launcher->sequence().repair(); }),
              "The original Iron Tide installation marker does not match.");
    // The stage was not called at all: the marker is checked before any repair work begins.
    EXPECT_TRUE(works.empty());
}

}  // namespace
}  // namespace velmora::test
