#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

namespace velmora {

// The status text of the launcher's window; a screen reader takes it for the window's live status.
class StatusLabel : public QLabel {
  public:
    using QLabel::QLabel;
};

// The bar of the download phase; a screen reader reads it as "Download progress" in percent.
class DownloadBar : public QProgressBar {
  public:
    using QProgressBar::QProgressBar;
};

// How the launcher's window reads to a screen reader: the window is a dialog, the status text a
// notification named by its whole text, the download bar a named progress bar whose value is a
// percentage. Installed once per process, before the window is built.
void installLauncherAccessibility();

// Tells assistive technology that the status text changed. A label's change of name is spoken
// only when it has the focus, which the status never has; a notification that shows is spoken
// wherever the focus is.
void announceStatus(StatusLabel& status);

// The failure report's alert, raised by its window as a message box raises its own.
void raiseAlert(QWidget& window);

}  // namespace velmora
