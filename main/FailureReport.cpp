// The failure report that the window turns into when the launch fails, and its two buttons.
#include <QUrl>
#include <iostream>

#include "files/SafeFiles.h"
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
    reportShown_ = true;
    reportMessage_ = text;
    // For whoever started the launcher: a script, a desktop's wrapper, another launcher.
    std::cerr << "velmora-launcher: " << text << std::endl;
    progress->stopAnimation();
    hideDownloadProgress();
    bringWindowForward();
    label->setGeometry(layout::reportLabel);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    const std::optional<Location> log = launchLogURL();
    showLogButton->setVisible(log.has_value());
    placeHelpButton(log.has_value());
    installationHelpButton->show();
    showReportText(log);
    // The keyboard starts on the first button; the report is announced after the focus moves,
    // so that the focus's own announcement does not cut it short.
    (log ? showLogButton : installationHelpButton)->setFocus(Qt::ActiveWindowFocusReason);
    announceStatus(*label);
    raiseAlert(*window);
}

void ArmStandaloneLauncher::showReportText(const std::optional<Location>& log) {
    const QString message = QString::fromStdString(reportMessage_);
    const QString path = log ? QString::fromStdString(log->string()) : QString();
    const QString note = logUnshown_ ? QStringLiteral("No file manager or text viewer could show the log.")
                                     : QString();
    // A screen reader gets the whole text, also where the label shortens it.
    label->setAccessibleName(reportText(message, path, note));
    label->setText(fittedReport(label->fontMetrics(), layout::reportLabel.size(), message, path, note));
    // An elided path is still whole here.
    label->setToolTip(path);
}

void ArmStandaloneLauncher::placeHelpButton(bool logShown) {
    installationHelpButton->move(logShown ? layout::helpButtonBesideLog : layout::helpButtonAlone,
                                 installationHelpButton->y());
}

std::optional<Location> ArmStandaloneLauncher::launchLogURL() const {
    const Location log = state() / LaunchLog::fileName;
    try {
        // Through the state folder the launch held, once it got that far: the report comes after
        // the launch sequence, and a link swapped in since must not decide what it shows.
        std::optional<FileStatus> status;
        if (stateFolder_) {
            if (const auto seen = inspectAt(*stateFolder_, LaunchLog::fileName)) {
                status = fileStatus(*seen);
            }
        } else {
            status = ProductionGameUpdater::plain(log);
        }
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
    desktop_.workspace.reveal(*log, [self = QPointer<ArmStandaloneLauncher>(this), log](bool shown) {
        if (shown || !self || self->logUnshown_) return;
        self->logUnshown_ = true;
        self->showReportText(log);
        announceStatus(*self->label);
    });
}

void ArmStandaloneLauncher::openInstallationHelp() {
    const QUrl help(QString::fromStdString(constants.helpSite + "/install.html"), QUrl::StrictMode);
    if (help.isValid() && !help.scheme().isEmpty() && !help.host().isEmpty()) {
        desktop_.workspace.openURL(help.toString().toStdString());
    }
}

}  // namespace velmora
