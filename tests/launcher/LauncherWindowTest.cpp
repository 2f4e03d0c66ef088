/*
 * Checks what the launcher's window shows and how it answers clicks and keys, with the launcher
 * object living in the test's own process. A test first arranges the conditions of a launch, such
 * as a failing host check or an update stage of its own, then builds the launcher, runs the launch
 * or calls the window directly, and at last reads the widgets, the launch log and the workspace's
 * journal of what was revealed or opened. Changes can wait in the window's event queue, so tests
 * run that queue before they look. Two parameterized tests repeat the layout check over screen
 * areas and the keyboard check over key sequences.
 */
#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <thread>

#include "main/TextFit.h"
#include "tests/launcher/LauncherFixture.h"

namespace velmora::test {
namespace {

// What the window shows of a download phase at one moment.
struct DownloadView {
    std::string status;
    // This and the next field start out as a hidden bar that was not read, since a bar whose range
    // starts at 0 does not report -1 as a value in use.
    bool barShown = false;
    int value = -1;
    std::string line;
    bool textShown = false;
    // 0 for a busy bar.
    int maximum = 1000;
    // Compares all six fields, so a list of views can be checked in one comparison. An expected
    // row that gives five values also demands the default maximum of 1000, which means a bar that
    // is not busy.
    bool operator==(const DownloadView&) const = default;
};
// GoogleTest finds this by its name and argument type and uses it when a comparison fails, so the
// two lists of views can be read side by side.
void PrintTo(const DownloadView& view, std::ostream* out) {
    *out << "{\"" << view.status << "\", bar " << (view.barShown ? "shown" : "hidden") << " at "
         << view.value << " of " << view.maximum << ", line "
         << (view.textShown ? "shown" : "hidden") << " \"" << view.line << "\"}";
}

// Gives the tests typed access to the window's controls by their object names. The names are part
// of what is tested: renaming a control in the window makes the lookup fail here.
class LauncherWindowTest : public LauncherFixture {
  public:
    template <typename Widget>
    Widget* child(ArmStandaloneLauncher& launcher, const char* name) {
        // Both the type and the object name must match. A failed lookup is recorded but does not
        // stop the test, so the caller still gets the null pointer.
        auto* found = launcher.window()->findChild<Widget*>(name);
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
    QProgressBar* downloadBar(ArmStandaloneLauncher& l) {
        return child<QProgressBar>(l, "downloadBar");
    }
    QLabel* downloadText(ArmStandaloneLauncher& l) { return child<QLabel>(l, "downloadText"); }
    QPushButton* copyDetails(ArmStandaloneLauncher& l) {
        return child<QPushButton>(l, "copyDetailsButton");
    }
    // What the window shows of the download phase now. The update stage runs on this thread in
    // these tests, so the window's queue is run by hand first.
    DownloadView viewOf(ArmStandaloneLauncher& l);
    // Kept for a person to look at.
    static void screenshotOf(QWidget& window, const std::string& name) {
        // Saving an image does not create folders, so the folder has to be there first. Creating
        // one that exists already is no error.
        std::filesystem::create_directories(VELMORA_ARTIFACTS);
        // The window paints itself into the image, so nothing has to be captured from the screen.
        window.grab().save(
            QString::fromStdString(std::string(VELMORA_ARTIFACTS) + "/" + name + ".png"));
    }
};

TEST_F(LauncherWindowTest, StatusWindowHasItsGeometryTextsAndHiddenButtons) {
    auto launcher = makeLauncher();
    QWidget* window = launcher->window();
    EXPECT_EQ(window->windowTitle().toStdString(), "Velmora V41 Iron Tide");
    // Where the screen has room, the window has its natural size, and the player cannot change
    // it.
    EXPECT_EQ(window->size(), QSize(560, 190));
    // Equal limits are what keeps the player from resizing the window in Qt.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry().center(),
              QGuiApplication::primaryScreen()->availableGeometry().center());

