/*
 * Gives widgets marked with a dynamic property an accessible interface that reports nothing. The
 * first call to hideFromAccessibility installs a factory; when Qt later needs an interface, the
 * factory reads the property and answers only for marked widgets.
 */
#include "ui/kit/accessibility_hidden.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace tolvane::ui {

namespace {

constexpr auto kHiddenProperty = "tolvaneAccessibilityHidden";

class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
    // Reporting no children hides the whole subtree, although only the top widget carries the
    // property.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

QAccessibleInterface *hiddenFactory(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && object->property(kHiddenProperty).toBool())
        return new HiddenAccessible(static_cast<QWidget *>(object));
    // Null means "not mine", so Qt goes on to its other factories.
    return nullptr;
}

} // namespace

void hideFromAccessibility(QWidget *widget)
{
    static const bool installed = [] {
        QAccessible::installFactory(hiddenFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(kHiddenProperty, true);
}

} // namespace tolvane::ui
