#pragma once

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/ButtonRow.h"
#include "main/LauncherAccessibility.h"
#include "main/Spinner.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

// The launcher's one window: titled, closable and miniaturisable, with the status text, the
// spinner, the download bar with its line, and a row of buttons for what the player can do
// next. It fits the screen's available area: at its natural size where there is room, narrower
// where there is not, its text wrapping onto more lines and its buttons onto more rows. It shows
// what the launcher tells it. Its owner decides whether it may close, hears when it is minimized
// or restored (but not when it steps aside for the game) and answers the buttons. Escape closes
// the failure report, and nothing else: it never ends a running launch. Main thread only.
class LauncherWindow : public QWidget {
  public:
    // Every button the window can offer, in the order they sit in the row and in the keyboard's
    // focus chain. A new one needs a row in the window's table and an action.
    enum class Button {
        showLaunchLog,
        installationHelp,
        repairGameFiles,
        copyDetails,
        forceQuit,
        keepPlaying,
        retryUpdate,
        playInstalled,
        playNow,
    };

    struct Handlers {
        std::function<bool()> shouldClose;
        std::function<void(bool minimized)> minimizedChanged;
        std::function<void()> showLaunchLog;
        std::function<void()> openInstallationHelp;
        std::function<void()> repairGameFiles;
        std::function<void()> forceQuit;
        std::function<void()> keepPlaying;
        std::function<void()> retryUpdate;
        std::function<void()> playInstalled;
        // Pressed once at most: the button goes with the press.
        std::function<void()> playNow;
    };

    explicit LauncherWindow(Handlers handlers);

    StatusLabel* label() const { return label_; }
    QPushButton* button(Button which) const;

    // The status text, announced to assistive technology when it changed.
    void showStatus(const QString& text);
    // The status text, replaced without an announcement.
    void setStatusText(const QString& text) { label_->setText(text); }
    // The game was asked to close and the player chooses what follows: the window comes
    // forward, says so with the spinner turning, and offers Force Quit and Keep Playing, the
    // focus on Keep Playing, which loses nothing.
    void askHowToCloseGame(const QString& text);
    // The game is being closed and nothing is left to choose: the text says so and the spinner
    // turns again.
    void showClosingGame(const QString& text);
    // The player keeps playing: the status and the spinner are as they were before the game was
    // asked to close, and the buttons go.
    void withdrawClosing();
    // The update could not be installed: the window comes forward with `text`, the spinner
    // stopped, and offers Retry, which has the focus, and the button that plays `version`.
    void askAboutUpdate(const QString& text, std::int64_t version);
    // The player answered: the buttons go and the spinner turns again.
    void withdrawUpdateQuestion();
    // The bar at `steps`, or busy without, with `text` under it, and Play Now beside it until it
    // was pressed.
    void showDownloadProgress(std::optional<int> steps, const QString& text);
    void hideDownloadProgress();

    // Restores the window when it is minimized or hidden, raises it and gives it the focus.
    void bringForward();
    // The game's window shows: the spinner stops and the window steps aside.
    void stepAsideForGame();
    // Minimizes, never withdraws, the window, so the taskbar and Alt-Tab entry stay; this
    // minimizing is not told to the owner.
    void minimizeForGame();

    // Turns the window into the failure report of `message`, offering the launch log when there
    // is one, the repair of the game files when `repairOffered`, and a copy of the report's
    // details. The process then ends with status 1, unless the player repairs.
    void showReport(const std::string& message, const std::optional<Location>& log,
                    bool repairOffered = false);
    bool reportShown() const { return reportShown_; }
    // The player asked for the repair: the window shows the launch's status again.
    void leaveReport();
    // The log is gone: its button goes and the others take its place.
    void withdrawLogButton();
    // Nothing could show the log: the report says so, once.
    void tellLogUnshown();
    // The report's message and the launch log's path, as Copy Details puts them on the
    // clipboard.
    QString reportDetails() const;

    // The area, in the screen's coordinates, that the window and its frame must fit: by default
    // the available area of the window's screen. Tests give a smaller one.
    void setAvailableArea(std::function<QRect()> area);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void buildLayout();
    void makeButtons();
    // Shows exactly these buttons, gives the focus to `focused` and hides every other.
    void offer(const std::vector<Button>& shown, std::optional<Button> focused);
    // The report's text, with the note that nothing could show the log once a try has failed,
    // fitted to `frame`.
    void showReportText(const QSize& frame);
    // Sizes the window for its content within the available area, and keeps it inside.
    void fitToScreen();
    // Follows the screen the window is on, and changes of its available area.
    void followScreen();

    const Handlers handlers_;
    std::function<QRect()> availableArea_;
    // The window's children, in the order they sit in it.
    StatusLabel* label_;
    Spinner* progress_;
    DownloadBar* downloadBar_;
    QLabel* downloadText_;
    std::vector<QPushButton*> buttons_;
    ButtonRow* buttonRow_;
    bool minimizingForGame_ = false;
    bool playNowPressed_ = false;
    bool reportShown_ = false;
    std::string reportMessage_;
    std::optional<Location> reportLog_;
    bool logUnshown_ = false;
    // What the window showed before the game was asked to close.
    QString statusBeforeClosing_;
    bool spinningBeforeClosing_ = false;
    // Whether the window has been placed on the screen once; later fits only keep it inside.
    bool placed_ = false;
    // The window manager's frame the last fit allowed for.
    QMargins fittedFrame_;
    bool followingScreen_ = false;
    QMetaObject::Connection screenArea_;
};

}  // namespace velmora