    // The text beside the spinner, both from the top left.
    const QRect label = launcher->window()->label()->geometry();
    // The spinner ends at 28 + 30 = 58, which leaves 14 pixels before the text. The text ends at
    // 72 + 460 = 532, which leaves the same margin of 28 on the right of the 560 pixels as the
    // spinner has on the left.
    EXPECT_EQ(label.topLeft(), QPoint(72, 24));
    EXPECT_EQ(label.width(), 460);
    EXPECT_EQ(launcher->window()->label()->text().toStdString(),
              "Starting Velmora\u2026\nChecking your installation.");
    EXPECT_TRUE(launcher->window()->label()->wordWrap());
    EXPECT_EQ(launcher->window()->label()->font().pixelSize(), 14);
    // The text can be selected once it is a failure report, not while it is a passing status.
    EXPECT_FALSE(launcher->window()->label()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(progress(*launcher)->geometry(), QRect(28, 24, 30, 30));
    EXPECT_TRUE(progress(*launcher)->isVisible());
    EXPECT_TRUE(progress(*launcher)->isAnimating());
    // The buttons exist from the start with their texts and are merely hidden, so showing one
    // later does not change the order of the controls. "Play Version 0" is the text before a
    // question has named a release.
    for (const auto& [name, text] :
         {std::pair{"showLogButton", "Show Launch Log"},
          std::pair{"installationHelpButton", "Installation Help"},
          std::pair{"repairButton", "Repair Game Files"},
          std::pair{"copyDetailsButton", "Copy Details"},
          std::pair{"forceQuitButton", "Force Quit"},
          std::pair{"keepPlayingButton", "Keep Playing"}, std::pair{"retryUpdateButton", "Retry"},
          std::pair{"playInstalledButton", "Play Version 0"},
          std::pair{"playNowButton", "Play Now"}}) {
        auto* button = child<QPushButton>(*launcher, name);
        EXPECT_EQ(button->text().toStdString(), text);
        EXPECT_FALSE(button->isVisible()) << name;
    }

    // The controls sit directly in the window, in this order, which is the keyboard's: the
    // text, the spinner, the download bar and its line, hidden until files download, then the
    // buttons.
    QList<QWidget*> controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Four controls for text and progress and nine buttons. This has to stop the test when it
    // fails, because the lines below index the list up to 12.
    ASSERT_EQ(controls.size(), 13);
    EXPECT_EQ(controls[0], launcher->window()->label());
    EXPECT_EQ(controls[1], progress(*launcher));
    EXPECT_EQ(controls[2], downloadBar(*launcher));
    EXPECT_EQ(controls[3], downloadText(*launcher));
    EXPECT_EQ(controls[4], showLog(*launcher));
    EXPECT_EQ(controls[5], help(*launcher));
    EXPECT_EQ(controls[6], child<QPushButton>(*launcher, "repairButton"));
    EXPECT_EQ(controls[7], child<QPushButton>(*launcher, "copyDetailsButton"));
    EXPECT_EQ(controls[8], child<QPushButton>(*launcher, "forceQuitButton"));
    EXPECT_EQ(controls[9], child<QPushButton>(*launcher, "keepPlayingButton"));
    EXPECT_EQ(controls[10], child<QPushButton>(*launcher, "retryUpdateButton"));
    EXPECT_EQ(controls[11], child<QPushButton>(*launcher, "playInstalledButton"));
    EXPECT_EQ(controls[12], child<QPushButton>(*launcher, "playNowButton"));
    EXPECT_FALSE(downloadBar(*launcher)->isVisible());
    EXPECT_FALSE(downloadText(*launcher)->isVisible());
}

// The values in the braces fill DownloadView by position, so they must stay in the order of its
// fields.
DownloadView LauncherWindowTest::viewOf(ArmStandaloneLauncher& l) {
    // The condition is never met, so this handles events for the whole 0.05 seconds rather than
    // stopping at the first change.
    processEventsUntil([] { return false; }, 0.05);
    return {l.window()->label()->text().toStdString(),
            downloadBar(l)->isVisible(),
            downloadBar(l)->value(),
            downloadText(l)->text().toStdString(),
            downloadText(l)->isVisible(),
            downloadBar(l)->maximum()};
}

const std::string downloading = "Downloading Velmora updates\u2026";

// Plays a download of 24 files against a clock set by hand and takes six views of the window, one
// after each step that could change it. The views are compared at the end, so a failure shows the
// whole course of the phase.
TEST_F(LauncherWindowTest, DownloadsShowABarAndALineUnderTheStatusUntilTheirPhaseEnds) {
    // Declared empty before the stage, which captures it by reference. It is filled before the
    // launch runs the stage, so the stage finds a launcher there.
    std::unique_ptr<ArmStandaloneLauncher> launcher;
    // The time in seconds that the download display is given. It moves only where the stage sets
    // it, which makes the rates and remaining times below exact.
    double now = 0;
    std::vector<DownloadView> views;
    auto look = [&] { views.push_back(viewOf(*launcher)); };
    constexpr std::int64_t total = 1'500'000'000;
    update = [&](const UpdateRequest& request) -> std::int64_t {
        const auto& downloads = request.downloads;
        request.status(downloading);
        // The clock is set before the calls that are to happen at that moment, here and at each
        // later step.
        now = 100.0;
        downloads.began();
        downloads.started(24, total);
        look();
        request.status(downloading);
        // Within a refresh of the last update: counted, not shown yet.
        now = 100.1;
        downloads.arrived(1'000'000);
        look();
        now = 101.0;
        // The argument is what arrived since the last call, not a running total: 1 MB and 23 MB
        // make the 24 MB that the line shows.
        downloads.arrived(23'000'000);
        look();
        now = 113.0;
        // Brings the sum to 312 MB. The 288 MB since 101.0 took 12 seconds, which is 24 MB/s
        // again.
        downloads.arrived(288'000'000);
        look();
        // The last byte is shown at once; the rate is that of the last five seconds and more
        // (from 101.0 on), 1476 MB in 12.05 s.
        now = 113.05;
        // The rest of the total, 1188 MB, arrives only 0.05 seconds after the last update. An
        // ordinary arrival that close would wait for the next refresh, as the one at 100.1 does.
        downloads.arrived(total - 312'000'000);
        look();
        // The elapsed time agrees with the clock: from 100.0 to 113.05.
        downloads.finished({.files = 24, .bytes = total, .elapsedSeconds = 13.05});
        look();
        request.status("Applying verified Velmora updates\u2026");
        return 0;
    };
    launcher = makeLauncher();
    // The clock belongs to the launcher's sequence, so it can be set only once the launcher
    // exists, and it must be in place before the launch starts.
    launcher->sequence().setDownloadClock([&] { return now; });
    EXPECT_EQ(launch(*launcher), std::nullopt);
    // The bar counts thousandths of the total: 24 MB of 1500 MB is 16 and 312 MB is 208. With 1476
    // MB left at 24 MB/s, 61.5 seconds read as about 1 min, and with 1188 MB left, 49.5 seconds
    // read as about 50 s. When the last byte is there, no remaining time is written. The end of
    // the phase also resets the value and the line, not just their visibility.
    const std::vector<DownloadView> expected{
        {downloading, true, 0, "1.5 GB to download", true},
        {downloading, true, 0, "1.5 GB to download", true},
        {downloading, true, 16, "24 MB of 1.5 GB \u00b7 24 MB/s \u00b7 about 1 min left", true},
        {downloading, true, 208, "312 MB of 1.5 GB \u00b7 24 MB/s \u00b7 about 50 s left", true},
        {downloading, true, 1000, "1.5 GB of 1.5 GB \u00b7 122 MB/s", true},
        {downloading, false, 0, "", false},
    };
    EXPECT_EQ(views, expected);
    // The status texts stay as they were, and the bar stays gone.
    EXPECT_FALSE(downloadBar(*launcher)->isVisible());
    EXPECT_FALSE(downloadText(*launcher)->isVisible());
    // The three status lines must begin where the log first speaks of downloading. So the progress
    // shown in the window puts nothing between them, and a status that is repeated is logged
    // twice.
    EXPECT_EQ(log().find("Downloading Velmora updates\u2026\nDownloading Velmora updates\u2026\n"
                         "Applying verified Velmora updates\u2026\n"),
              log().find("Downloading"));
}

// Covers the time before the number of files is known, when bytes of the listing arrive but there
// is no total to measure them against.
TEST_F(LauncherWindowTest, ASlowListingShowsABusyBarThenCountsInTheTotal) {
    std::unique_ptr<ArmStandaloneLauncher> launcher;
    double now = 0;
    std::vector<DownloadView> views;
    auto look = [&] { views.push_back(viewOf(*launcher)); };
    // The stage sets no status in this test, so the text that the launch showed before the stage
    // stays in each view.
    const std::string checking = "Checking game integrity and signed updates\u2026";
    update = [&](const UpdateRequest& request) -> std::int64_t {
        const auto& downloads = request.downloads;
        now = 100.0;
        downloads.began();
        look();
        // A listing that arrives within a second shows nothing.
        now = 100.5;
        // Half a second after the phase began, so neither the bar nor the line may appear yet.
        downloads.arrived(500);
        look();
        now = 101.2;
        // Now 2000 bytes have come in 1.2 seconds, which is 1.67 kB/s and is written as 1.7. The
        // phase is more than a second old, so the bar appears.
        downloads.arrived(1500);
        look();
        // The files to fetch: the listing's 2 kB count in the rate, not in what the files need.
        now = 102.0;
        // Gives the bar its range. The rate is 2000 bytes in 2 seconds, or 1.0 kB/s, and the 8000
        // bytes of the file are all still to come, so 8 seconds are left.
        downloads.started(1, 8000);
        look();
        downloads.finished({.files = 1, .bytes = 8000, .elapsedSeconds = 2});
        look();
        return 0;
    };
    launcher = makeLauncher();
    launcher->sequence().setDownloadClock([&] { return now; });
    EXPECT_EQ(launch(*launcher), std::nullopt);
    // The third row gives a maximum of 0, which Qt draws as a busy bar. The fourth leaves the
    // maximum out and so expects the bar back at its range of 1000.
    const std::vector<DownloadView> expected{
        {checking, false, 0, "", false},
        {checking, false, 0, "", false},
        {checking, true, 0, "2.0 kB \u00b7 1.7 kB/s", true, 0},
        {checking, true, 0, "0 B of 8.0 kB \u00b7 1.0 kB/s \u00b7 about 8 s left", true},
        {checking, false, 0, "", false},
    };
    EXPECT_EQ(views, expected);
}

TEST_F(LauncherWindowTest, AFailureDuringDownloadsTakesTheBarAway) {
    std::unique_ptr<ArmStandaloneLauncher> launcher;
    bool shownBeforeFailure = false;
    update = [&](const UpdateRequest& request) -> std::int64_t {
        request.status(downloading);
        request.downloads.started(2, 1000);
        request.downloads.arrived(500);
        // The stage holds the window's thread, so it has to handle events itself, for up to 5
        // seconds, before the bar can be seen.
        processEventsUntil([&] { return downloadBar(*launcher)->isVisible(); }, 5);
        shownBeforeFailure = downloadBar(*launcher)->isVisible();
        // A stage that ends without telling the phase's end (the updater always tells it).
        throw ProductionGameUpdater::Invalid("Installed Iron Tide game is missing.");
    };
    launcher = makeLauncher();
    // A failure in the stage ends the launch with the exception's message as it stands, without
    // the heading that the window adds.
    EXPECT_EQ(launch(*launcher), (LaunchEnd{-1, "Installed Iron Tide game is missing."}));
    // The bar may go a moment after the launch has returned, so the events are handled until it is
    // hidden or 5 seconds have passed.
    processEventsUntil([&] { return !downloadBar(*launcher)->isVisible(); }, 5);
    // Without this check the test would also pass if the bar had never been shown.
    EXPECT_TRUE(shownBeforeFailure);
    EXPECT_FALSE(downloadBar(*launcher)->isVisible());
    EXPECT_FALSE(downloadText(*launcher)->isVisible());
    EXPECT_TRUE(help(*launcher)->isVisible());
}

// Puts the widest progress line under two status texts of different length, then checks the places
// and sizes that the window chose.
TEST_F(LauncherWindowTest, TheDownloadBarAndItsLineFitUnderTheStatusText) {
    auto launcher = makeLauncher();
    QProgressBar* bar = downloadBar(*launcher);
    QLabel* line = downloadText(*launcher);
    const QRect window(QPoint(0, 0), launcher->window()->size());
    for (const char* status : {"Downloading Velmora updates\u2026",
                               "Checking game integrity and signed updates\u2026"}) {
        launcher->window()->showStatus(QString::fromUtf8(status));
        launcher->window()->showDownloadProgress(
            0, QString::fromUtf8("999.9 GB of 999.9 GB \u00b7 999 MB/s \u00b7 about 59 min left"));
        QCoreApplication::processEvents();
        // The status stays whole above the bar, and the window keeps its size.
        const QLabel& label = *launcher->window()->label();
        // The height for a width is what the wrapped text needs, so a label at least that high
        // does not cut its text.
        EXPECT_GE(label.height(), label.heightForWidth(label.width())) << status;
        EXPECT_GE(bar->y(), label.geometry().bottom()) << status;
        EXPECT_EQ(launcher->window()->size(), QSize(560, 190));
    }
    // The bar takes the same column as the status text, 72 to 532, so the two line up beside the
    // spinner.
    EXPECT_EQ(bar->x(), 72);
    EXPECT_EQ(bar->width(), 460);
    EXPECT_EQ(bar->height(), 14);
    EXPECT_EQ(line->x(), 72);
    EXPECT_EQ(line->height(), 20);
    EXPECT_GT(line->y(), bar->geometry().bottom());
    EXPECT_TRUE(window.contains(bar->geometry()));
    EXPECT_TRUE(window.contains(line->geometry()));
    EXPECT_EQ(bar->minimum(), 0);
    // The range is fixed at thousandths rather than bytes. A total such as 1.5 GB would come close
    // to the limit of the bar's int, and larger ones would pass it.
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(line->font().pixelSize(), 13);
    // The longest lines the launcher can write stay on their one line.
    for (const char* text : {"999.9 GB of 999.9 GB \u00b7 999 MB/s \u00b7 about 59 min left",
                             "999 MB of 999 MB \u00b7 999 kB/s \u00b7 about 23 h 59 min left"}) {
        EXPECT_TRUE(fitsFrame(line->fontMetrics(), line->size(), QString::fromUtf8(text))) << text;
        // The check above lets a text wrap as long as it fits the frame. This one demands that the
        // unwrapped text is no wider than the label.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(QString::fromUtf8(text)), line->width())
            << text;
    }
}

// Calls the window directly, without an update stage, since what matters is how the button follows
// the bar and what a press changes for good.
TEST_F(LauncherWindowTest, PlayNowComesAndGoesWithTheDownloadBarUntilItIsPressed) {
    auto launcher = makeLauncher();
    LauncherWindow& window = *launcher->window();
    QPushButton* playNow = window.button(LauncherWindow::Button::playNow);
    const QString line = QString::fromUtf8("8.3 MB to download");
    window.showDownloadProgress(0, line);
    EXPECT_TRUE(playNow->isVisible());
    // Offered, not pressed by a stray Enter: the focus stays where it was.
    EXPECT_FALSE(playNow->hasFocus());
    // The same place that the first button of a failure report takes.
    EXPECT_EQ(playNow->geometry().topLeft(), QPoint(28, 150));
    window.hideDownloadProgress();
    EXPECT_FALSE(playNow->isVisible());

    // Showing progress again after it was hidden offers the button again, because it has not been
    // pressed yet.
    window.showDownloadProgress(1, line);
    ASSERT_TRUE(playNow->isVisible());
    press(playNow);
    // The press hides the button at once and changes the status, before the downloads have told
    // the window anything.
    EXPECT_FALSE(playNow->isVisible());
    EXPECT_EQ(window.label()->text().toStdString(),
              "Stopping the download and checking the installed game files\u2026");
    // The downloads stop a moment later; their last frames do not bring it back.
    window.showDownloadProgress(2, line);
    EXPECT_FALSE(playNow->isVisible());
    // Progress still moves the bar after the press. Only the offer is withdrawn.
    EXPECT_TRUE(downloadBar(*launcher)->isVisible());
}

// The window on a screen of a given available area, at one of its screens.
enum class Screen { status, download, report, question, updateQuestion };
// One row of the layout test. The name also names the test and its screenshot, and the area is in
// logical pixels: 800 × 600 at a scale factor of 2 is 400 × 300, and at 2.5 it is 320 × 240.
struct FitCase {
    std::string name;
    QRect area;
    Screen screen;
};
void PrintTo(const FitCase& row, std::ostream* out) {
    *out << row.name;
}

class WindowFitTest : public LauncherWindowTest, public ::testing::WithParamInterface<FitCase> {
  public:
    // Twelve folders of 40 characters: a home folder far deeper than the window is wide.
    static std::string deepHome() {
        // The path holds no spaces, so a text that names a file below it can't be wrapped between
        // words alone.
        std::string path;
        for (int level = 0; level < 12; ++level)
            path += "/players-home-folder-with-a-rather-long-nm";
        return path;
    }
    // Brings the window to one of its screens with the longest texts in use there, so that a
    // layout which holds here also holds for shorter ones. The area must be set before this is
    // called.
    void show(ArmStandaloneLauncher& launcher, Screen screen) {
        LauncherWindow& window = *launcher.window();
        switch (screen) {
            case Screen::status:
                // The largest 64-bit number gives the version 19 digits, and the note goes on a
                // line of its own below the two lines of the status.
                window.showStatus(QString::fromStdString(startupText(
                    "Starting Vesperine\u2026\nKeep this window open. The game can take a few "
                    "minutes to appear.",
                    "Update unavailable. Using verified installed update v" +
                        std::to_string(INT64_MAX) + ".")));
                break;
            case Screen::download:
                window.showStatus(QString::fromUtf8("Downloading Velmora updates\u2026"));
                window.showDownloadProgress(
                    500, QString::fromUtf8(
                             "999.9 GB of 999.9 GB \u00b7 999 MB/s \u00b7 about 23 h 59 min left"));
                break;
            case Screen::report: {
                const std::string message =
                    "Open the original Iron Tide app to finish setting up the existing Wine "
                    "prefix.";
                // Goes through the launcher rather than the window, because the report adds a
                // heading and the log's path to the message.
                launcher.failed(LauncherError(message, 3, message));
                break;
            }
            case Screen::question:
                window.askHowToCloseGame(QString::fromUtf8("Closing Vesperine\u2026"));
                break;
            case Screen::updateQuestion:
                // The longest reason, and the longest release to play.
                window.askAboutUpdate(
                    QString::fromUtf8("Update unavailable.\nA downloaded file did not match its "
                                      "signature: it was damaged on the way or on the update "
                                      "server."),
                    INT64_MAX);
                break;
        }
        // Gives the window a tenth of a second to settle its layout before it is measured.
        processEventsUntil([] { return false; }, 0.1);
    }
};

// Shows one screen in one area, then checks the window against the area, the controls against the
// window and against one another, and the texts against their controls.
TEST_P(WindowFitTest, TheWindowFitsTheAreaAndNothingInItIsCutOrCovered) {
    const FitCase& row = GetParam();
    // The home folder is changed before the log is written and the launcher is built, so that both
    // use the deep path.
    home = dir.path().string() + deepHome();
    // An empty log is enough for the report to offer its button and name its path, which makes the
    // report as full as it can be.
    writeFile(state() / "launch.log", "");
    auto launcher = makeLauncher();
    LauncherWindow& window = *launcher->window();
    // Replaces the real screen's area, so small screens can be tested on whatever display runs the
    // tests. The function refers to the row, which outlives the window.
    window.setAvailableArea([&] { return row.area; });
    show(*launcher, row.screen);

    // The frame geometry includes what the window manager draws around the window, where there is
    // such a frame.
    EXPECT_TRUE(row.area.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " " << window.width()
        << "x" << window.height();
    // Shrinking is allowed only where the natural size does not fit. An area of 1280 × 900 must
    // give 560 × 190, while 400 × 300 is too narrow and leaves the size open.
    if (row.area.width() >= 560 && row.area.height() >= 190) {
        EXPECT_EQ(window.size(), QSize(560, 190));
    }
    // Controls have their places relative to the window, so the frame to hold them starts at 0, 0
    // and not at the window's place on the screen.
    const QRect inside(QPoint(), window.size());
    std::vector<QWidget*> shown;
    for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!control->isVisible()) continue;
        EXPECT_TRUE(inside.contains(control->geometry())) << control->objectName().toStdString();
        // A control is compared with the visible ones before it, so each pair is looked at once
        // and no control is compared with itself.
        for (QWidget* other : shown) {
            EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                << control->objectName().toStdString() << " covers "
                << other->objectName().toStdString();
        }
        shown.push_back(control);
        // Each label's text wraps within it; each button's text is whole.
        if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->objectName().toStdString();
            EXPECT_TRUE(fitsFrame(label->fontMetrics(), label->size(), label->text()))
                << label->text().toStdString();
        }
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            // The size hint is the width the button asks for to show its text. Unlike a label, the
            // button does not wrap, so less width would cut the text.
            EXPECT_GE(button->width(), button->sizeHint().width())
                << button->objectName().toStdString();
        }
    }
    screenshotOf(window, "window-" + row.name);
}

