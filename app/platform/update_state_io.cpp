#include "platform/update_state_io.h"

#include "platform/app_paths.h"
#include "platform/posix_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace {

const QString kDownloadFile = QStringLiteral("update-download.json");
const QString kAttemptFile = QStringLiteral("update-startup-attempt.json");
const QString kRollbackFile = QStringLiteral("update.json");

QString stateFile(const QString& name)
{
    return AppPaths::stateDir() + QLatin1Char('/') + name;
}

// Creates the state folder and replaces the file with the compact JSON.
bool writeDocument(const QString& name, const Json& document)
{
    try {
        if (!QDir().mkpath(AppPaths::stateDir()))
            return false;
        replaceFileViaTemp(stateFile(name), jsonCompactBytes(document));
        return true;
    } catch (...) {
        return false;
    }
}

bool removeDocument(const QString& name)
{
    return ::unlink(QFile::encodeName(stateFile(name)).constData()) == 0 || errno == ENOENT;
}

// The file's decoded JSON; nothing when it does not exist. Throws
// FileSystemError when it cannot be read and FormatError when it is no JSON.
std::optional<Json> readDocument(const QString& name)
{
    const QString path = stateFile(name);
    const auto bytes = readFileIfExists(path);
    if (!bytes)
        return std::nullopt;
    auto value = json_read::parse(*bytes);
    if (!value)
        throw FormatError(QStringLiteral("invalid JSON in ") + path);
    return value;
}

}  // namespace

QCoro::Task<bool> writeDownloadedUpdate(std::optional<DownloadedUpdate> record)
{
    co_return record ? writeDocument(kDownloadFile, record->toJson()) : removeDocument(kDownloadFile);
}

QCoro::Task<std::optional<DownloadedUpdate>> readDownloadedUpdate()
{
    try {
        const auto document = readDocument(kDownloadFile);
        co_return document ? DownloadedUpdate::fromJson(*document) : std::nullopt;
    } catch (...) {
        co_return std::nullopt;   // a damaged record only costs a new download
    }
}

QCoro::Task<bool> writeStartupUpdateAttempt(std::optional<StartupUpdateAttempt> marker)
{
    co_return marker ? writeDocument(kAttemptFile, marker->toJson()) : removeDocument(kAttemptFile);
}

QCoro::Task<std::optional<StartupUpdateAttempt>> readStartupUpdateAttempt()
{
    const auto document = readDocument(kAttemptFile);
    if (!document)
        co_return std::nullopt;
    auto marker = StartupUpdateAttempt::fromJson(*document);
    if (!marker)
        throw FormatError(QStringLiteral("invalid startup update attempt state"));
    co_return marker;
}

QCoro::Task<bool> writeRollbackState(RollbackState state)
{
    co_return writeDocument(kRollbackFile, state.toJson());
}

QCoro::Task<RollbackState> readRollbackState()
{
    try {
        const auto document = readDocument(kRollbackFile);
        if (document && document->is_object())
            co_return RollbackState::fromJson(*document);
    } catch (...) {
    }
    co_return RollbackState{};
}
