#pragma once

// The modal layer under sheets and dialogs: it covers the whole window with a scrim, holds one panel
// (at the bottom or centred), keeps keyboard focus inside the panel, closes on a scrim click or
// Escape when dismissible, and hands out its result once. It deletes itself after closing; if the
// window dies first the result is an invalid QVariant.

#include "ui/kit/pending_result.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

class QVariantAnimation;

namespace tolvane::ui {

class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Placement { Bottom, Center };

    // Covers `anchor`'s window and shows `panel` (ownership taken). Call open() to show it.
    ModalOverlay(QWidget *anchor, QWidget *panel, Placement placement);
    ~ModalOverlay() override;

    void open();
    // Closes with `result`; only the first call counts.
    void finish(const QVariant &result);
    // A scrim click, Escape or the back action: closes with an invalid result when dismissible.
    void dismiss();

    void setDismissible(bool dismissible) { m_dismissible = dismissible; }
    [[nodiscard]] bool isDismissible() const { return m_dismissible; }
    [[nodiscard]] bool isClosing() const { return m_closing; }
    [[nodiscard]] QWidget *panel() const { return m_panel; }
    // The widget the overlay was opened for: lookups that walk up from the panel continue there.
    [[nodiscard]] QWidget *anchor() const { return m_anchor; }
    [[nodiscard]] PendingResult<QVariant> result() const { return m_result; }

    // The open overlay drawn on top in `window`, or null.
    [[nodiscard]] static ModalOverlay *topmost(const QWidget *window);
    // The overlay whose panel holds `widget`, or null.
    [[nodiscard]] static ModalOverlay *of(const QWidget *widget);

signals:
    void finished(const QVariant &result);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    [[nodiscard]] QList<QWidget *> focusables() const;
    void layoutPanel();
    void setProgress(qreal progress);

    QWidget *m_panel;
    QPointer<QWidget> m_anchor;
    Placement m_placement;
    PendingResult<QVariant> m_result;
    QPointer<QWidget> m_previousFocus;
    QVariantAnimation *m_animation = nullptr;
    qreal m_progress = 0;
    bool m_dismissible = true;
    bool m_closing = false;
};

} // namespace tolvane::ui
