// An operation was asked of something in a state that cannot serve it (a
// store whose backing side refused, a client without its endpoint). Carries a
// plain message; the text form is "StateError: " followed by it.
#pragma once

#include <QString>

#include <stdexcept>

class StateError : public std::runtime_error {
public:
    explicit StateError(QString message);

    const QString& message() const { return message_; }

private:
    QString message_;
};
