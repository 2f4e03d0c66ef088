#include "main/LauncherAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <mutex>

#include "main/LauncherWindow.h"

namespace velmora {

namespace {

class StatusAccessible : public QAccessibleWidget {
  public:
    explicit StatusAccessible(StatusLabel* status)
        : QAccessibleWidget(status, QAccessible::Notification) {}

    // The whole text, also where the label shows it shortened; no tooltip as a description, as
    // the text already holds what the tooltip repeats.
    QString text(QAccessible::Text kind) const override {
        const QString name = widget()->accessibleName();
        if (kind == QAccessible::Name)
            return name.isEmpty() ? static_cast<StatusLabel*>(widget())->text() : name;
        if (kind == QAccessible::Description) return widget()->accessibleDescription();
        return QAccessibleWidget::text(kind);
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
    if (auto* window = dynamic_cast<LauncherWindow*>(object))
        return new QAccessibleWidget(window, QAccessible::Dialog);
    if (auto* status = dynamic_cast<StatusLabel*>(object)) return new StatusAccessible(status);
    if (auto* bar = dynamic_cast<DownloadBar*>(object)) return new DownloadBarAccessible(bar);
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
