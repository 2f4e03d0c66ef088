#include "main/LauncherWindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QStyle>
#include <QWindowStateChangeEvent>
#include <iostream>

#include "main/DownloadProgressCounter.h"
#include "main/TextFit.h"
#include "main/WindowLayout.h"

namespace velmora {

namespace {

// A child of `window` named `name`; children are made in the order they sit in the window.
template <typename Widget, typename... Arguments>
Widget* child(QWidget* window, const char* name, Arguments&&... arguments) {
    auto* made = new Widget(std::forward<Arguments>(arguments)..., window);
    made->setObjectName(QString::fromLatin1(name));
    return made;
}

}  // namespace

LauncherWindow::LauncherWindow(Handlers handlers)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      handlers_(std::move(handlers)),
      label_(child<StatusLabel>(this, "label")),
      progress_(child<Spinner>(this, "progress")),
      showLogButton_(child<QPushButton>(this, "showLogButton", QStringLiteral("Show Launch Log"))),
      installationHelpButton_(
          child<QPushButton>(this, "installationHelpButton", QStringLiteral("Installation Help"))),
      repairButton_(child<QPushButton>(this, "repairButton", QStringLiteral("Repair Game Files"))),
      downloadBar_(child<DownloadBar>(this, "downloadBar")),
      downloadText_(child<QLabel>(this, "downloadText")) {
    // The text only once the label is whole: an accessible made while it was being built would
    // read as a plain label for good.
    label_->setText(QString::fromUtf8("Starting Velmora\u2026\nChecking your installation."));
    setWindowTitle(QStringLiteral("Velmora V41 Iron Tide"));
    setWindowIcon(QIcon(QStringLiteral(":/velmora/launcher.svg")));
    setFixedSize(layout::content);
    placeStatus();
    placeButtons();
    placeDownloadBar();
    progress_->startAnimation();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, layout::content,
                                        screen->availableGeometry()));
    }
}

void LauncherWindow::placeStatus() {
    label_->setGeometry(layout::label);
    // The frames are in pixels, so the text is too: 14 points on a Mac are 14 pixels there.
    QFont font = label_->font();
    font.setPixelSize(14);
    label_->setFont(font);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    progress_->setGeometry(layout::progress);
}

void LauncherWindow::placeButtons() {
    // Enter presses the button that has the focus, as in a dialog.
    showLogButton_->setAutoDefault(true);
    installationHelpButton_->setAutoDefault(true);
    showLogButton_->setGeometry(layout::showLogButton);
    QObject::connect(showLogButton_, &QPushButton::clicked, this,
                     [this] { handlers_.showLaunchLog(); });
    showLogButton_->hide();
    installationHelpButton_->setGeometry(layout::installationHelpButton);
    QObject::connect(installationHelpButton_, &QPushButton::clicked, this,
                     [this] { handlers_.openInstallationHelp(); });
    installationHelpButton_->hide();
    repairButton_->setAutoDefault(true);
    repairButton_->setGeometry(layout::repairButton);
    QObject::connect(repairButton_, &QPushButton::clicked, this,
                     [this] { handlers_.repairGameFiles(); });
    repairButton_->hide();
}

void LauncherWindow::placeDownloadBar() {
    // Shown only while files download, after the four controls of the status window.
    downloadBar_->setGeometry(layout::downloadBar);
    downloadBar_->setRange(0, DownloadProgressCounter::barSteps);
    downloadBar_->setValue(0);
    downloadBar_->setTextVisible(false);
    downloadBar_->hide();
    QFont small = downloadText_->font();
    small.setPixelSize(layout::downloadTextPixels);
    downloadText_->setFont(small);
    downloadText_->setGeometry(layout::downloadText);
    downloadText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    downloadText_->hide();
}

void LauncherWindow::showStatus(const QString& text) {
    if (label_->text() == text) return;
    label_->setText(text);
    announceStatus(*label_);
}

void LauncherWindow::showClosingGame(const QString& text) {
    label_->setText(text);
    progress_->startAnimation();
}

