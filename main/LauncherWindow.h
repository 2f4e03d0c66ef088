#pragma once

#include <QCloseEvent>
#include <QKeyEvent>
#include <QWindowStateChangeEvent>
#include <QWidget>
#include <functional>

namespace velmora {

// The launcher's one window: fixed size, titled, closable and miniaturisable; its owner decides
// whether it may close, and hears when it is minimized or restored. Escape closes it, as it
// closes a dialog.
class LauncherWindow : public QWidget {
  public:
    LauncherWindow(std::function<bool()> shouldClose, std::function<void(bool)> minimizedChanged)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
          shouldClose_(std::move(shouldClose)),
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
        if (shouldClose_ && !shouldClose_()) {
            event->ignore();
            return;
        }
        QWidget::closeEvent(event);
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange || !minimizedChanged_) return;
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState().testFlag(Qt::WindowMinimized);
        if (was != isMinimized()) minimizedChanged_(isMinimized());
    }

  private:
    std::function<bool()> shouldClose_;
    std::function<void(bool)> minimizedChanged_;
};

}  // namespace velmora
