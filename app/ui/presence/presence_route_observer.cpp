/*
 * Reports when a page gets covered by another page or a bottom sheet, and when it is clear again.
 * Page changes come from the signals of the observed stacks. Sheets are found by an event filter
 * on the stack's window, which picks up new child widgets and then waits for their Show event.
 * m_sheets maps an open overlay to the page under it, and isCovered() combines that map with the
 * stack's order, so uncovered is held back while some other cover remains.
 */
#include "ui/presence/presence_route_observer.h"

#include "ui/kit/bottom_sheet.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>

namespace tolvane::ui {

ActivityRouteObserver::ActivityRouteObserver(QObject *parent) : QObject(parent) {}

ActivityRouteObserver &activityRouteObserver()
{
    // Owned by the application object so it goes before Qt tears down; a plain static otherwise.
    static QPointer<ActivityRouteObserver> instance;
    if (!instance)
        instance = new ActivityRouteObserver(QCoreApplication::instance());
    return *instance;
}

void ActivityRouteObserver::observe(PageStack *stack)
{
    if (!stack || observes(stack))
        return;
    m_stacks.append(stack);
    connect(stack, &PageStack::pageCovered, this, &ActivityRouteObserver::covered);
    // A page back on top of its stack may still lie under a sheet; sheetClosed() then sends the
    // signal later.
    connect(stack, &PageStack::pageUncovered, this, [this](QWidget *page) {
        if (!isCovered(page))
            emit uncovered(page);
    });
    // QPointers to an object are already null when destroyed is emitted, so removing the null
    // entries drops this stack.
    connect(stack, &QObject::destroyed, this, [this] { m_stacks.removeAll(nullptr); });
    // Sheets are overlays made as children of the window; watch for them there.
    if (QWidget *window = stack->window())
        window->installEventFilter(this);
}

bool ActivityRouteObserver::observes(const PageStack *stack) const
{
    for (const auto &observed : m_stacks)
        if (observed && observed == stack)
            return true;
    return false;
}

bool ActivityRouteObserver::isCovered(const QWidget *page) const
{
    if (!page)
        return false;
    for (const auto &sheetPage : m_sheets)
        if (sheetPage == page)
            return true;
    auto *stack = PageStack::of(page);
    return stack && stack->pageOf(page) == page && !stack->isTop(page);
}

bool ActivityRouteObserver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        // The overlay is still being built here; its panel is known once it is shown.
        if (child->isWidgetType())
            child->installEventFilter(this);
    } else if (event->type() == QEvent::Show && qobject_cast<ModalOverlay *>(watched)) {
        sheetOpened(watched);
    }
    return QObject::eventFilter(watched, event);
}

void ActivityRouteObserver::sheetOpened(QObject *object)
{
    auto *overlay = static_cast<ModalOverlay *>(object);
    overlay->removeEventFilter(this);
    if (m_sheets.contains(overlay) || !qobject_cast<BottomSheet *>(overlay->panel()))
        return;
    // The sheet covers the top page of the observed stack in its window.
    QWidget *page = nullptr;
    // The loop runs to the end, so among several matching stacks the one observed last wins.
    for (const auto &observed : m_stacks) {
        auto *stack = static_cast<PageStack *>(observed.data());
        if (stack && stack->window() == overlay->window() && stack->isVisible())
            page = stack->top();
    }
    if (!page)
        return;
    m_sheets.insert(overlay, page);
    // Both signals may arrive for one overlay; the second finds no entry in m_sheets and does
    // nothing. The pointer serves only as a key there, since at destroyed the object is no longer
    // a ModalOverlay.
    connect(overlay, &ModalOverlay::finished, this, [this, overlay] { sheetClosed(overlay); });
    connect(overlay, &QObject::destroyed, this, [this, overlay] { sheetClosed(overlay); });
    emit covered(page);
}

void ActivityRouteObserver::sheetClosed(QObject *overlay)
{
    const auto it = m_sheets.find(overlay);
    if (it == m_sheets.end())
        return;
    // The page is copied out because erasing invalidates the iterator, and the entry goes before
    // isCovered() is asked, or the closing sheet would still count as a cover.
    QPointer<QWidget> page = it.value();
    m_sheets.erase(it);
    if (page && !isCovered(page))
        emit uncovered(page);
}

} // namespace tolvane::ui
