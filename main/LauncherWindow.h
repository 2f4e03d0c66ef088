#pragma once

#include <QCloseEvent>
#include <QWidget>
#include <functional>

namespace velmora {

// The launcher's one window: fixed size, titled, closable and miniaturisable; it tells its owner
// when it is about to close.
class LauncherWindow : public QWidget {
  public:
    explicit LauncherWindow(std::function<void()> willClose)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
          willClose_(std::move(willClose)) {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && willClose_) willClose_();
    }

  private:
    std::function<void()> willClose_;
};

}  // namespace velmora
