// The failure report that the window turns into when the launch fails, and its two buttons.
#include <QUrl>

#include "main/ArmStandaloneLauncher.h"
#include "main/TextFit.h"
#include "main/WindowLayout.h"

namespace velmora {

void ArmStandaloneLauncher::failed(const Error& error) {
    const std::string text = error.text();
    commandLog("launcher failed: " + text);
    post([this, text] { report(text); });
}

void ArmStandaloneLauncher::report(const std::string& text) {
    if (gameWindowTimer) {
        gameWindowTimer->stop();
        delete std::exchange(gameWindowTimer, nullptr);
    }
    gameWindowSeen_ = false;
    progress->stopAnimation();
    hideDownloadProgress();
    bringWindowForward();
    label->setGeometry(layout::reportLabel);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    const std::optional<Location> log = launchLogURL();
    showLogButton->setVisible(log.has_value());
    placeHelpButton(log.has_value());
    installationHelpButton->show();

    const QString path = log ? QString::fromStdString(log->string()) : QString();
    label->setText(fittedReport(label->fontMetrics(), layout::reportLabel.size(),
                                QString::fromStdString(text), path));
    // An elided path is still whole here.
    label->setToolTip(path);
}

void ArmStandaloneLauncher::placeHelpButton(bool logShown) {
    installationHelpButton->move(logShown ? layout::helpButtonBesideLog : layout::helpButtonAlone,
                                 installationHelpButton->y());
}

std::optional<Location> ArmStandaloneLauncher::launchLogURL() const {
    const Location log = state() / "launch.log";
    try {
        auto status = ProductionGameUpdater::plain(log);
        if (status && status->isRegular()) return log;
    } catch (const Error&) {
    }
    return std::nullopt;
}

void ArmStandaloneLauncher::showLaunchLog() {
    const std::optional<Location> log = launchLogURL();
    if (!log) {
        showLogButton->hide();
        placeHelpButton(false);
        return;
    }
    desktop_.workspace.reveal(*log);
}

void ArmStandaloneLauncher::openInstallationHelp() {
    const QUrl help(QString::fromStdString(constants.helpSite + "/install.html"), QUrl::StrictMode);
    if (help.isValid() && !help.scheme().isEmpty() && !help.host().isEmpty()) {
        desktop_.workspace.openURL(help.toString().toStdString());
    }
}

}  // namespace velmora
