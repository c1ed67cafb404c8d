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

FileSystemError::FileSystemError(QString message, QString path, std::optional<int> osErrorCode)
    : std::runtime_error(describe(message, path, osErrorCode).toStdString()),
      message_(std::move(message)),
      path_(std::move(path)),
      osErrorCode_(osErrorCode)
{
}