void LauncherWindow::showDownloadProgress(std::optional<int> steps, const QString& text) {
    // Without a total the bar shows that bytes arrive, not how many are left.
    downloadBar_->setRange(0, steps ? DownloadProgressCounter::barSteps : 0);
    downloadBar_->setValue(steps.value_or(0));
    downloadText_->setText(text);
    downloadBar_->show();
    downloadText_->show();
}

void LauncherWindow::hideDownloadProgress() {
    downloadBar_->hide();
    downloadText_->hide();
    downloadBar_->setRange(0, DownloadProgressCounter::barSteps);
    downloadBar_->setValue(0);
    downloadText_->clear();
}

void LauncherWindow::bringForward() {
    // A minimized window is only raised behind its taskbar entry unless it is restored first.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void LauncherWindow::stepAsideForGame() {
    progress_->stopAnimation();
    minimizeForGame();
}

void LauncherWindow::minimizeForGame() {
    minimizingForGame_ = true;
    showMinimized();
    minimizingForGame_ = false;
}

void LauncherWindow::showReport(const std::string& message, const std::optional<Location>& log,
                                bool repairOffered) {
    reportShown_ = true;
    reportMessage_ = message;
    // For whoever started the launcher: a script, a desktop's wrapper, another launcher.
    std::cerr << "velmora-launcher: " << message << std::endl;
    progress_->stopAnimation();
    hideDownloadProgress();
    bringForward();
    label_->setGeometry(layout::reportLabel);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    showLogButton_->setVisible(log.has_value());
    placeHelpButton(log.has_value());
    installationHelpButton_->show();
    repairButton_->setVisible(repairOffered);
    showReportText(log);
    // The keyboard starts on the repair where one is offered, else on the first button; the
    // report is announced after the focus moves, so that the focus's own announcement does not
    // cut it short.
    QPushButton* first = repairOffered ? repairButton_
                         : log         ? showLogButton_
                                       : installationHelpButton_;
    first->setFocus(Qt::ActiveWindowFocusReason);
    announceStatus(*label_);
    raiseAlert(*this);
}

void LauncherWindow::showReportText(const std::optional<Location>& log) {
    const QString message = QString::fromStdString(reportMessage_);
    const QString path = log ? QString::fromStdString(log->string()) : QString();
    const QString note = logUnshown_
                             ? QStringLiteral("No file manager or text viewer could show the log.")
                             : QString();
    // A screen reader gets the whole text, also where the label shortens it.
    label_->setAccessibleName(reportText(message, path, note));
    label_->setText(
        fittedReport(label_->fontMetrics(), layout::reportLabel.size(), message, path, note));
    // An elided path is still whole here.
    label_->setToolTip(path);
}

void LauncherWindow::placeHelpButton(bool logShown) {
    installationHelpButton_->move(logShown ? layout::helpButtonBesideLog : layout::helpButtonAlone,
                                  installationHelpButton_->y());
    placeRepairButton();
}

void LauncherWindow::placeRepairButton() {
    repairButton_->move(installationHelpButton_->geometry().right() + 1 + layout::repairButtonGap,
                        repairButton_->y());
}

void LauncherWindow::leaveReport() {
    reportShown_ = false;
    logUnshown_ = false;
    for (QPushButton* button : {showLogButton_, installationHelpButton_, repairButton_}) {
        button->hide();
    }
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    label_->setToolTip(QString());
    label_->setAccessibleName(QString());
    label_->setGeometry(layout::label);
    label_->clear();
    progress_->startAnimation();
}

void LauncherWindow::withdrawLogButton() {
    showLogButton_->hide();
    placeHelpButton(false);
}

void LauncherWindow::tellLogUnshown(const std::optional<Location>& log) {
    if (logUnshown_) return;
    logUnshown_ = true;
    showReportText(log);
    announceStatus(*label_);
}

void LauncherWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
    if (!handlers_.shouldClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void LauncherWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool was = change->oldState().testFlag(Qt::WindowMinimized);
    if (was == isMinimized() || (isMinimized() && minimizingForGame_)) return;
    handlers_.minimizedChanged(isMinimized());
}

}  // namespace velmora
