/*
 * Announces a message by sending accessibility events for a widget whose accessible name is that
 * message. The source serves if it already has the name; otherwise a label kept in its window is
 * given the text. The signal follows once the events are sent.
 */
#include "ui/kit/announce.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

namespace tolvane::ui {

namespace {

constexpr auto kLiveRegionName = "tolvane-live-region";

QLabel *liveRegion(QWidget *window)
{
    // Looks at direct children only, since the label is created as one; each window thus reuses a
    // single label.
    if (auto *existing = window->findChild<QLabel *>(QLatin1String(kLiveRegionName), Qt::FindDirectChildrenOnly))
        return existing;
    auto *label = new QLabel(window);
    label->setObjectName(QLatin1String(kLiveRegionName));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFocusPolicy(Qt::NoFocus);
    // One transparent pixel: present in the accessibility tree, invisible on screen.
    label->setGeometry(0, 0, 1, 1);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::transparent);
    label->setPalette(p);
    label->show();
    return label;
}

} // namespace

Announcer *Announcer::instance()
{
    static Announcer *announcer = new Announcer(QCoreApplication::instance());
    return announcer;
}

void announce(QWidget *source, const QString &text)
{
    if (!source || text.isEmpty())
        return;
    QObject *speaker = source;
    if (source->accessibleName() != text) {
        QLabel *region = liveRegion(source->window());
        region->setText(text);
        region->setAccessibleName(text);
        speaker = region;
    }
    // The name must be set before this event, because a screen reader may read it back at once.
    QAccessibleEvent nameChanged(speaker, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    QAccessibleEvent alert(speaker, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    emit Announcer::instance()->announced(source, text);
}

} // namespace tolvane::ui
