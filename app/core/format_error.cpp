#include "core/format_error.h"

FormatError::FormatError(QString message) : FormatError(QStringLiteral("FormatError"), std::move(message)) {}

FormatError::FormatError(const QString& className, QString message)
    : std::runtime_error((className + QStringLiteral(": ") + message).toStdString()), message_(std::move(message))
{
}

TypeError::TypeError(const QString& message)
    : std::runtime_error(QStringLiteral("TypeError: %1").arg(message).toStdString())
{
}
