#pragma once

#include <QString>
#include <exception>
#include <optional>

// What the error display shows for an exception: nothing for EAbort; otherwise the
// message of the innermost nested exception when it has one, else the exception's own,
// with a full stop appended by withFinalFullStop().
std::optional<QString> errorDisplayText(const std::exception& error);

// Appends "." when the text is not empty and its last UTF-16 code unit comes after the
// full stop (a letter, a digit, "?", ...); blanks, control characters, "." and
// ! " # $ % & ' ( ) * + , - at the end get none.
QString withFinalFullStop(QString text);

// The report of an error that escaped start-up:
// "Exception <class> in module <file> at <offset>.\r\n<message><.>\r\n"
QString startupErrorText(const std::exception& error);

// The message of any exception: ours carry a QString, others a what() text.
QString exceptionMessage(const std::exception& error);
