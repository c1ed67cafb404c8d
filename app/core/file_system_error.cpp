#include "core/file_system_error.h"

namespace {

QString describe(const QString& message, const QString& path, const std::optional<int>& code)
{
    QString text = QStringLiteral("FileSystemError: %1, path = '%2'").arg(message, path);
    if (code)
        text += QStringLiteral(" (OS error %1)").arg(*code);
    return text;
}

}  // namespace

FileSystemError::FileSystemError(const QString& message, const QString& path, std::optional<int> osErrorCode)
    : std::runtime_error(describe(message, path, osErrorCode).toStdString()), osErrorCode_(osErrorCode)
{
}
