#include "core/state_error.h"

StateError::StateError(QString message)
    : std::runtime_error(QStringLiteral("StateError: %1").arg(message).toStdString()), message_(std::move(message))
{
}
