#include "main/LauncherWindow.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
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

// A button at least `naturalWidth` wide, and as wide as its text needs.
void fitButton(QPushButton& button, int naturalWidth) {
    button.setMinimumSize(
        std::max(naturalWidth, button.sizeHint().width() + 2 * layout::buttonPadding),
        layout::buttonHeight);
}

// The label of the button that plays the verified installed release `version`; 0 is the original
// V41 files.
QString playInstalledLabel(std::int64_t version) {
    return version == 0 ? QStringLiteral("Play Original V41")
                        : QStringLiteral("Play Version %1").arg(version);
}

// `position` moved as little as possible so that `length` from it lies within [low, high].
int keptWithin(int position, int length, int low, int high) {
    return std::max(low, std::min(position, high - length));
}

}  // namespace

LauncherWindow::LauncherWindow(Handlers handlers)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      handlers_(std::move(handlers)),
      availableArea_([this] {
          const QScreen* shown = screen();
          return shown ? shown->availableGeometry() : QRect();
      }),
      label_(child<StatusLabel>(this, "label")),
      progress_(child<Spinner>(this, "progress")),
      downloadBar_(child<DownloadBar>(this, "downloadBar")),
      downloadText_(child<QLabel>(this, "downloadText")),
      buttonRow_(new ButtonRow(layout::spacing)) {
    // The text only once the label is whole: an accessible made while it was being built would
    // read as a plain label for good.
    label_->setText(QString::fromUtf8("Starting Velmora\u2026\nChecking your installation."));
    setWindowTitle(QStringLiteral("Velmora V41 Iron Tide"));
    setWindowIcon(QIcon(QStringLiteral(":/velmora/launcher.svg")));
    makeButtons();
    buildLayout();
    progress_->startAnimation();
    fitToScreen();
}

void LauncherWindow::makeButtons() {
    // One row per button, in the order of Button. Enter presses the button that has the focus,
    // as in a dialog.
    const struct {
        Button which;
        const char* name;
        const char* text;
        // Told to assistive technology and shown where the pointer rests; empty for a name that
        // says it all.
        const char* description;
        int naturalWidth;
        std::function<void()> action;
    } table[] = {
        {Button::showLaunchLog, "showLogButton", "Show Launch Log", "", layout::showLogButtonWidth,
         [this] { handlers_.showLaunchLog(); }},
        {Button::installationHelp, "installationHelpButton", "Installation Help", "",
         layout::installationHelpButtonWidth, [this] { handlers_.openInstallationHelp(); }},
        {Button::repairGameFiles, "repairButton", "Repair Game Files",
         "Fetches every game file that differs from the update server again, and starts the "
         "game once they verify.",
         0, [this] { handlers_.repairGameFiles(); }},
        {Button::copyDetails, "copyDetailsButton", "Copy Details",
         "Copies the message and the launch log\u2019s path.", 0,
         [this] { QGuiApplication::clipboard()->setText(reportDetails()); }},
        {Button::forceQuit, "forceQuitButton", "Force Quit",
         "Ends Vesperine now. What it has not saved is lost.", 0,
         [this] { handlers_.forceQuit(); }},
        {Button::keepPlaying, "keepPlayingButton", "Keep Playing",
         "Vesperine goes on, and this window steps aside again.", 0,
         [this] { handlers_.keepPlaying(); }},
        {Button::retryUpdate, "retryUpdateButton", "Retry",
         "Tries the update again, keeping what has arrived.", 0,
         [this] { handlers_.retryUpdate(); }},
        // Its text names the release: askAboutUpdate.
        {Button::playInstalled, "playInstalledButton", "Play Version 0",
         "Starts Vesperine from the verified installed files; the update waits for the next "
         "launch.",
         0, [this] { handlers_.playInstalled(); }},
        {Button::playNow, "playNowButton", "Play Now",
         "Stops the download and starts Vesperine from the verified installed files; what has "
         "arrived is kept for the next launch.",
         0,
         [this] {
             playNowPressed_ = true;
             button(Button::playNow)->hide();
             handlers_.playNow();
         }},
    };
    for (const auto& entry : table) {
        auto* made = child<QPushButton>(this, entry.name, QString::fromUtf8(entry.text));
        made->setAutoDefault(true);
        fitButton(*made, entry.naturalWidth);
        made->setToolTip(QString::fromUtf8(entry.description));
        QObject::connect(made, &QPushButton::clicked, this, entry.action);
        made->hide();
        buttonRow_->addWidget(made);
        buttons_.push_back(made);
    }
}

