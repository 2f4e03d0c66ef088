// Every text the window can show, measured with the label's own font against its frame.
#include <QFontMetrics>

#include "main/TextFit.h"
#include "tests/launcher/LauncherFixture.h"

namespace velmora::test {
namespace {

// INT64_MAX prints as 9223372036854775807, 19 digits, the longest number a version that is not
// negative can bring into this note.
const std::string longestNote =
    "Update unavailable. Using verified installed update v" + std::to_string(INT64_MAX) + ".";
const std::string starting =
    "Starting Vesperine\u2026\nKeep this window open. The game can take a few minutes to appear.";
const std::string slowStart =
    "Vesperine is taking longer to open.\nYou can keep waiting or close this window to stop this "
    "launch.";
// Twelve folders of 40 characters: a home folder far deeper than the report's width.
const std::string deepHome = [] {
    // Twelve times 42 characters with the slashes, 504 in all. One name stays well below the 255
    // bytes that common file systems allow, so the test can really create the path.
    std::string path;
    for (int level = 0; level < 12; ++level) path += "/players-home-folder-with-a-rather-long-nm";
    return path;
}();

// Kept for a person to look at.
void saveImage(QWidget& window, const std::string& name) {
    // Does nothing when the folder is already there, so each case can call it without regard to
    // the order the tests run in.
    std::filesystem::create_directories(VELMORA_ARTIFACTS);
    window.grab().save(
        QString::fromStdString(std::string(VELMORA_ARTIFACTS) + "/" + name + ".png"));
}

// `shown` serves only the failure messages; what is measured is the text the label holds.
void expectFits(const QLabel& label, const std::string& shown) {
    // Inside the window, its text neither cut at the edges nor under anything below.
    EXPECT_TRUE(QRect(QPoint(), label.window()->size()).contains(label.geometry())) << shown;
    const QFontMetrics metrics(label.font());
    const QString text = label.text();
    // The height of 100000 leaves the text free to grow downwards, so only the width shapes the
    // lines. Word wrap breaks between words, so one word wider than the label makes the result
    // wider than the rectangle passed in. The width check below catches that, the height check too
    // many lines.
    const QRect needed = metrics.boundingRect(
        QRect(0, 0, label.width(), 100000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    EXPECT_LE(needed.width(), label.width()) << shown;
    EXPECT_LE(needed.height(), label.height()) << shown;
    // The label's own layout, which differs once its text is selectable, agrees.
    EXPECT_LE(label.heightForWidth(label.width()), label.height()) << shown;
}

struct StatusCase {
    // Becomes part of the test's name, where googletest takes only letters, digits and underscores
    // and wants no duplicates, and of the picture's file name.
    const char* name;
    std::string text;
};

// Found by googletest through the parameter's namespace. Without it, failure messages would show
// the struct as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class StatusTextFitTest : public LauncherFixture,
                          public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTextFitTest, FitsTheStatusFrame) {
    auto launcher = makeLauncher();
    launcher->status(GetParam().text);
    // The measuring below reads whatever the label holds, so it must not start while an earlier
    // text is still there.
    ASSERT_TRUE(processEventsUntil([&] {
        return launcher->window()->label()->text() == QString::fromStdString(GetParam().text);
    }));
    // Place and window size are fixed here because a text could otherwise pass by making the
    // window grow.
    EXPECT_EQ(launcher->window()->label()->geometry().topLeft(), QPoint(72, 24));
    EXPECT_EQ(launcher->window()->size(), QSize(560, 190));
    expectFits(*launcher->window()->label(), GetParam().text);
    saveImage(*launcher->window(), std::string("status-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StatusTextFitTest,
    ::testing::Values(
        StatusCase{"Initial", "Starting Velmora\u2026\nChecking your installation."},
        StatusCase{"Checks", "Checking Mac compatibility and the game folder\u2026"},
        StatusCase{"Runtime", "Verifying the installed Wine compatibility runtime\u2026"},
        StatusCase{"StartingWithLongestNote", startupText(starting, longestNote)},
        StatusCase{"StartingWithOriginalFilesNote",
                   startupText(starting, "Update unavailable. Using verified original V41 files.")},
        StatusCase{"SlowStartWithLongestNote", startupText(slowStart, longestNote)}),
    [](const auto& info) { return std::string(info.param.name); });

// The message and the home folder vary separately: the first two cases share one message and
// differ in the folder, so the eliding there is due to the path alone.
struct ReportCase {
    const char* name;
    std::string message;
    std::string home;  // below the test's folder
    bool whole;        // whether the text fits without eliding the path
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportTextFitTest : public LauncherFixture,
                          public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTextFitTest, FitsTheReportFrameWithTheLogsNameVisible) {
    // Set before state() is asked for and before the launcher is made, so that the log's path is
    // as deep as the case wants it.
    home = dir.path().string() + GetParam().home;
    const std::filesystem::path logFile = state() / "launch.log";
    writeFile(logFile, "");
    auto launcher = makeLauncher();
    const std::string& message = GetParam().message;
    // The failure is handed over directly, without a launch, so any message can be put into the
    // report.
    launcher->failed(LauncherError(message, 3, message));
    // A status text such as "Starting Velmora…" begins with another word, so this prefix tells
    // that the report has taken its place.
    ASSERT_TRUE(processEventsUntil(
        [&] { return launcher->window()->label()->text().startsWith("Velmora"); }));

    const std::string shown = launcher->window()->label()->text().toStdString();
    // The report begins 44 pixels further left than a status text, which stands at 72.
    EXPECT_EQ(launcher->window()->label()->geometry().topLeft(), QPoint(28, 24));
    expectFits(*launcher->window()->label(), shown);
    saveImage(*launcher->window(), std::string("report-") + GetParam().name);
    // The tooltip keeps the full path even where the visible text had to shorten it.
    EXPECT_EQ(launcher->window()->label()->toolTip().toStdString(), logFile.string());
    const std::string whole = "Velmora could not start.\n" + message + "\nLog: " + logFile.string();
    // A text that fits must be shown unchanged, so eliding a path that had room enough also fails
    // the test.
    if (GetParam().whole) {
        EXPECT_EQ(shown, whole);
    } else {
        // The middle of the path gave way; its start and the file's name are still there.
        EXPECT_TRUE(shown.starts_with("Velmora could not start.\n" + message +
                                      "\nLog: " + logFile.string().substr(0, 10)))
            << shown;
        EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
        // The end of the path has to survive too, as it names the file the player is to look for.
        EXPECT_TRUE(shown.ends_with("/launch.log")) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReportTextFitTest,
    ::testing::Values(
        ReportCase{"LongestCheckMessage",
                   "Open the original Iron Tide app to finish setting up the existing Wine prefix.",
                   "/home", true},
        ReportCase{"LongestCheckMessageDeepHome",
                   "Open the original Iron Tide app to finish setting up the existing Wine prefix.",
                   deepHome, false},
        ReportCase{"GenericWordingDeepHome",
                   genericErrorText("Wine font registry is not a bounded regular file", 3),
                   deepHome, false},
        ReportCase{"TimeOutDeepHome",
                   "Preparation timed out during runtime-signature. See launch.log.", deepHome,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FittedReportTest, ElidesAWordWiderThanTheFrameInItsMiddle) {
    // Qt needs the application object before fonts can be used, and this test has no fixture to
    // create it.
    ensureApplication();
    const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 10));
    // The word has 5 + 300 + 3 = 308 characters for a frame 300 pixels wide and no space to wrap
    // at, so wrapping alone cannot make it fit.
    const QString word = QStringLiteral("begin") + QString(300, QLatin1Char('x')) + "end";
    const QString shown =
        fittedReport(metrics, QSize(300, 200), QStringLiteral("A ") + word, QString());
    EXPECT_TRUE(fitsFrame(metrics, QSize(300, 200), shown)) << shown.toStdString();
    // Both ends of the word must survive, "begin" still on the line of the "A" before it, so the
    // cut can only lie among the x's.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Velmora could not start.\nA begin")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("end")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

}  // namespace
}  // namespace velmora::test
