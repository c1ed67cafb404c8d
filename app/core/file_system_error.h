// A file operation failed: what was attempted, the path, and the operating
// system's error number when one is known. The text form is
// "FileSystemError: <message>, path = '<path>'" with " (OS error <n>)" added
// when a code is known.
#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const QString& message, const QString& path, std::optional<int> osErrorCode = std::nullopt);

    const std::optional<int>& osErrorCode() const { return osErrorCode_; }

private:
    std::optional<int> osErrorCode_;
};