// The rows with room check that the natural size is kept, the others that the window shrinks. The
// row below a panel starts at y = 24 and is 276 high, so it ends at 300 like its neighbours, and a
// window placed at the top edge would fail it. The names become parts of test names, which must be
// unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Areas, WindowFitTest,
    ::testing::Values(
        FitCase{"StatusWithRoom", QRect(0, 0, 1280, 900), Screen::status},
        FitCase{"ReportWithRoom", QRect(0, 0, 1280, 900), Screen::report},
        FitCase{"QuestionWithRoom", QRect(0, 0, 1280, 900), Screen::question},
        FitCase{"UpdateQuestionWithRoom", QRect(0, 0, 1280, 900), Screen::updateQuestion},
        // 800 × 600 at scale 2, below a panel.
        FitCase{"StatusAtScaleTwo", QRect(0, 0, 400, 300), Screen::status},
        FitCase{"DownloadAtScaleTwo", QRect(0, 0, 400, 300), Screen::download},
        FitCase{"ReportAtScaleTwo", QRect(0, 0, 400, 300), Screen::report},
        FitCase{"QuestionAtScaleTwo", QRect(0, 0, 400, 300), Screen::question},
        FitCase{"UpdateQuestionAtScaleTwo", QRect(0, 0, 400, 300), Screen::updateQuestion},
        FitCase{"ReportBelowAPanel", QRect(0, 24, 400, 276), Screen::report},
        // 800 × 600 at scale 2.5.
        FitCase{"StatusAtScaleTwoAndAHalf", QRect(0, 0, 320, 240), Screen::status},
        FitCase{"DownloadAtScaleTwoAndAHalf", QRect(0, 0, 320, 240), Screen::download},
        FitCase{"ReportAtScaleTwoAndAHalf", QRect(0, 0, 320, 240), Screen::report},
        FitCase{"UpdateQuestionAtScaleTwoAndAHalf", QRect(0, 0, 320, 240), Screen::updateQuestion}),
    [](const auto& info) { return info.param.name; });

