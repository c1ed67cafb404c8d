#include "core/invalid_argument.h"

InvalidArgument::InvalidArgument(const QString& name, QString message, const QString& value)
    : std::invalid_argument(QStringLiteral("InvalidArgument: %1: %2: %3").arg(name, message, value).toStdString()),
      message_(std::move(message))
{
}
