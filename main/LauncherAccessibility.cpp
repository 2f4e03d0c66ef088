#include "main/LauncherAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextLayout>
#include <algorithm>
#include <mutex>

#include "main/LauncherWindow.h"

namespace velmora {

namespace {

// The label's text laid out as the label lays it out: plain text from its top left, wrapped at
// word boundaries to its width.
class LabelText {
  public:
    explicit LabelText(const QLabel& label)
        : label_(label), layout_(shownText(label), label.font()) {
        QTextOption option(label.alignment());
        option.setWrapMode(QTextOption::WordWrap);
        layout_.setTextOption(option);
        layout_.beginLayout();
        const int width = label.contentsRect().width();
        double y = 0;
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout_.endLayout();
    }

    // The rectangle of one character, in the screen's coordinates; empty outside the text.
    QRect characterRect(int offset) const {
        const QTextLine line = layout_.lineForTextPosition(offset);
        if (!line.isValid() || offset >= label_.text().size()) return {};
        const double left = line.cursorToX(offset);
        const double right = line.cursorToX(offset + 1);
        const QRectF local(left, line.y(), std::max(1.0, right - left), line.height());
        return QRect(
            label_.mapToGlobal(label_.contentsRect().topLeft() + local.topLeft().toPoint()),
            local.size().toSize());
    }
    // The offset under a point of the screen, or -1 where there is no text.
    int offsetAt(const QPoint& point) const {
        const QPointF local = label_.mapFromGlobal(point) - label_.contentsRect().topLeft();
        for (int index = 0; index < layout_.lineCount(); ++index) {
            const QTextLine line = layout_.lineAt(index);
            if (local.y() >= line.y() && local.y() < line.y() + line.height())
                return line.xToCursor(local.x());
        }
        return -1;
    }

  private:
    // A line feed breaks a line of the label; to the layout it is the line separator, which
    // keeps the offsets.
    static QString shownText(const QLabel& label) {
        QString text = label.text();
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        return text;
    }

    const QLabel& label_;
    QTextLayout layout_;
};

class StatusAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit StatusAccessible(StatusLabel* status)
        : QAccessibleWidget(status, QAccessible::Notification) {}

    // The whole text, also where the label shows it shortened; no tooltip as a description, as
    // the text already holds what the tooltip repeats.
    QString text(QAccessible::Text kind) const override {
        const QString name = widget()->accessibleName();
        if (kind == QAccessible::Name) return name.isEmpty() ? label().text() : name;
        if (kind == QAccessible::Description) return widget()->accessibleDescription();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectableText = selectable();
        return state;
    }
    // The text as shown, for reading and selecting, once the label lets the user select it.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface && selectable())
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(int startOffset, int endOffset) const override {
        return label().text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(label().text().size()); }
    int selectionCount() const override { return label().hasSelectedText() ? 1 : 0; }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !label().hasSelectedText()) return;
        *startOffset = label().selectionStart();
        *endOffset = *startOffset + static_cast<int>(label().selectedText().size());
    }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) editable().setSelection(cursorPosition(), 0);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) editable().setSelection(startOffset, endOffset - startOffset);
    }
    // A label does not tell where its caret is; the end of the selection, where there is one,
    // stands for it.
    int cursorPosition() const override {
        int start = 0;
        int end = 0;
        selection(0, &start, &end);
        return end;
    }
    void setCursorPosition(int position) override { editable().setSelection(position, 0); }
    QRect characterRect(int offset) const override {
        return LabelText(label()).characterRect(offset);
    }
    int offsetAtPoint(const QPoint& point) const override {
        return LabelText(label()).offsetAt(point);
    }
    // Everything is in view: the label does not scroll.
    void scrollToSubstring(int, int) override {}
    // Plain text: one run without attributes.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

  private:
    const QLabel& label() const { return *static_cast<const QLabel*>(widget()); }
    QLabel& editable() { return *static_cast<QLabel*>(widget()); }
    bool selectable() const {
        return label().textInteractionFlags() &
               (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
};

class DownloadBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit DownloadBarAccessible(DownloadBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar, QStringLiteral("Download progress")) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    // The bar's own range is finer than a percent; a reader gets the percentage.
    QVariant currentValue() const override {
        const auto* bar = static_cast<DownloadBar*>(widget());
        const int span = bar->maximum() - bar->minimum();
        if (span <= 0) return 0.0;
        return 100.0 * (bar->value() - bar->minimum()) / span;
    }
    // Progress is shown, never set.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface* launcherAccessible(const QString&, QObject* object) {
    // Types are tested by cast because these classes lack Q_OBJECT, so the class name Qt passes is
    // that of their Qt base.
    if (auto* window = dynamic_cast<LauncherWindow*>(object))
        return new QAccessibleWidget(window, QAccessible::Dialog);
    if (auto* status = dynamic_cast<StatusLabel*>(object)) return new StatusAccessible(status);
    if (auto* bar = dynamic_cast<DownloadBar*>(object)) return new DownloadBarAccessible(bar);
    // Null leaves other objects to Qt's own factories.
    return nullptr;
}

}  // namespace

void installLauncherAccessibility() {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(launcherAccessible); });
}

void announceStatus(StatusLabel& status) {
    QAccessibleEvent shown(&status, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void raiseAlert(QWidget& window) {
    QAccessibleEvent alert(&window, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

}  // namespace velmora
