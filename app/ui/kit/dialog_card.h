#pragma once

// The card of a modal dialog: a title, an optional text, a body the caller fills, and a row of
// buttons at the bottom right. openDialog() shows it centred over the window on a scrim.

#include "ui/theme.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvane::ui {

class ModalOverlay;

class DialogCard : public QWidget {
    Q_OBJECT
public:
    explicit DialogCard(const QString &title, const QString &text = {}, QWidget *parent = nullptr);

    // Widgets between the text and the buttons.
    [[nodiscard]] QVBoxLayout *body() const { return m_body; }
    // Adds a button to the action row (left to right).
    QPushButton *addButton(const QString &label, theme::ButtonKind kind, const QString &objectName = {});
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QLabel *textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_text;
    QVBoxLayout *m_body;
    QHBoxLayout *m_actions;
};

// Shows `card` (ownership taken) as a modal dialog over `anchor`'s window. When not dismissible, a
// scrim click, Escape and the back action do nothing; the overlay's result() tells how it closed.
ModalOverlay *openDialog(QWidget *anchor, DialogCard *card, bool dismissible = true);

} // namespace tolvane::ui
