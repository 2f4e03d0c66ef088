#include "main/ArmStandaloneLauncher.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "main/ApplicationIdentity.h"
#include "main/LauncherWindow.h"
#include "main/WindowLayout.h"
#include "platform/posix/Uptime.h"
#include "wine/WineEnvironment.h"

namespace velmora {

ArmStandaloneLauncher::ArmStandaloneLauncher(Dependencies dependencies)
    : constants(std::move(dependencies.constants)),
      locations(std::move(dependencies.home), dependencies.mounts,
                std::move(dependencies.approved)),
      label(new QLabel(QString::fromUtf8("Starting Velmora\u2026\nChecking your installation."))),
      // Every child gets the Wine environment of the folders as they stand at its start.
      runner(output, [this] { return environment(prefix(), runtime()); }),
      progress(new Spinner),
      showLogButton(new QPushButton(QStringLiteral("Show Launch Log"))),
      installationHelpButton(new QPushButton(QStringLiteral("Installation Help"))),
      downloadBar(new QProgressBar),
      downloadText(new QLabel),
      host_(dependencies.host),
      desktop_(dependencies.desktop),
      update_(std::move(dependencies.update)) {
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
    downloadBar->setRange(0, 1000);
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
    post([this, text] { label->setText(QString::fromStdString(text)); });
}

void ArmStandaloneLauncher::commandLog(const std::string& text) {
    output.commandLog(text);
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
        .started =
            [this, now](std::int64_t, std::int64_t bytes) {
                const double at = now();
                downloadCount_ = DownloadCount{};
                downloadCount_.total = bytes;
                downloadCount_.startedAt = at;
                downloadCount_.shownAt = at;
                downloadCount_.meter.sample(at, 0);
                postDownloadProgress();
            },
        .arrived =
            [this, now](std::int64_t bytes) {
                downloadCount_.done += bytes;
                // Pieces arrive by the thousand a second; the window needs a few of them.
                const double at = now();
                if (at - downloadCount_.shownAt < downloadRefresh &&
                    downloadCount_.done < downloadCount_.total) {
                    return;
                }
                downloadCount_.shownAt = at;
                downloadCount_.meter.sample(at, downloadCount_.done);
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
    const int permille =
        count.total > 0
            ? static_cast<int>(std::min<double>(1000, 1000.0 * static_cast<double>(count.done) /
                                                          static_cast<double>(count.total)))
            : 0;
    std::string text = downloadProgressText(count.done, count.total, count.meter.rate());
    post([this, permille, text = std::move(text)] { showDownloadProgress(permille, text); });
}

void ArmStandaloneLauncher::showDownloadProgress(int permille, const std::string& text) {
    downloadBar->setValue(permille);
    downloadText->setText(QString::fromStdString(text));
    downloadBar->show();
    downloadText->show();
}

void ArmStandaloneLauncher::hideDownloadProgress() {
    downloadBar->hide();
    downloadText->hide();
    downloadBar->setValue(0);
    downloadText->clear();
}

void ArmStandaloneLauncher::post(std::function<void()> work) {
    mainQueue_.post([this, work = std::move(work)] {
        if (!stoppingChild_) work();
    });
}

}  // namespace velmora
