#pragma once

// A page heading: a large title (32, weight 800) over a muted subtitle.

#include <QWidget>

class QLabel;

namespace tolvane::ui {

class Heading : public QWidget {
    Q_OBJECT
public:
    Heading(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    void setTexts(const QString &title, const QString &subtitle);
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QLabel *subtitleLabel() const { return m_subtitle; }

private:
    QLabel *m_title;
    QLabel *m_subtitle;
};

} // namespace tolvane::ui
