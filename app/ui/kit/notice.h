#pragma once

// A full-width rounded box with a message: error notices in the error-container colours, plain ones
// on the surface with muted text. A live region: a new message is announced.

#include <QWidget>

class QLabel;

namespace tolvane::ui {

class Notice : public QWidget {
    Q_OBJECT
public:
    Notice(const QString &message, bool isError, QWidget *parent = nullptr);

    void setMessage(const QString &message);
    void setError(bool isError);
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool isError() const { return m_error; }
    [[nodiscard]] QColor fillColor() const;
    [[nodiscard]] QColor textColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyColors();

    QLabel *m_label;
    QString m_announced;
    bool m_error;
};

} // namespace tolvane::ui
