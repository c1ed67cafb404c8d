// Text or bytes that do not have the form they must have: a version that is
// no version, a stored record that does not read back, document bytes that
// are not UTF-8. Carries a plain message; the text form is
// "FormatError: " followed by it.
#pragma once

#include <QString>

#include <stdexcept>

class FormatError : public std::runtime_error {
public:
    explicit FormatError(QString message);

    const QString& message() const { return message_; }

protected:
    FormatError(const QString& className, QString message);

private:
    QString message_;
};

// A JSON value of another type than the one the reader needs (a text where a
// number belongs). The text form is "TypeError: " followed by the message.
class TypeError : public std::runtime_error {
public:
    explicit TypeError(const QString& message);
};