// The launch reports its status from another thread, while widgets may be touched only on the
// window's thread. So the text reaches the window through its event queue, and the log gets it
// separately.
TEST_F(LauncherWindowTest, StatusFromTheBackgroundShowsTheLastTextAndLogsOnlyAnOpenLog) {
    auto launcher = makeLauncher();
    std::thread([&] {
        launcher->status("first");
        launcher->status("second");
    }).join();
    // The thread has ended by now, so both texts have been handed over before the events are
    // handled, and the later one must win.
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher->window()->label()->text().toStdString(), "second");
    // With no log open, a status goes to the window alone and creates no file.
    EXPECT_EQ(log(), "(none)");

    launcher->sequence().log().open(Folder::open(state()), LaunchLog::fileName);
    std::thread([&] {
        launcher->status("third");
        launcher->status("two\nlines");
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher->window()->label()->text().toStdString(), "two\nlines");
    // The log is written in the order of the calls. A line break within a status is kept, so one
    // status can take two lines.
    EXPECT_EQ(log(), "third\ntwo\nlines\n");
}

TEST(StartupTextTest, AddsTheNoteOnALineOfItsOwn) {
    EXPECT_EQ(startupText("text", std::nullopt), "text");
    EXPECT_EQ(startupText("text", "note"), "text\nnote");
    // An empty note is still a note and gets its line break. Only a note that is not there leaves
    // the text as it is.
    EXPECT_EQ(startupText("text", ""), "text\n");
}

