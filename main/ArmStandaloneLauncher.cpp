#include "main/ArmStandaloneLauncher.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QStyle>

#include "main/ApplicationIdentity.h"
#include "main/LauncherWindow.h"
#include "main/WindowLayout.h"
#include "platform/posix/Uptime.h"
#include "wine/WineEnvironment.h"

namespace velmora {

namespace {
// The download bar's steps: tenths of a percent.
constexpr int downloadSteps = 1000;
}  // namespace

ArmStandaloneLauncher::ArmStandaloneLauncher(Dependencies dependencies)
    : constants(std::move(dependencies.constants)),
      locations(std::move(dependencies.home), dependencies.mounts,
                std::move(dependencies.approved)),
      label(new StatusLabel),
      // Every child gets the Wine environment of the folders as they stand at its start.
      runner(output, [this] { return environment(prefix(), runtime()); }),
      progress(new Spinner),
      showLogButton(new QPushButton(QStringLiteral("Show Launch Log"))),
      installationHelpButton(new QPushButton(QStringLiteral("Installation Help"))),
      downloadBar(new DownloadBar),
      downloadText(new QLabel),
      host_(dependencies.host),
      desktop_(dependencies.desktop),
      update_(std::move(dependencies.update)) {
    // Before anything asks how the widgets read, and the text only once the label is whole: an
    // accessible made while it was being built would read as a plain label for good.
    installLauncherAccessibility();
    label->setText(QString::fromUtf8("Starting Velmora\u2026\nChecking your installation."));
    label->setObjectName(QStringLiteral("label"));
    progress->setObjectName(QStringLiteral("progress"));
    showLogButton->setObjectName(QStringLiteral("showLogButton"));
    installationHelpButton->setObjectName(QStringLiteral("installationHelpButton"));
    downloadBar->setObjectName(QStringLiteral("downloadBar"));
    downloadText->setObjectName(QStringLiteral("downloadText"));
}

ArmStandaloneLauncher::~ArmStandaloneLauncher() {
    // The process never destroys its launcher; tests do. A launch still running is cancelled and
    // its child stopped, so the join cannot wait for ever.
    runner.terminate();
    if (worker_.joinable()) worker_.join();
    if (!window) {
        delete label.data();
        delete progress.data();
        delete showLogButton.data();
        delete installationHelpButton.data();
        delete downloadBar.data();
        delete downloadText.data();
    }
}

void ArmStandaloneLauncher::applicationDidFinishLaunching() {
    showWindow();
    launchRunning_.store(true);
    worker_ = std::thread([this] {
        try {
            start();
        } catch (const Error& error) {
            failed(error);
        } catch (const std::exception& error) {
            failed(PlatformError(error.what()));
        }
        launchRunning_.store(false);
    });
}

void ArmStandaloneLauncher::showWindow() {
    window = std::make_unique<LauncherWindow>(
        [this] { return windowShouldClose(); },
        [this](bool minimized) { windowMinimizedChanged(minimized); });
    window->setWindowTitle(QStringLiteral("Velmora V41 Iron Tide"));
    window->setWindowIcon(QIcon(QStringLiteral(":/velmora/launcher.svg")));
    window->setFixedSize(layout::content);

    label->setGeometry(layout::label);
    // The frames are in pixels, so the text is too: 14 points on a Mac are 14 pixels there.
    QFont font = label->font();
    font.setPixelSize(14);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    progress->setGeometry(layout::progress);
    label->setParent(window.get());
    progress->setParent(window.get());

    // Enter presses the button that has the focus, as in a dialog.
    showLogButton->setAutoDefault(true);
    installationHelpButton->setAutoDefault(true);
    showLogButton->setGeometry(layout::showLogButton);
    QObject::connect(showLogButton, &QPushButton::clicked, this, [this] { showLaunchLog(); });
    showLogButton->setParent(window.get());
    showLogButton->hide();
    installationHelpButton->setGeometry(layout::installationHelpButton);
    QObject::connect(installationHelpButton, &QPushButton::clicked, this,
                     [this] { openInstallationHelp(); });
    installationHelpButton->setParent(window.get());
    installationHelpButton->hide();

    // Shown only while files download, after the four controls of the status window.
    downloadBar->setGeometry(layout::downloadBar);
    downloadBar->setRange(0, downloadSteps);
    downloadBar->setValue(0);
    downloadBar->setTextVisible(false);
    downloadBar->setParent(window.get());
    downloadBar->hide();
    QFont small = downloadText->font();
    small.setPixelSize(layout::downloadTextPixels);
    downloadText->setFont(small);
    downloadText->setGeometry(layout::downloadText);
    downloadText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    downloadText->setParent(window.get());
    downloadText->hide();

    progress->startAnimation();

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, layout::content,
                                                screen->availableGeometry()));
    }
    bringWindowForward();
}

