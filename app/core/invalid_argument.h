// A caller's contract violation: the argument's name, a fixed message and the
// offending value. Thrown only for programming errors, never for outside input.
#pragma once

#include <QString>

#include <stdexcept>

class InvalidArgument : public std::invalid_argument {
public:
    InvalidArgument(QString name, QString message, QString value);

    const QString& name() const { return name_; }
    const QString& message() const { return message_; }
    const QString& value() const { return value_; }

private:
    QString name_;
    QString message_;
    QString value_;
};
