#pragma once

// A small upper-case caption (11, weight 700, letter spacing 1.4, muted) that opens a group of tiles
// or controls.

#include <QLabel>

namespace tolvane::ui {

class SectionCaption : public QLabel {
    Q_OBJECT
public:
    explicit SectionCaption(const QString &text, QWidget *parent = nullptr);
};

} // namespace tolvane::ui