TEST_F(LauncherWindowTest, ReportWithALogOffersBothButtons) {
    // This file alone, with nothing of a finished setup beside it, makes the launch fail after its
    // log has been opened.
    writeFile(state() / "installed-v41.json", "{}");
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    const std::string message =
        "Complete one successful setup with the original Iron Tide Mac app first.";
    EXPECT_EQ(
        launcher->window()->label()->text().toStdString(),
        "Velmora could not start.\n" + message + "\nLog: " + (state() / "launch.log").string());
    EXPECT_EQ(launcher->window()->label()->geometry().topLeft(), QPoint(28, 24));
    // Without the spinner, the text moves from 72 to 28 and takes the whole width between the
    // margins: 560 - 2 × 28 = 504.
    EXPECT_EQ(launcher->window()->label()->width(), 504);
    EXPECT_TRUE(launcher->window()->label()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(launcher->window()->label()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_FALSE(progress(*launcher)->isVisible());
    EXPECT_FALSE(progress(*launcher)->isAnimating());
    EXPECT_TRUE(showLog(*launcher)->isVisible());
    // The buttons stand in a row with gaps of 8: the first ends at 28 + 142 = 170, the next starts
    // at 178 and ends at 324, and the third starts at 332.
    EXPECT_EQ(showLog(*launcher)->geometry(), QRect(28, 150, 142, 26));
    EXPECT_TRUE(help(*launcher)->isVisible());
    EXPECT_EQ(help(*launcher)->geometry(), QRect(178, 150, 146, 26));
    EXPECT_TRUE(copyDetails(*launcher)->isVisible());
    EXPECT_EQ(copyDetails(*launcher)->geometry().topLeft(), QPoint(332, 150));
    // The log gets the bare message, while the heading and the log's path are for the window.
    EXPECT_EQ(log(), sessionLine() + "launcher_r2 launcher failed: " + message + "\n");

    showLog(*launcher)->click();
    help(*launcher)->click();
    // The journal keeps the order of the clicks, and the first button reveals the log file itself
    // rather than its folder.
    EXPECT_EQ(workspace.journal,
              (std::vector<std::string>{"reveal " + (state() / "launch.log").string(),
                                        "open https://help.velmora.test/install.html"}));
}

TEST_F(LauncherWindowTest, ReportWithoutALogOffersOnlyHelp) {
    // Fails the check of the machine, which comes before the log is opened, so there is no log to
    // offer.
    host.arm = 0;
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    EXPECT_EQ(launcher->window()->label()->text().toStdString(),
              "Velmora could not start.\nThis Mac client requires Apple silicon and macOS 26.4 or "
              "later.");
    EXPECT_FALSE(showLog(*launcher)->isVisible());
    EXPECT_TRUE(help(*launcher)->isVisible());
    // The hidden button leaves no gap: help moves to the left margin, and the next button follows
    // at 28 + 146 + 8 = 182.
    EXPECT_EQ(help(*launcher)->geometry(), QRect(28, 150, 146, 26));
    EXPECT_EQ(copyDetails(*launcher)->geometry().topLeft(), QPoint(182, 150));
}

TEST_F(LauncherWindowTest, EarlierLogIsOfferedAfterAFailureBeforeTheLogOpens) {
    writeFile(state() / "launch.log", "an earlier launch\n", 0600);
    host.arm = 0;
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    // The failed launch did not get as far as opening the log, so the earlier content must be
    // untouched.
    EXPECT_EQ(readFile(state() / "launch.log"), "an earlier launch\n");
    EXPECT_TRUE(showLog(*launcher)->isVisible());
    EXPECT_EQ(help(*launcher)->x(), 178);
    EXPECT_TRUE(launcher->window()->label()->text().endsWith(
        QString::fromStdString("\nLog: " + (state() / "launch.log").string())));
}

TEST_F(LauncherWindowTest, ShowLaunchLogAfterTheLogWasDeletedHidesItsButton) {
    // Makes the signature check fail, which happens late enough for this launch to have written a
    // log.
    codesign("exit 1");
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    ASSERT_TRUE(showLog(*launcher)->isVisible());
    std::filesystem::remove(state() / "launch.log");

    // The click looks for the log again instead of relying on what was there when the report
    // appeared. Finding none, it hides the button, closes the gap and reveals nothing.
    showLog(*launcher)->click();
    EXPECT_FALSE(showLog(*launcher)->isVisible());
    EXPECT_EQ(help(*launcher)->geometry(), QRect(28, 150, 146, 26));
    EXPECT_TRUE(help(*launcher)->isVisible());
    EXPECT_TRUE(workspace.journal.empty());
}

// The report looks at the log through the state folder the launch held, never through a link
// swapped in for it afterwards.
TEST_F(LauncherWindowTest, TheReportLooksAtTheLogInTheHeldStateFolder) {
    codesign("exit 1");
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    ASSERT_TRUE(showLog(*launcher)->isVisible());
    const std::filesystem::path moved = state().string() + "-moved";
    const std::filesystem::path elsewhere = state().string() + "-elsewhere";
    // An open folder stays the same folder when it is renamed, so the launch still holds this one
    // under its new name.
    std::filesystem::rename(state(), moved);
    writeFile(elsewhere / "launch.log", "not this launch's\n", 0600);
    std::filesystem::create_directory_symlink(elsewhere, state());
    // Now the two ways of looking give different answers: the held folder has no log, while the
    // old path leads through the link to another file of that name. A look by path would keep the
    // button and reveal that file.
    std::filesystem::remove(moved / "launch.log");

    showLog(*launcher)->click();
    EXPECT_FALSE(showLog(*launcher)->isVisible());
    EXPECT_TRUE(workspace.journal.empty());
}

TEST_F(LauncherWindowTest, HelpIsOpenedOnlyForAValidSite) {
    // The space makes the host invalid. The button is still offered, but a click must not hand
    // such an address to the desktop.
    constants.helpSite = "https://bad host";
    host.arm = 0;
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    ASSERT_TRUE(help(*launcher)->isVisible());
    help(*launcher)->click();
    EXPECT_TRUE(workspace.journal.empty());
}

TEST_F(LauncherWindowTest, ReportDuringTheWatchStopsItAndBringsTheWindowBack) {
    auto launcher = makeLauncher();
    // Starts the watch by hand, as if the game had been started, so the report has something to
    // stop.
    launcher->bridge().watchForGameWindow(std::nullopt);
    launcher->window()->showMinimized();
    // Minimized and hidden, the window has two states to come back from, and the checks below
    // cover both.
    launcher->window()->hide();
    launcher->failed(
        LauncherError("Vesperine exited with code 3.", 3, "Vesperine exited with code 3."));
    QCoreApplication::processEvents();
    EXPECT_FALSE(launcher->bridge().isWatchingForGameWindow());
    EXPECT_TRUE(launcher->window()->isVisible());
    EXPECT_FALSE(launcher->window()->isMinimized());
    EXPECT_EQ(launcher->window()->label()->text().toStdString(),
              "Velmora could not start.\nVesperine exited with code 3.");
}

TEST_F(LauncherWindowTest, ReportWhoseLogNothingShowsSaysSoOnALineOfItsOwn) {
    for (const bool shows : {true, false}) {
        // The journal is shared by both rounds, so it is emptied for each to count only its own
        // clicks.
        workspace.journal.clear();
        workspace.revealShows = shows;
        writeFile(state() / "installed-v41.json", "{}");
        auto launcher = makeLauncher();
        ASSERT_TRUE(launch(*launcher));
        const std::string report =
            "Velmora could not start.\nComplete one successful setup with the original Iron Tide "
            "Mac app first.\nLog: " +
            (state() / "launch.log").string();
        // Clicked twice to show that the extra line is added once, and that a failed try does not
        // keep the next click from trying again.
        showLog(*launcher)->click();
        showLog(*launcher)->click();
        EXPECT_EQ(launcher->window()->label()->text().toStdString(),
                  shows ? report : report + "\nNo file manager or text viewer could show the log.");
        // The report has grown by a line after it was laid out, so the label must have been given
        // room for it.
        EXPECT_TRUE(fitsFrame(launcher->window()->label()->fontMetrics(),
                              launcher->window()->label()->size(),
                              launcher->window()->label()->text()));
        const std::string reveal = "reveal " + (state() / "launch.log").string();
        EXPECT_EQ(workspace.journal, (std::vector<std::string>{reveal, reveal}));
        // The log is still there, so the button stays, unlike when the log was deleted.
        EXPECT_TRUE(showLog(*launcher)->isVisible());
    }
}

TEST_F(LauncherWindowTest, TheWindowCarriesOurIcon) {
    auto launcher = makeLauncher();
    // Drawn by the svg icon engine: none without it.
    const QImage icon = launcher->window()->windowIcon().pixmap(QSize(128, 128)).toImage();
    // Stops the test here, because the pixels read below need an image of the expected size.
    ASSERT_FALSE(icon.isNull());
    ASSERT_EQ(icon.size(), QSize(128, 128));
    // The rounded corner is clear; above the V is the dark blue of the sky.
    EXPECT_EQ(qAlpha(icon.pixel(1, 1)), 0);
    // Half way across and near the top. The colour is compared with a tolerance of 8 in each
    // channel, so small differences in drawing do not matter.
    const QColor sky = icon.pixelColor(64, 10);
    EXPECT_NEAR(sky.red(), 0x1d, 8);
    EXPECT_NEAR(sky.green(), 0x3b, 8);
    EXPECT_NEAR(sky.blue(), 0x5c, 8);
}

// The report driven from the keyboard: which button has the focus, what the keys did, and
// whether the window is still open.
struct KeyboardCase {
    // Chooses how the launch fails: after its log was opened, or before. That decides whether the
    // log's button is there and which control has the focus first.
    bool withLog;
    std::vector<Qt::Key> keys;
    // The object name of the control that has the focus after the last key.
    std::string focused;
    // The word "reveal" alone stands for revealing this launch's log, whose path is known only
    // when the test runs. Other entries are compared as they are.
    std::vector<std::string> journal;
    bool open;
};
void PrintTo(const KeyboardCase& row, std::ostream* out) {
    *out << (row.withLog ? "with a log," : "without a log,");
    for (Qt::Key key : row.keys) *out << " " << QKeySequence(key).toString().toStdString();
}

class LauncherKeyboardTest : public LauncherWindowTest,
                             public ::testing::WithParamInterface<KeyboardCase> {
  public:
    // Presses and releases `key` where the window's focus is, as the keyboard does.
    static void press(QWidget& window, Qt::Key key) {
        // The target is chosen once for both events, so the release goes where the press went even
        // if the press moved the focus. Sending events directly also works when the window is not
        // the active one.
        QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        // The release is needed too: a Qt button answers the space bar when it is let go, not when
        // it is pressed.
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &down);
        QApplication::sendEvent(target, &up);
    }
};

TEST_P(LauncherKeyboardTest, TheReportAnswersTheKeyboard) {
    const KeyboardCase& row = GetParam();
    if (row.withLog) {
        writeFile(state() / "installed-v41.json", "{}");
    } else {
        host.arm = 0;
    }
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    EXPECT_TRUE(launcher->reportShown());
    QWidget& window = *launcher->window();
    // The focus is looked up anew for each key, so a Tab decides where the next key goes.
    for (Qt::Key key : row.keys) press(window, key);
    ASSERT_NE(window.focusWidget(), nullptr);
    EXPECT_EQ(window.focusWidget()->objectName().toStdString(), row.focused);
    std::vector<std::string> expected;
    for (const std::string& entry : row.journal) {
        // Turns the short form of the table into the full entry with the log's path.
        expected.push_back(entry == "reveal" ? "reveal " + (state() / "launch.log").string()
                                             : entry);
    }
    EXPECT_EQ(workspace.journal, expected);
    EXPECT_EQ(window.isVisible(), row.open);
}

// The journal's entry for a press of the help button, shared by the rows below.
const std::string help = "open https://help.velmora.test/install.html";

// With a log, Tab goes from the log's button to help, to copying and then to the text, so three
// presses reach the text. Without a log, help comes first and two are enough. Escape closes the
// report from a button and from the text alike.
INSTANTIATE_TEST_SUITE_P(
    Table, LauncherKeyboardTest,
    ::testing::Values(
        KeyboardCase{true, {}, "showLogButton", {}, true},
        KeyboardCase{true, {Qt::Key_Return}, "showLogButton", {"reveal"}, true},
        KeyboardCase{true, {Qt::Key_Enter}, "showLogButton", {"reveal"}, true},
        KeyboardCase{true, {Qt::Key_Space}, "showLogButton", {"reveal"}, true},
        KeyboardCase{true, {Qt::Key_Tab, Qt::Key_Return}, "installationHelpButton", {help}, true},
        KeyboardCase{true, {Qt::Key_Tab, Qt::Key_Tab}, "copyDetailsButton", {}, true},
        // The report's text is reached too, to be selected and copied.
        KeyboardCase{true, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab}, "label", {}, true},
        KeyboardCase{
            true, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Escape}, "label", {}, false},
        KeyboardCase{true, {Qt::Key_Escape}, "showLogButton", {}, false},
        KeyboardCase{false, {}, "installationHelpButton", {}, true},
        KeyboardCase{false, {Qt::Key_Return}, "installationHelpButton", {help}, true},
        KeyboardCase{false, {Qt::Key_Tab, Qt::Key_Tab}, "label", {}, true},
        KeyboardCase{false, {Qt::Key_Escape}, "installationHelpButton", {}, false}));