void LauncherWindow::buildLayout() {
    // The measures are in pixels, so the text is too: 14 points on a Mac are 14 pixels there.
    QFont font = label_->font();
    font.setPixelSize(layout::statusPixels);
    label_->setFont(font);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    progress_->setFixedSize(layout::spinnerSide, layout::spinnerSide);

    // Shown only while files download, under the status text.
    downloadBar_->setFixedHeight(layout::downloadBarHeight);
    downloadBar_->setRange(0, DownloadProgressCounter::barSteps);
    downloadBar_->setValue(0);
    downloadBar_->setTextVisible(false);
    downloadBar_->hide();
    QFont small = downloadText_->font();
    small.setPixelSize(layout::downloadTextPixels);
    downloadText_->setFont(small);
    // One line where the window has its natural width; more where it is narrower.
    downloadText_->setMinimumHeight(layout::downloadTextHeight);
    downloadText_->setWordWrap(true);
    downloadText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    downloadText_->hide();

    auto* text = new QVBoxLayout;
    text->setSpacing(layout::spacing / 2);
    text->addWidget(label_);
    text->addWidget(downloadBar_);
    text->addWidget(downloadText_);
    // The spinner beside the text while it turns; once it stops, the text takes its place.
    auto* top = new QHBoxLayout;
    top->setSpacing(layout::spinnerGap);
    top->addWidget(progress_, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto* window = new QVBoxLayout(this);
    // The window's size is ours to choose: fitToScreen.
    window->setSizeConstraint(QLayout::SetNoConstraint);
    window->setContentsMargins(layout::margins);
    window->setSpacing(layout::spacing);
    window->addLayout(top);
    window->addStretch(1);
    window->addLayout(buttonRow_);
}

QPushButton* LauncherWindow::button(Button which) const {
    return buttons_.at(static_cast<std::size_t>(which));
}

void LauncherWindow::offer(const std::vector<Button>& shown, std::optional<Button> focused) {
    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        const auto which = static_cast<Button>(index);
        buttons_[index]->setVisible(std::find(shown.begin(), shown.end(), which) != shown.end());
    }
    if (focused) button(*focused)->setFocus(Qt::ActiveWindowFocusReason);
    fitToScreen();
}

void LauncherWindow::setAvailableArea(std::function<QRect()> area) {
    availableArea_ = std::move(area);
    fitToScreen();
}

void LauncherWindow::fitToScreen() {
    const QRect available = availableArea_();
    if (available.isEmpty() || !layout()) return;
    // Known once the window manager has framed the window; until then the first fit is only
    // an estimate, and the frame's arrival fits it again (moveEvent).
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect area = available.marginsRemoved(frame);
    const int width = std::max(1, std::min(layout::content.width(), area.width()));
    if (reportShown_) {
        // The report's text gets the room the buttons leave it; only what cannot wrap is elided.
        const int inner = width - layout::margins.left() - layout::margins.right();
        const int buttons = buttonRow_->heightForWidth(inner);
        const int room = area.height() - layout::margins.top() - layout::margins.bottom() -
                         (buttons > 0 ? layout::spacing + buttons : 0);
        showReportText(QSize(inner, std::max(room, label_->fontMetrics().lineSpacing())));
    }
    const int needed = std::max(layout()->totalHeightForWidth(width), layout::content.height());
    const int height = std::max(1, std::min(needed, area.height()));
    setFixedSize(width, height);
    // The children in their places now, not at the next turn of the event loop.
    layout()->activate();

    QRect outer(frameGeometry().topLeft(), QSize(width, height).grownBy(frame));
    if (!placed_) outer.moveCenter(available.center());
    placed_ = true;
    outer.moveTo(keptWithin(outer.x(), outer.width(), available.left(), available.right() + 1),
                 keptWithin(outer.y(), outer.height(), available.top(), available.bottom() + 1));
    fittedFrame_ = frame;
    move(outer.topLeft());
}

void LauncherWindow::followScreen() {
    QWindow* handle = windowHandle();
    if (!handle || followingScreen_) return;
    followingScreen_ = true;
    auto watch = [this](QScreen* screen) {
        QObject::disconnect(screenArea_);
        if (screen) {
            screenArea_ = QObject::connect(screen, &QScreen::availableGeometryChanged, this,
                                           [this] { fitToScreen(); });
        }
        fitToScreen();
    };
    QObject::connect(handle, &QWindow::screenChanged, this, watch);
    watch(handle->screen());
}

bool LauncherWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A text, a button or the bar came or went: the layout has taken it in by now.
    if (event->type() == QEvent::LayoutRequest) fitToScreen();
    return handled;
}

void LauncherWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followScreen();
}

void LauncherWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (windowHandle() && windowHandle()->frameMargins() != fittedFrame_) fitToScreen();
}

void LauncherWindow::showStatus(const QString& text) {
    if (label_->text() == text) return;
    label_->setText(text);
    announceStatus(*label_);
}

void LauncherWindow::askHowToCloseGame(const QString& text) {
    statusBeforeClosing_ = label_->text();
    spinningBeforeClosing_ = progress_->isAnimating();
    showClosingGame(text);
    offer({Button::forceQuit, Button::keepPlaying}, Button::keepPlaying);
    bringForward();
    announceStatus(*label_);
}

void LauncherWindow::showClosingGame(const QString& text) {
    label_->setText(text);
    progress_->startAnimation();
    offer({}, std::nullopt);
}

void LauncherWindow::withdrawClosing() {
    offer({}, std::nullopt);
    label_->setText(statusBeforeClosing_);
    if (!spinningBeforeClosing_) progress_->stopAnimation();
}

void LauncherWindow::askAboutUpdate(const QString& text, std::int64_t version) {
    label_->setText(text);
    progress_->stopAnimation();
    QPushButton& play = *button(Button::playInstalled);
    play.setText(playInstalledLabel(version));
    fitButton(play, 0);
    offer({Button::retryUpdate, Button::playInstalled}, Button::retryUpdate);
    bringForward();
    announceStatus(*label_);
}

void LauncherWindow::withdrawUpdateQuestion() {
    offer({}, std::nullopt);
    progress_->startAnimation();
}

void LauncherWindow::showDownloadProgress(std::optional<int> steps, const QString& text) {
    // Without a total the bar shows that bytes arrive, not how many are left.
    downloadBar_->setRange(0, steps ? DownloadProgressCounter::barSteps : 0);
    downloadBar_->setValue(steps.value_or(0));
    downloadText_->setText(text);
    downloadBar_->show();
    downloadText_->show();
    if (!playNowPressed_ && button(Button::playNow)->isHidden()) offer({Button::playNow}, {});
}

void LauncherWindow::hideDownloadProgress() {
    button(Button::playNow)->hide();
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
    reportLog_ = log;
    // For whoever started the launcher: a script, a desktop's wrapper, another launcher.
    std::cerr << "velmora-launcher: " << message << std::endl;
    progress_->stopAnimation();
    hideDownloadProgress();
    bringForward();
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A selectable label takes the focus only from a click; the keyboard reaches it with Tab too.
    label_->setFocusPolicy(Qt::StrongFocus);
    // The keyboard starts on the repair where one is offered, else on the first button; the
    // report is announced after the focus moves, so that the focus's own announcement does not
    // cut it short.
    std::vector<Button> shown;
    if (log) shown.push_back(Button::showLaunchLog);
    shown.push_back(Button::installationHelp);
    if (repairOffered) shown.push_back(Button::repairGameFiles);
    shown.push_back(Button::copyDetails);
    offer(shown, repairOffered ? Button::repairGameFiles : shown.front());
    announceStatus(*label_);
    raiseAlert(*this);
}

void LauncherWindow::leaveReport() {
    reportShown_ = false;
    logUnshown_ = false;
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    label_->setFocusPolicy(Qt::NoFocus);
    label_->setAccessibleName(QString());
    label_->setToolTip(QString());
    label_->clear();
    progress_->startAnimation();
    offer({}, std::nullopt);
}

QString LauncherWindow::reportDetails() const {
    return reportText(QString::fromStdString(reportMessage_),
                      reportLog_ ? QString::fromStdString(reportLog_->string()) : QString());
}

void LauncherWindow::showReportText(const QSize& frame) {
    const QString message = QString::fromStdString(reportMessage_);
    const QString path = reportLog_ ? QString::fromStdString(reportLog_->string()) : QString();
    const QString note = logUnshown_
                             ? QStringLiteral("No file manager or text viewer could show the log.")
                             : QString();
    // A screen reader gets the whole text, also where the label shortens it.
    label_->setAccessibleName(reportText(message, path, note));
    label_->setText(fittedReport(label_->fontMetrics(), frame, message, path, note));
    // An elided path is still whole here.
    label_->setToolTip(path);
}

void LauncherWindow::withdrawLogButton() {
    button(Button::showLaunchLog)->hide();
    fitToScreen();
}

void LauncherWindow::tellLogUnshown() {
    if (logUnshown_) return;
    logUnshown_ = true;
    fitToScreen();
    announceStatus(*label_);
}

void LauncherWindow::keyPressEvent(QKeyEvent* event) {
    if (reportShown_ && event->matches(QKeySequence::Cancel)) {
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
