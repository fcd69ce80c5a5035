#pragma once

// A filter chip: a checkable pill. Selected chips have the accent fill with background-coloured
// text; the others the surface fill, an outline border and muted text. There is no check mark.

#include <QAbstractButton>

namespace tolvane::ui {

class FilterChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit FilterChip(const QString &label, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    [[nodiscard]] QColor fillColor() const;
    [[nodiscard]] QColor textColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
};

} // namespace tolvane::ui
