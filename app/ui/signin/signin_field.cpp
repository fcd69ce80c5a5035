/*
 * Combines a label, a line edit and a message line into one form field. Helper and error texts are
 * stored separately, and both setters go through updateMessage(), which decides what is shown and
 * keeps the edit's accessible description and error styling in step.
 */
#include "ui/signin/signin_field.h"

#include "ui/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kLabelGap = 6;
constexpr char kAutofillProperty[] = "autofillHint";
} // namespace

SignInField::SignInField(const QString &label, const QString &identifier, QWidget *parent) : QWidget(parent)
{
    // The identifier names the edit itself and prefixes the other parts: "email" gives
    // "email-box", "email-label" and "email-message".
    setObjectName(identifier + QStringLiteral("-box"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kLabelGap);

    m_label = new QLabel(label, this);
    m_label->setObjectName(identifier + QStringLiteral("-label"));
    theme::styleLabel(m_label, theme::kBodyStrong, theme::kMutedText);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(identifier);
    m_edit->setAccessibleName(label);
    m_label->setBuddy(m_edit);

    m_message = new QLabel(this);
    m_message->setObjectName(identifier + QStringLiteral("-message"));
    m_message->setWordWrap(true);
    m_message->hide();

    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    layout->addWidget(m_message);
}

QString SignInField::text() const
{
    return m_edit->text();
}

void SignInField::setHelperText(const QString &text)
{
    m_helper = text;
    updateMessage();
}

void SignInField::setErrorText(const QString &text)
{
    m_error = text;
    updateMessage();
}

void SignInField::setAutofillHint(const QString &hint)
{
    m_edit->setProperty(kAutofillProperty, hint);
}

QString SignInField::autofillHint() const
{
    return m_edit->property(kAutofillProperty).toString();
}

void SignInField::updateMessage()
{
    // An error hides the helper text without discarding it, so clearing the error brings the
    // helper back. With both empty the message line is hidden.
    const bool error = !m_error.isEmpty();
    m_message->setText(error ? m_error : m_helper);
    theme::styleLabel(m_message, theme::kSubtitle, error ? theme::kError : theme::kMutedText);
    m_message->setVisible(!m_message->text().isEmpty());
    m_edit->setAccessibleDescription(m_message->text());
    // A style sheet rule that selects on a property is not re-evaluated when the property changes,
    // so the edit is repolished. An unset property reads as false, so a field that never had an
    // error skips this.
    if (m_edit->property("error").toBool() != error) {
        m_edit->setProperty("error", error);
        m_edit->style()->unpolish(m_edit);
        m_edit->style()->polish(m_edit);
    }
}

} // namespace tolvane::ui
