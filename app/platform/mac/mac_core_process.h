// The core process manager's failure, carrying a snake_case code.
#pragma once

#include <QString>

#include <stdexcept>

class CoreProcessException : public std::runtime_error {
public:
    explicit CoreProcessException(QString code)
        : std::runtime_error(("CoreProcessException: " + code).toStdString()), code(std::move(code))
    {
    }
    QString code;
};
