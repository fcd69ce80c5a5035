#pragma once

// A plain rounded surface card that holds a group of controls of the audio screens.

#include <QWidget>

class QVBoxLayout;

namespace tolvane::ui {

class AudioCard : public QWidget {
    Q_OBJECT
public:
    explicit AudioCard(QWidget *parent = nullptr);

    [[nodiscard]] QVBoxLayout *column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_column;
};

} // namespace tolvane::ui
