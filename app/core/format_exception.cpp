#include "core/format_exception.h"

FormatException::FormatException(const QString& message)
    : std::runtime_error(("FormatException: " + message).toStdString())
{
}