void ArmStandaloneLauncher::bringWindowForward() {
    // A minimized window is only raised behind its taskbar entry unless it is restored first.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void ArmStandaloneLauncher::status(const std::string& text) {
    output.appendLine(text);
    post([this, text] { showStatus(QString::fromStdString(text)); });
}

void ArmStandaloneLauncher::commandLog(const std::string& text) {
    output.commandLog(text);
}

void ArmStandaloneLauncher::showStatus(const QString& text) {
    if (label->text() == text) return;
    label->setText(text);
    announceStatus(*label);
}

std::string ArmStandaloneLauncher::instanceName() const {
    const std::string digest = ProductionGameUpdater::sha(toBytes(locations.canonicalState().string()));
    // A bus name's element may not start with a digit.
    return std::string(applicationIdentifier) + ".i" + digest.substr(0, 16);
}

std::string ArmStandaloneLauncher::startupText(const std::string& text,
                                               const std::optional<std::string>& updateNote) {
    return updateNote ? text + "\n" + *updateNote : text;
}

ProductionGameUpdater::DownloadObserver ArmStandaloneLauncher::downloadObserver() {
    auto now = [this] { return downloadClock_ ? downloadClock_() : uptimeSeconds(); };
    return {
        .began =
            [this, now] {
                const double at = now();
                downloadCount_ = DownloadCount{};
                downloadCount_.startedAt = at;
                downloadCount_.shownAt = at;
                downloadCount_.meter.sample(at, 0);
            },
        .started =
            [this, now](std::int64_t, std::int64_t bytes) {
                // The listing's bytes count in the total as in what is done.
                const double at = now();
                downloadCount_.total = downloadCount_.done + bytes;
                downloadCount_.shownAt = at;
                downloadCount_.meter.sample(at, downloadCount_.done);
                postDownloadProgress();
            },
        .arrived =
            [this, now](std::int64_t bytes) {
                auto& count = downloadCount_;
                count.done += bytes;
                const double at = now();
                // A listing that arrives at once shows nothing; a slow one shows it is arriving.
                if (!count.total && at - count.startedAt < listingGrace) return;
                // Pieces arrive by the thousand a second; the window needs a few of them.
                const bool complete = count.total && count.done >= *count.total;
                if (at - count.shownAt < downloadRefresh && !complete) return;
                count.shownAt = at;
                count.meter.sample(at, count.done);
                postDownloadProgress();
            },
        .finished =
            [this](const ProductionGameUpdater::DownloadSummary&) {
                post([this] { hideDownloadProgress(); });
            },
    };
}

void ArmStandaloneLauncher::postDownloadProgress() {
    const auto& count = downloadCount_;
    std::optional<int> steps;
    if (count.total) {
        steps = *count.total > 0
                    ? static_cast<int>(std::min<double>(
                          downloadSteps, downloadSteps * static_cast<double>(count.done) /
                                             static_cast<double>(*count.total)))
                    : 0;
    }
    std::string text = downloadProgressText(count.done, count.total, count.meter.rate());
    post([this, steps, text = std::move(text)] { showDownloadProgress(steps, text); });
}

void ArmStandaloneLauncher::showDownloadProgress(std::optional<int> steps,
                                                 const std::string& text) {
    // Without a total the bar shows that bytes arrive, not how many are left.
    downloadBar->setRange(0, steps ? downloadSteps : 0);
    downloadBar->setValue(steps.value_or(0));
    downloadText->setText(QString::fromStdString(text));
    downloadBar->show();
    downloadText->show();
}

void ArmStandaloneLauncher::hideDownloadProgress() {
    downloadBar->hide();
    downloadText->hide();
    downloadBar->setRange(0, downloadSteps);
    downloadBar->setValue(0);
    downloadText->clear();
}

void ArmStandaloneLauncher::post(std::function<void()> work) {
    mainQueue_.post([this, work = std::move(work)] {
        if (!stoppingChild_) work();
    });
}

}  // namespace velmora
