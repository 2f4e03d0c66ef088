#pragma once

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "main/LauncherAccessibility.h"
#include "main/Spinner.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

// The launcher's one window: fixed size, titled, closable and miniaturisable, with the status
// text, the spinner, the failure report's two buttons, and the download bar with its line. It
// shows what the launcher tells it. Its owner decides whether it may close, hears when it is
// minimized or restored (but not when it steps aside for the game) and answers the two buttons.
// Escape closes it, as it closes a dialog. Main thread only.
class LauncherWindow : public QWidget {
  public:
    struct Handlers {
        std::function<bool()> shouldClose;
        std::function<void(bool minimized)> minimizedChanged;
        std::function<void()> showLaunchLog;
        std::function<void()> openInstallationHelp;
        std::function<void()> repairGameFiles;
    };

    explicit LauncherWindow(Handlers handlers);

    StatusLabel* label() const { return label_; }

    // The status text, announced to assistive technology when it changed.
    void showStatus(const QString& text);
    // The status text, replaced without an announcement.
    void setStatusText(const QString& text) { label_->setText(text); }
    // The game is being closed: the text says so and the spinner turns again.
    void showClosingGame(const QString& text);
    // The bar at `steps`, or busy without, with `text` under it.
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
    // is one, and the repair of the game files when `repairOffered`. The process then ends with
    // status 1, unless the player repairs.
    void showReport(const std::string& message, const std::optional<Location>& log,
                    bool repairOffered = false);
    bool reportShown() const { return reportShown_; }
    // The player asked for the repair: the window shows the launch's status again.
    void leaveReport();
    // The log is gone: its button goes and the help button takes its place.
    void withdrawLogButton();
    // Nothing could show the log: the report says so, once.
    void tellLogUnshown(const std::optional<Location>& log);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void placeStatus();
    void placeButtons();
    void placeDownloadBar();
    void placeHelpButton(bool logShown);
    void placeRepairButton();
    // The report's text for `log` (nothing without one), with the note that nothing could show
    // the log once a try has failed.
    void showReportText(const std::optional<Location>& log);

    const Handlers handlers_;
    // The window's children, in the order they sit in it.
    StatusLabel* label_;
    Spinner* progress_;
    QPushButton* showLogButton_;
    QPushButton* installationHelpButton_;
    QPushButton* repairButton_;
    DownloadBar* downloadBar_;
    QLabel* downloadText_;
    bool minimizingForGame_ = false;
    bool reportShown_ = false;
    std::string reportMessage_;
    bool logUnshown_ = false;
};

}  // namespace velmora
