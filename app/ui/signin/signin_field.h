#pragma once

// A labelled text field of the sign-in form: a caption above, the line edit, and one line below
// that shows the field's validation message (error colour) or else its helper text (muted).
// The identifier goes on the line edit, which is what the user types into.

#include <QWidget>

class QLabel;
class QLineEdit;

namespace tolvane::ui {

class SignInField : public QWidget {
    Q_OBJECT
public:
    SignInField(const QString &label, const QString &identifier, QWidget *parent = nullptr);

    [[nodiscard]] QLineEdit *edit() const { return m_edit; }
    [[nodiscard]] QString text() const;

    void setHelperText(const QString &text);
    // Empty clears the message and shows the helper text again.
    void setErrorText(const QString &text);
    [[nodiscard]] QString errorText() const { return m_error; }
    // The line under the field, for tests and tools.
    [[nodiscard]] QLabel *messageLabel() const { return m_message; }

    // The platform's autofill vocabulary has no Qt equivalent; the hint is kept as a property.
    void setAutofillHint(const QString &hint);
    [[nodiscard]] QString autofillHint() const;

private:
    void updateMessage();

    QLabel *m_label;
    QLineEdit *m_edit;
    QLabel *m_message;
    QString m_helper;
    QString m_error;
};

} // namespace tolvane::ui
