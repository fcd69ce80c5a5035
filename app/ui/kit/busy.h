#pragma once

// A 20 x 20 circular progress spinner. Its label is not painted: it is the accessible name and is
// announced, so "Saving room" is heard while a button shows only the spinner.

#include <QWidget>

class QVariantAnimation;

namespace tolvane::ui {

class Busy : public QWidget {
    Q_OBJECT
public:
    explicit Busy(const QString &label, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    [[nodiscard]] QString label() const { return accessibleName(); }
    // Accent by default; a spinner inside a filled accent button uses the background colour.
    void setColor(const QColor &color);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_spin;
    QColor m_color;
    qreal m_phase = 0;
};

} // namespace tolvane::ui
