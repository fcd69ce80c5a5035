#pragma once

// A stack of pages: push, pop and replace with ownership, a back action, and route notifications so
// that a page (or anything inside it) learns when another page covers it or when it is uncovered.

#include "ui/kit/pending_result.h"

#include <QStackedWidget>

class QAction;

namespace tolvane::ui {

class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget *parent = nullptr);

    // Takes ownership of `page` and shows it on top.
    void push(QWidget *page);
    // Removes and deletes the top page; the root page is never popped. False when nothing was popped.
    bool pop();
    // Puts `page` in place of the top page (the root too), which is deleted.
    void replace(QWidget *page);
    // Pops every page above the root.
    void popToRoot();

    [[nodiscard]] QWidget *top() const;
    [[nodiscard]] int depth() const { return count(); }
    [[nodiscard]] bool canPop() const { return count() > 1; }
    [[nodiscard]] bool isTop(const QWidget *page) const { return page && page == top(); }
    // The page of this stack that holds `widget` (or is it), or null.
    [[nodiscard]] QWidget *pageOf(const QWidget *widget) const;
    // The nearest page stack around `widget`, or null.
    [[nodiscard]] static PageStack *of(const QWidget *widget);

    // Pops when it can. Alt+Left / the Back key while focus is in the stack, the mouse's back button.
    // It does nothing while a sheet or dialog covers the window.
    [[nodiscard]] QAction *backAction() const { return m_back; }

    // Resolves (with true) once `page` has left the stack, however it left.
    [[nodiscard]] PendingResult<bool> whenClosed(QWidget *page);

signals:
    // `page` was pushed or put in by replace and is now on top.
    void pagePushed(QWidget *page);
    // `page` was popped or replaced; it is deleted right after.
    void pagePopped(QWidget *page);
    // A page was pushed over `page`.
    void pageCovered(QWidget *page);
    // The page above `page` was popped; `page` is on top again.
    void pageUncovered(QWidget *page);
    void topChanged(QWidget *top);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void remove(QWidget *page);
    void goBack();
    void updateBack();

    QAction *m_back = nullptr;
};

} // namespace tolvane::ui
