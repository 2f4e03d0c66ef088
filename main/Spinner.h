#pragma once

#include <QTimer>
#include <QWidget>

namespace velmora {

// A small indeterminate spinner: a ring of fading spokes that turns while animating and is not
// displayed at all once stopped.
class Spinner : public QWidget {
  public:
    explicit Spinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static constexpr int spokes = 12;
    QTimer timer_;
    int step_ = 0;
};

}  // namespace velmora
