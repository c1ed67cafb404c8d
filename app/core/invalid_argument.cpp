#include "core/invalid_argument.h"

InvalidArgument::InvalidArgument(QString name, QString message, QString value)
    : std::invalid_argument(QStringLiteral("InvalidArgument: %1: %2: %3").arg(name, message, value).toStdString()),
      name_(std::move(name)),
      message_(std::move(message)),
      value_(std::move(value))
{
}
