#pragma once

#include <QCloseEvent>
#include <QKeyEvent>
#include <QWindowStateChangeEvent>
#include <QWidget>
#include <functional>

namespace velmora {

// The launcher's one window: fixed size, titled, closable and miniaturisable; it tells its owner
// when it is about to close, and when it is minimized or restored. Escape closes it, as it closes
// a dialog.
class LauncherWindow : public QWidget {
  public:
    LauncherWindow(std::function<void()> willClose, std::function<void(bool)> minimizedChanged)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
          willClose_(std::move(willClose)),
          minimizedChanged_(std::move(minimizedChanged)) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && willClose_) willClose_();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange || !minimizedChanged_) return;
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState().testFlag(Qt::WindowMinimized);
        if (was != isMinimized()) minimizedChanged_(isMinimized());
    }

  private:
    std::function<void()> willClose_;
    std::function<void(bool)> minimizedChanged_;
};

}  // namespace velmora
