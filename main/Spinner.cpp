/*
 * A timer tick every 80 ms advances a step counter and requests a repaint, and painting derives
 * each spoke's opacity from how far it lies behind that step.
 */
#include "main/Spinner.h"

#include <QPainter>

namespace velmora {

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void Spinner::startAnimation() {
    show();
    timer_.start();
}

void Spinner::stopAnimation() {
    timer_.stop();
    hide();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(side / 12.0);
    pen.setCapStyle(Qt::RoundCap);
    // The spoke at the current step is darkest; the ones behind it fade out.
    for (int spoke = 0; spoke < spokes; ++spoke) {
        QColor color = pen.color();
        // Adding spokes before the remainder keeps it from going negative: at step 0, spoke 11
        // gives (0 - 11 + 12) % 12 = 1, so its alpha is 1 - 0.85 / 12, about 0.93. The spoke 11
        // behind still keeps about 0.22.
        color.setAlphaF(1.0 - ((step_ - spoke + spokes) % spokes) / double(spokes) * 0.85);
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(spoke * 360.0 / spokes);
        painter.drawLine(QPointF(0, -side * 0.24), QPointF(0, -side * 0.44));
        painter.restore();
    }
}

}  // namespace velmora
