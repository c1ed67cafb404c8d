// Data that does not have the expected form: a reply larger than its cap,
// a document that is not the JSON it should be. The text form is
// "FormatException: " followed by the message.
#pragma once

#include <QString>

#include <stdexcept>

class FormatException : public std::runtime_error {
public:
    explicit FormatException(const QString& message);
};
