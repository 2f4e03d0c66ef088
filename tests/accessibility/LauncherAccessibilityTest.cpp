// How the launcher's window reads to a screen reader, through Qt's accessibility interfaces and
// the events Qt hands to the platform's bridge.
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <tuple>

#include "tests/launcher/LauncherFixture.h"
#include "tests/support/desktop/AccessibilityBus.h"
#include "tests/support/desktop/XServer.h"

namespace velmora::test {
namespace {

// What the bridge would have passed on to assistive technology.
struct Heard {
    QAccessible::Event type;
    QObject* source;
    std::string name;
    bool operator==(const Heard&) const = default;
};
void PrintTo(const Heard& heard, std::ostream* out) {
    *out << "{event " << heard.type << " from " << heard.source << ", \"" << heard.name << "\"}";
}

std::vector<Heard>& heard() {
    static std::vector<Heard> events;
    return events;
}

void listen(QAccessibleEvent* event) {
    QAccessibleInterface* source = event->accessibleInterface();
    heard().push_back({event->type(), event->object(),
                       source ? source->text(QAccessible::Name).toStdString() : std::string()});
}

// Qt's accessibility is active only where a platform bridge was asked for it: here the xcb
// platform on an X server of the test's own, with a session bus whose AT-SPI bus is started as a
// desktop session starts it, and the bridge told to stay on as it does for a screen reader. The
// server and the bus live as long as the process, as the application does: never destroyed, they
// go with it.
XServer* server = nullptr;
AccessibilityBus* bus = nullptr;

class AccessibleDesktop : public ::testing::Environment {
  public:
    void SetUp() override {
        server = new XServer;
        bus = new AccessibilityBus;
        ::setenv("DISPLAY", server->display().c_str(), 1);
        for (const std::string& entry : bus->environment()) {
            const std::size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ensureApplication();
        processEventsUntil([] { return QAccessible::isActive(); }, 30);
        QAccessible::installUpdateHandler(listen);
    }
};
[[maybe_unused]] ::testing::Environment* const desktop =
    ::testing::AddGlobalTestEnvironment(new AccessibleDesktop);

class LauncherAccessibility : public LauncherFixture {
  public:
    void SetUp() override {
        ASSERT_TRUE(QAccessible::isActive()) << "Qt's AT-SPI bridge is not active";
    }
    template <typename Widget>
    Widget* child(ArmStandaloneLauncher& launcher, const char* name) {
        auto* found = launcher.window()->findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QAccessibleInterface* readerOf(QObject* object) {
        return QAccessible::queryAccessibleInterface(object);
    }
    static std::string nameOf(QObject* object) {
        return readerOf(object)->text(QAccessible::Name).toStdString();
    }
    // The events heard of the given kinds from the given sources, in their order.
    static std::vector<Heard> heardOf(
        const std::vector<std::pair<QAccessible::Event, QObject*>>& wanted) {
        std::vector<Heard> result;
        std::copy_if(heard().begin(), heard().end(), std::back_inserter(result),
                     [&](const Heard& event) {
                         return std::find(wanted.begin(), wanted.end(),
                                          std::pair{event.type, event.source}) != wanted.end();
                     });
        return result;
    }
    // The window, active as the user's window is, before anything is heard.
    std::unique_ptr<ArmStandaloneLauncher> activeLauncher() {
        auto launcher = makeLauncher();
        EXPECT_TRUE(processEventsUntil([&] { return launcher->window()->isActiveWindow(); }));
        heard().clear();
        return launcher;
    }
};

TEST_F(LauncherAccessibility, TheWindowIsADialogWithAStatusAndANamedBarInPercent) {
    auto launcher = makeLauncher();
    QAccessibleInterface* window = readerOf(launcher->window());
    EXPECT_EQ(window->role(), QAccessible::Dialog);
    EXPECT_EQ(nameOf(launcher->window()), "Velmora V41 Iron Tide");

    QAccessibleInterface* status = readerOf(launcher->window()->label());
    EXPECT_EQ(status->role(), QAccessible::Notification);
    EXPECT_EQ(nameOf(launcher->window()->label()),
              "Starting Velmora\u2026\nChecking your installation.");
    EXPECT_EQ(status->text(QAccessible::Description).toStdString(), "");
    EXPECT_GE(window->indexOfChild(status), 0);

    // Each button reads by its name; those whose name does not say all tell what they do.
    for (const auto& [object, name, description] :
         {std::tuple{"showLogButton", "Show Launch Log", ""},
          std::tuple{"installationHelpButton", "Installation Help", ""},
          std::tuple{"copyDetailsButton", "Copy Details",
                     "Copies the message and the launch log\u2019s path."},
          std::tuple{"forceQuitButton", "Force Quit",
                     "Ends Vesperine now. What it has not saved is lost."},
          std::tuple{"keepPlayingButton", "Keep Playing",
                     "Vesperine goes on, and this window steps aside again."},
          std::tuple{"retryUpdateButton", "Retry",
                     "Tries the update again, keeping what has arrived."},
          std::tuple{"playInstalledButton", "Play Version 0",
                     "Starts Vesperine from the verified installed files; the update waits for "
                     "the next launch."},
          std::tuple{"playNowButton", "Play Now",
                     "Stops the download and starts Vesperine from the verified installed files; "
                     "what has arrived is kept for the next launch."}}) {
        auto* button = child<QPushButton>(*launcher, object);
        EXPECT_EQ(readerOf(button)->role(), QAccessible::Button) << object;
        EXPECT_EQ(nameOf(button), name);
        EXPECT_EQ(readerOf(button)->text(QAccessible::Description).toStdString(), description);
        EXPECT_NE(readerOf(button)->actionInterface(), nullptr) << object;
    }
    // The status is no text to select until the report.
    EXPECT_EQ(status->textInterface(), nullptr);
    EXPECT_FALSE(status->state().selectableText);

    auto* bar = child<QProgressBar>(*launcher, "downloadBar");
    QAccessibleInterface* progress = readerOf(bar);
    EXPECT_EQ(progress->role(), QAccessible::ProgressBar);
    EXPECT_EQ(nameOf(bar), "Download progress");
    QAccessibleValueInterface* value = progress->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toDouble(), 0.0);
    EXPECT_EQ(value->maximumValue().toDouble(), 100.0);
    bar->setValue(208);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 20.8);
    bar->setValue(1000);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 100.0);
    // A reader's Increase or Decrease does not move the bar.
    value->setCurrentValue(50.0);
    EXPECT_EQ(bar->value(), 1000);
}

TEST_F(LauncherAccessibility, EachNewStatusIsAnnouncedOnce) {
    auto launcher = activeLauncher();
    const std::string checking = "Checking game integrity and signed updates\u2026";
    const std::string downloading = "Downloading Velmora updates\u2026";
    std::thread([&] {
        launcher->status(checking);
        launcher->status(checking);
        launcher->status(downloading);
    }).join();
    processEventsUntil(
        [&] { return launcher->window()->label()->text().toStdString() == downloading; });
    EXPECT_EQ(
        heardOf({{QAccessible::ObjectShow, launcher->window()->label()}}),
        (std::vector<Heard>{{QAccessible::ObjectShow, launcher->window()->label(), checking},
                            {QAccessible::ObjectShow, launcher->window()->label(), downloading}}));
}

TEST_F(LauncherAccessibility, TheReportTakesTheFocusAnnouncesItsWholeTextAndRaisesAnAlert) {
    writeFile(state() / "installed-v41.json", "{}");
    workspace.revealShows = false;
    auto launcher = activeLauncher();
    ASSERT_TRUE(launch(*launcher));
    auto* showLog = child<QPushButton>(*launcher, "showLogButton");
    const std::string report =
        "Velmora could not start.\nComplete one successful setup with the "
        "original Iron Tide Mac app first.\nLog: " +
        (state() / "launch.log").string();
    // The status of the launch before it, then the report: the focus first, so that its own
    // announcement does not cut the report's short.
    EXPECT_EQ(
        heardOf({{QAccessible::ObjectShow, launcher->window()->label()},
                 {QAccessible::Focus, showLog},
                 {QAccessible::Alert, launcher->window()}}),
        (std::vector<Heard>{{QAccessible::ObjectShow, launcher->window()->label(),
                             "Checking Mac compatibility and the game folder\u2026"},
                            {QAccessible::Focus, showLog, "Show Launch Log"},
                            {QAccessible::ObjectShow, launcher->window()->label(), report},
                            {QAccessible::Alert, launcher->window(), "Velmora V41 Iron Tide"}}));

    // Nothing shows the log: the line that says so is announced with the report.
    heard().clear();
    showLog->click();
    processEventsUntil([&] { return !heard().empty(); });
    EXPECT_EQ(
        heardOf({{QAccessible::ObjectShow, launcher->window()->label()}}),
        (std::vector<Heard>{{QAccessible::ObjectShow, launcher->window()->label(),
                             report + "\nNo file manager or text viewer could show the log."}}));
}

TEST_F(LauncherAccessibility, TheReportsTextIsReadAndSelectedAsTextAndCopyDetailsCopiesIt) {
    writeFile(state() / "installed-v41.json", "{}");
    auto launcher = activeLauncher();
    ASSERT_TRUE(launch(*launcher));
    StatusLabel* label = launcher->window()->label();
    QAccessibleInterface* report = readerOf(label);
    EXPECT_TRUE(report->state().selectableText);
    EXPECT_TRUE(report->state().focusable);
    QAccessibleTextInterface* text = report->textInterface();
    ASSERT_NE(text, nullptr);
    const std::string message =
        "Complete one successful setup with the original Iron Tide Mac app first.";
    const std::string details =
        "Velmora could not start.\n" + message + "\nLog: " + (state() / "launch.log").string();
    EXPECT_EQ(text->characterCount(), label->text().size());
    EXPECT_EQ(text->text(0, text->characterCount()).toStdString(), details);

    // A reader selects the heading, as the keyboard would.
    text->setSelection(0, 0, 24);
    EXPECT_EQ(label->selectedText().toStdString(), "Velmora could not start.");
    EXPECT_EQ(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(0, 24));
    EXPECT_EQ(text->cursorPosition(), 24);
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
    // Where each character is on the screen, and which one is under a point.
    const QRect onScreen(label->mapToGlobal(QPoint()), label->size());
    const QRect fifth = text->characterRect(5);
    EXPECT_TRUE(onScreen.contains(fifth)) << fifth.x() << "," << fifth.y();
    EXPECT_EQ(text->offsetAtPoint(fifth.center()), 5);
    // The second line begins below the first.
    const QRect secondLine = text->characterRect(25);
    EXPECT_GT(secondLine.top(), fifth.top());
    EXPECT_EQ(text->offsetAtPoint(secondLine.center()), 25);

    // Copy Details, pressed as a reader presses it.
    QGuiApplication::clipboard()->clear();
    auto* copy = child<QPushButton>(*launcher, "copyDetailsButton");
    readerOf(copy)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(processEventsUntil([&] {
        return QGuiApplication::clipboard()->text().toStdString() == details;
    })) << QGuiApplication::clipboard()->text().toStdString();
}

TEST_F(LauncherAccessibility, TheQuestionIsAnnouncedAndTheFocusOnTheChoiceThatLosesNothing) {
    auto launcher = activeLauncher();
    launcher->window()->askHowToCloseGame(QString::fromUtf8("Closing Vesperine\u2026"));
    auto* keep = child<QPushButton>(*launcher, "keepPlayingButton");
    processEventsUntil([&] { return keep->hasFocus(); });
    EXPECT_EQ(heardOf({{QAccessible::ObjectShow, launcher->window()->label()},
                       {QAccessible::Focus, keep}}),
              (std::vector<Heard>{{QAccessible::Focus, keep, "Keep Playing"},
                                  {QAccessible::ObjectShow, launcher->window()->label(),
                                   "Closing Vesperine\u2026"}}));
    EXPECT_TRUE(readerOf(keep)->state().focused);
    EXPECT_FALSE(readerOf(child<QPushButton>(*launcher, "forceQuitButton"))->state().invisible);
}

TEST_F(LauncherAccessibility, TheUpdateQuestionIsAnnouncedWithItsReasonAndTheFocusOnRetry) {
    auto launcher = activeLauncher();
    const std::string question =
        "Update unavailable.\nNot enough disk space: the update needs 335 MB and 150 MB are free.";
    launcher->window()->askAboutUpdate(QString::fromStdString(question), 0);
    auto* retry = child<QPushButton>(*launcher, "retryUpdateButton");
    auto* play = child<QPushButton>(*launcher, "playInstalledButton");
    processEventsUntil([&] { return retry->hasFocus(); });
    EXPECT_EQ(
        heardOf(
            {{QAccessible::ObjectShow, launcher->window()->label()}, {QAccessible::Focus, retry}}),
        (std::vector<Heard>{{QAccessible::Focus, retry, "Retry"},
                            {QAccessible::ObjectShow, launcher->window()->label(), question}}));
    EXPECT_EQ(nameOf(launcher->window()->label()), question);
    EXPECT_TRUE(readerOf(retry)->state().focused);
    EXPECT_FALSE(readerOf(play)->state().invisible);
    EXPECT_EQ(nameOf(play), "Play Original V41");
}

TEST_F(LauncherAccessibility, AShortenedReportIsAnnouncedWhole) {
    // A message of one long word, which the label shortens in its middle.
    const std::string word(400, 'x');
    auto launcher = activeLauncher();
    launcher->failed(LauncherError(word, 3, word));
    processEventsUntil([&] { return launcher->reportShown(); });
    EXPECT_NE(launcher->window()->label()->text().toStdString(),
              "Velmora could not start.\n" + word);
    EXPECT_EQ(nameOf(launcher->window()->label()), "Velmora could not start.\n" + word);
}

}  // namespace
}  // namespace velmora::test
