// A caller's contract violation: the argument's name, a fixed message and the
// offending value, with the text form "InvalidArgument: <name>: <message>:
// <value>". Thrown only for programming errors, never for outside input.
#pragma once

#include <QString>

#include <stdexcept>

class InvalidArgument : public std::invalid_argument {
public:
    InvalidArgument(const QString& name, QString message, const QString& value);

    const QString& message() const { return message_; }

private:
    QString message_;
};
