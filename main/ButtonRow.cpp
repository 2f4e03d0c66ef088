/*
 * Flows the layout's items into rows, breaking where the width runs out. Asking for a height and
 * placing the items both go through arrange, so the height reported for a width matches the rows
 * later laid out at it.
 */
#include "main/ButtonRow.h"

#include <QWidget>
#include <algorithm>

namespace velmora {

ButtonRow::ButtonRow(int spacing) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt answers null once the list is empty, which ends the loop.
ButtonRow::~ButtonRow() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void ButtonRow::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* ButtonRow::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

int ButtonRow::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize ButtonRow::sizeHint() const {
    // All on one row.
    QSize size;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        size.setWidth(size.width() + (size.width() > 0 ? spacing() : 0) + hint.width());
        size.setHeight(std::max(size.height(), hint.height()));
    }
    return size;
}

QSize ButtonRow::minimumSize() const {
    // One on each row: as narrow as the widest.
    QSize size;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    return size;
}

void ButtonRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int ButtonRow::arrange(const QRect& rect, bool place) const {
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // The first item of a row never wraps, even when wider than `rect`. QRect::right() is x +
        // width - 1, hence the + 1. With width 200, spacing 8 and three items 90 wide, the second
        // ends at 188 and stays; the third would end at 286 and wraps.
        if (x > rect.x() && x + size.width() > rect.right() + 1) {
            x = rect.x();
            y += rowHeight + spacing();
            rowHeight = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + spacing();
        rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight - rect.y();
}

}  // namespace velmora
