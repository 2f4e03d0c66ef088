#pragma once

#include <QLayout>
#include <QList>

namespace velmora {

// The window's buttons, left to right in the order they were added, each at its own width; a
// button that does not fit beside the others starts a new row under them, so a narrow window
// keeps every button whole. Hidden buttons take no room.
class ButtonRow : public QLayout {
  public:
    explicit ButtonRow(int spacing);
    ~ButtonRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

  private:
    // Places the visible items in `rect` when `place` is set; answers the height they take.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
};

}  // namespace velmora
