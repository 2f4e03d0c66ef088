#include <QPushButton>
#include <QScreen>
#include <thread>

#include "tests/launcher/LauncherFixture.h"

namespace velmora::test {
namespace {

class LauncherWindowTest : public LauncherFixture {
  public:
    template <typename Widget>
    Widget* child(ArmStandaloneLauncher& launcher, const char* name) {
        auto* found = launcher.windowWidget()->findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* showLog(ArmStandaloneLauncher& l) {
        return child<QPushButton>(l, "showLogButton");
    }
    QPushButton* help(ArmStandaloneLauncher& l) {
        return child<QPushButton>(l, "installationHelpButton");
    }
    Spinner* progress(ArmStandaloneLauncher& l) { return child<Spinner>(l, "progress"); }
};

TEST_F(LauncherWindowTest, StatusWindowHasItsGeometryTextsAndHiddenButtons) {
    auto launcher = makeLauncher();
    QWidget* window = launcher->windowWidget();
    EXPECT_EQ(window->windowTitle().toStdString(), "Velmora V41 Iron Tide");
    EXPECT_EQ(window->size(), QSize(560, 190));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry().center(),
              QGuiApplication::primaryScreen()->availableGeometry().center());

    // Frames given from the bottom left, here from the top left.
    EXPECT_EQ(launcher->label->geometry(), QRect(72, 30, 460, 110));
    EXPECT_EQ(launcher->label->text().toStdString(),
              "Starting Velmora\u2026\nChecking your installation.");
    EXPECT_TRUE(launcher->label->wordWrap());
    EXPECT_EQ(launcher->label->font().pixelSize(), 14);
    EXPECT_FALSE(launcher->label->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(progress(*launcher)->geometry(), QRect(28, 53, 30, 30));
    EXPECT_TRUE(progress(*launcher)->isVisible());
    EXPECT_TRUE(progress(*launcher)->isAnimating());
    EXPECT_EQ(showLog(*launcher)->geometry(), QRect(28, 150, 142, 26));
    EXPECT_EQ(showLog(*launcher)->text().toStdString(), "Show Launch Log");
    EXPECT_FALSE(showLog(*launcher)->isVisible());
    EXPECT_EQ(help(*launcher)->geometry(), QRect(178, 150, 146, 26));
    EXPECT_EQ(help(*launcher)->text().toStdString(), "Installation Help");
    EXPECT_FALSE(help(*launcher)->isVisible());

    // The four controls sit directly in the window, in this order.
    QList<QWidget*> controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(controls.size(), 4);
    EXPECT_EQ(controls[0], launcher->label.data());
    EXPECT_EQ(controls[1], progress(*launcher));
    EXPECT_EQ(controls[2], showLog(*launcher));
    EXPECT_EQ(controls[3], help(*launcher));
}

TEST_F(LauncherWindowTest, StatusFromTheBackgroundShowsTheLastTextAndLogsOnlyAnOpenLog) {
    auto launcher = makeLauncher();
    std::thread([&] {
        launcher->status("first");
        launcher->status("second");
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher->label->text().toStdString(), "second");
    EXPECT_EQ(log(), "(none)");

    launcher->output.open(state() / "launch.log");
    std::thread([&] {
        launcher->status("third");
        launcher->status("two\nlines");
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher->label->text().toStdString(), "two\nlines");
    EXPECT_EQ(log(), "third\ntwo\nlines\n");
}

TEST(StartupTextTest, AddsTheNoteOnALineOfItsOwn) {
    EXPECT_EQ(ArmStandaloneLauncher::startupText("text", std::nullopt), "text");
    EXPECT_EQ(ArmStandaloneLauncher::startupText("text", "note"), "text\nnote");
    EXPECT_EQ(ArmStandaloneLauncher::startupText("text", ""), "text\n");
}

TEST_F(LauncherWindowTest, ReportWithALogOffersBothButtons) {
    writeFile(state() / "installed-v41.json", "{}");
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    const std::string message =
        "Complete one successful setup with the original Iron Tide Mac app first.";
    EXPECT_EQ(
        launcher->label->text().toStdString(),
        "Velmora could not start.\n" + message + "\nLog: " + (state() / "launch.log").string());
    EXPECT_EQ(launcher->label->geometry(), QRect(28, 24, 504, 118));
    EXPECT_TRUE(launcher->label->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(progress(*launcher)->isVisible());
    EXPECT_FALSE(progress(*launcher)->isAnimating());
    EXPECT_TRUE(showLog(*launcher)->isVisible());
    EXPECT_EQ(showLog(*launcher)->geometry(), QRect(28, 150, 142, 26));
    EXPECT_TRUE(help(*launcher)->isVisible());
    EXPECT_EQ(help(*launcher)->geometry(), QRect(178, 150, 146, 26));
    EXPECT_EQ(log(), "launcher_r2 launcher failed: " + message + "\n");

    showLog(*launcher)->click();
    help(*launcher)->click();
    EXPECT_EQ(workspace.journal,
              (std::vector<std::string>{"reveal " + (state() / "launch.log").string(),
                                        "open https://help.velmora.test/install.html"}));
}

TEST_F(LauncherWindowTest, ReportWithoutALogOffersOnlyHelp) {
    host.arm = 0;
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    EXPECT_EQ(launcher->label->text().toStdString(),
              "Velmora could not start.\nThis Mac client requires Apple silicon and macOS 26.4 or "
              "later.");
    EXPECT_FALSE(showLog(*launcher)->isVisible());
    EXPECT_TRUE(help(*launcher)->isVisible());
    EXPECT_EQ(help(*launcher)->geometry(), QRect(28, 150, 146, 26));
}

TEST_F(LauncherWindowTest, EarlierLogIsOfferedAfterAFailureBeforeTheLogOpens) {
    writeFile(state() / "launch.log", "an earlier launch\n", 0600);
    host.arm = 0;
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    EXPECT_EQ(readFile(state() / "launch.log"), "an earlier launch\n");
    EXPECT_TRUE(showLog(*launcher)->isVisible());
    EXPECT_EQ(help(*launcher)->x(), 178);
    EXPECT_TRUE(launcher->label->text().endsWith(
        QString::fromStdString("\nLog: " + (state() / "launch.log").string())));
}

TEST_F(LauncherWindowTest, ShowLaunchLogAfterTheLogWasDeletedHidesItsButton) {
    codesign("exit 1");
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    ASSERT_TRUE(showLog(*launcher)->isVisible());
    std::filesystem::remove(state() / "launch.log");

    showLog(*launcher)->click();
    EXPECT_FALSE(showLog(*launcher)->isVisible());
    EXPECT_EQ(help(*launcher)->geometry(), QRect(28, 150, 146, 26));
    EXPECT_TRUE(help(*launcher)->isVisible());
    EXPECT_TRUE(workspace.journal.empty());
}

TEST_F(LauncherWindowTest, HelpIsOpenedOnlyForAValidSite) {
    constants.helpSite = "https://bad host";
    auto launcher = makeLauncher();
    launcher->openInstallationHelp();
    EXPECT_TRUE(workspace.journal.empty());
}

TEST_F(LauncherWindowTest, ReportDuringTheWatchStopsItAndBringsTheWindowBack) {
    auto launcher = makeLauncher();
    launcher->watchForGameWindow(std::nullopt);
    launcher->windowWidget()->showMinimized();
    launcher->windowWidget()->hide();
    launcher->failed(
        LauncherError("Vesperine exited with code 3.", 3, "Vesperine exited with code 3."));
    QCoreApplication::processEvents();
    EXPECT_FALSE(launcher->isWatchingForGameWindow());
    EXPECT_TRUE(launcher->windowWidget()->isVisible());
    EXPECT_FALSE(launcher->windowWidget()->isMinimized());
    EXPECT_EQ(launcher->label->text().toStdString(),
              "Velmora could not start.\nVesperine exited with code 3.");
}

}  // namespace
}  // namespace velmora::test
