#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tolvane::domain {

// The one error whose text is meant for the user: a finished sentence, shown unchanged.
class AppFailure : public std::exception {
public:
    explicit AppFailure(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

inline const QString kSomethingWentWrong = QStringLiteral("Something went wrong. Please try again.");

// The sentence a screen shows for `error`: an AppFailure's own message, else `fallback`.
[[nodiscard]] QString userMessage(const std::exception_ptr& error, const QString& fallback = kSomethingWentWrong);

}  // namespace tolvane::domain