TEST_F(LauncherWindowTest, TheReportsTextIsSelectedAndCopiedFromTheKeyboard) {
    writeFile(state() / "installed-v41.json", "{}");
    auto launcher = makeLauncher();
    ASSERT_TRUE(launch(*launcher));
    QWidget& window = *launcher->window();
    // Passes the three buttons and reaches the text, which the next line makes sure of before keys
    // are sent to it.
    for (int tab = 0; tab < 3; ++tab) LauncherKeyboardTest::press(window, Qt::Key_Tab);
    ASSERT_EQ(window.focusWidget(), launcher->window()->label());
    // Emptied so that text left by an earlier test cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    for (const QKeySequence::StandardKey key : {QKeySequence::SelectAll, QKeySequence::Copy}) {
        // The keys for selecting and copying depend on the platform, so they are asked from Qt.
        // The first key of the sequence carries its modifiers with it.
        const QKeyCombination combination = QKeySequence(key)[0];
        QKeyEvent down(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
        QApplication::sendEvent(window.focusWidget(), &down);
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text(), launcher->window()->label()->text());
    EXPECT_TRUE(launcher->window()->label()->text().startsWith("Velmora could not start.\n"));
}

TEST_F(LauncherWindowTest, CopyDetailsCopiesTheMessageAndTheLogsPathWhenThereIsOne) {
    for (const bool withLog : {true, false}) {
        if (withLog) {
            writeFile(state() / "installed-v41.json", "{}");
        } else {
            // The file from the first round is still there, but the check of the machine comes
            // earlier, so its message is the one reported.
            host.arm = 0;
        }
        auto launcher = makeLauncher();
        ASSERT_TRUE(launch(*launcher));
        QGuiApplication::clipboard()->clear();
        copyDetails(*launcher)->click();
        const std::string expected =
            withLog ? "Velmora could not start.\nComplete one successful setup with the original "
                      "Iron Tide Mac app first.\nLog: " +
                          (state() / "launch.log").string()
                    : "Velmora could not start.\nThis Mac client requires Apple silicon and "
                      "macOS 26.4 or later.";
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
        // A log left from the first round would be offered in the second, as an earlier launch's
        // log is, and its path would be among the details copied.
        std::filesystem::remove_all(state() / "launch.log");
    }
}

// Escape closes the window in the report, so this checks that the same key does nothing while no
// report is shown.
TEST_F(LauncherWindowTest, EscapeNeverEndsARunningLaunch) {
    auto launcher = makeLauncher();
    LauncherKeyboardTest::press(*launcher->window(), Qt::Key_Escape);
    EXPECT_TRUE(launcher->window()->isVisible());
    EXPECT_FALSE(launcher->reportShown());
}

}  // namespace
}  // namespace velmora::test
