#pragma once

// The one process-wide observer of the signed-in page stack. Activity screens (presence rows) learn
// from it when another page, or a bottom sheet opened over the stack's window, covers their page and
// when their page is on top again, so that they stop polling while nobody can see them.

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace tolvane::ui {

class PageStack;

class ActivityRouteObserver final : public QObject {
    Q_OBJECT
public:
    explicit ActivityRouteObserver(QObject *parent = nullptr);

    // Follows `stack` (its pages and the sheets opened over its window) until it is destroyed.
    void observe(PageStack *stack);
    [[nodiscard]] bool observes(const PageStack *stack) const;

    // True when `page` is a page of an observed stack that is not on top, or a sheet covers it.
    [[nodiscard]] bool isCovered(const QWidget *page) const;

signals:
    // Another page or a sheet was put directly over `page`.
    void covered(QWidget *page);
    // What covered `page` went away and `page` is on top again.
    void uncovered(QWidget *page);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sheetOpened(QObject *overlay);
    void sheetClosed(QObject *overlay);

    // Held as QObject: a typed QPointer would cast a stack that is already being destroyed.
    QList<QPointer<QObject>> m_stacks;
    // Open sheet overlay -> the page it covers.
    QHash<QObject *, QPointer<QWidget>> m_sheets;
};

// The process-wide observer; the signed-in navigation registers its page stack with observe().
[[nodiscard]] ActivityRouteObserver &activityRouteObserver();

} // namespace tolvane::ui
