/*
 * Keeps pages in a QStackedWidget whose last widget is the top page. Each change first updates the
 * widgets and the back action and then emits its signals, so slots see the finished state. A
 * leaving page is deleted last and through the event loop, which keeps it valid for those slots.
 * The back action and the mouse button share goBack(), which holds still under an open overlay.
 */
#include "ui/kit/page_stack.h"

#include "ui/kit/modal_overlay.h"

#include <QAction>
#include <QMouseEvent>

namespace tolvane::ui {

PageStack::PageStack(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("page-stack"));
    m_back = new QAction(tr("Back"), this);
    m_back->setObjectName(QStringLiteral("page-stack-back"));
    m_back->setShortcuts({QKeySequence(QKeySequence::Back), QKeySequence(Qt::Key_Back)});
    m_back->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_back);
    connect(m_back, &QAction::triggered, this, &PageStack::goBack);
    updateBack();
}

QWidget *PageStack::top() const
{
    return count() > 0 ? widget(count() - 1) : nullptr;
}

void PageStack::push(QWidget *page)
{
    Q_ASSERT(page);
    // Read before the page is added, since top() would then return the new page.
    QWidget *below = top();
    addWidget(page);
    setCurrentWidget(page);
    updateBack();
    if (below)
        emit pageCovered(below);
    emit pagePushed(page);
    emit topChanged(page);
}

bool PageStack::pop()
{
    if (!canPop())
        return false;
    QWidget *leaving = top();
    // Once the page is out, top() gives the one below; canPop() has made sure that there is one.
    remove(leaving);
    QWidget *now = top();
    setCurrentWidget(now);
    updateBack();
    emit pagePopped(leaving);
    emit pageUncovered(now);
    emit topChanged(now);
    leaving->deleteLater();
    return true;
}

// Unlike pop(), this works on a lone page or an empty stack, and sends no pageUncovered because
// the page below stays covered.
void PageStack::replace(QWidget *page)
{
    Q_ASSERT(page);
    QWidget *leaving = top();
    if (leaving)
        remove(leaving);
    addWidget(page);
    setCurrentWidget(page);
    updateBack();
    if (leaving)
        emit pagePopped(leaving);
    emit pagePushed(page);
    emit topChanged(page);
    if (leaving)
        leaving->deleteLater();
}

void PageStack::popToRoot()
{
    while (pop()) {
    }
}

void PageStack::remove(QWidget *page)
{
    // removeWidget() leaves the page a child of the stack, so it still has an owner until it is
    // deleted.
    removeWidget(page);
    page->hide();
}

QWidget *PageStack::pageOf(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // The index check rules out children that are not pages, including one just removed that
        // is still waiting for deletion.
        if (w->parentWidget() == this && indexOf(const_cast<QWidget *>(w)) >= 0)
            return const_cast<QWidget *>(w);
    }
    return nullptr;
}

PageStack *PageStack::of(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<PageStack *>(w))
            return stack;
    }
    return nullptr;
}

PendingResult<bool> PageStack::whenClosed(QWidget *page)
{
    PendingResult<bool> closed;
    // A page that is not in the stack would never send the signals below, so its waiters are
    // answered now.
    if (!page || indexOf(page) < 0) {
        closed.resolve(true);
        return closed;
    }
    // Resolved when the page leaves the stack (popped or replaced) or dies with it.
    connect(this, &PageStack::pagePopped, page, [closed, page](QWidget *gone) {
        if (gone == page)
            closed.resolve(true);
    });
    // Both connections may fire for one page; the second resolve is ignored.
    connect(page, &QObject::destroyed, this, [closed] { closed.resolve(true); });
    return closed;
}

void PageStack::goBack()
{
    if (ModalOverlay::topmost(window()))
        return;
    pop();
}

// Has to run after each change in the number of pages, as the action does not follow count() by
// itself.
void PageStack::updateBack()
{
    m_back->setEnabled(canPop());
}

void PageStack::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton && canPop()) {
        goBack();
        event->accept();
        return;
    }
    QStackedWidget::mouseReleaseEvent(event);
}

} // namespace tolvane::ui
