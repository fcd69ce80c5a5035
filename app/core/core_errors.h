#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tolvane::core {

// Errors that are not meant for the user. Screens show their own fallback sentence for these.
class Error : public std::exception {
public:
    explicit Error(QString detail) : m_detail(std::move(detail)), m_what(m_detail.toStdString()) {}
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }
    [[nodiscard]] const QString& detail() const { return m_detail; }

private:
    QString m_detail;
    std::string m_what;
};

// The request never got an answer (connection refused, TLS failure, reset...).
class TransportError : public Error {
public:
    using Error::Error;
};

// No answer within the request's time limit.
class TimeoutError : public Error {
public:
    using Error::Error;
};

// The sender aborted the request before it was answered.
class AbortedError : public Error {
public:
    using Error::Error;
};

// An answer arrived but was not in the expected shape.
class FormatError : public Error {
public:
    using Error::Error;
};

// The remote side refused our credentials in a way the caller did not map.
class AuthenticationError : public Error {
public:
    using Error::Error;
};

// A short, log-safe description of any exception.
[[nodiscard]] QString describe(const std::exception_ptr& error);

}  // namespace tolvane::core
