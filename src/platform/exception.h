#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A failure of the program: a message for the user. Handlers never catch these;
// the error display shows them.
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

    // The code address that raised the exception, for the report of a failed start-up.
    const void* address() const noexcept { return m_address; }

private:
    QString m_message;
    QByteArray m_what;
    const void* m_address;
};

// Dropped by the error display without a message.
class EAbort : public Exception {
public:
    using Exception::Exception;
};
