#include "core/format_exception.h"

FormatException::FormatException(QString message)
    : std::runtime_error(("FormatException: " + message).toStdString()), message_(std::move(message))
{
}
