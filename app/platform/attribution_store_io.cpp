#include "platform/attribution_store_io.h"

#include "core/file_system_error.h"
#include "core/format_exception.h"
#include "core/state_error.h"
#include "core/time_limit.h"
#include "platform/app_paths.h"
#include "platform/posix_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kInstall = QStringLiteral("install.json");
const QString kPending = QStringLiteral("first_open.pending.json");
const QString kDone = QStringLiteral("first_open.done.json");
const QString kFunnel = QStringLiteral("funnel.json");
const QString kEvents = QStringLiteral("events");

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// "schema": 1 in front of the record's own keys.
Json withSchema(const Json& record)
{
    Json out = Json::object();
    out["schema"] = 1;
    for (auto it = record.begin(); it != record.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

bool hasSchema1(const Json& object)
{
    const Json* schema = json_read::member(object, "schema");
    return schema && schema->is_number_integer() && schema->get<int64_t>() == 1;
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

}  // namespace

QString ProgramDataAttributionStore::writeTemporary(const QString& target, const QByteArray& bytes) const
{
    const QString temp = target + u'.' + QString::number(QCoreApplication::applicationPid()) + u'_' +
                         newAttributionUuidV4() + QStringLiteral(".tmp");
    const int fd = ::open(nativePath(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwFileError(QStringLiteral("Cannot create file"), temp, errno);
    const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(nativePath(temp).constData());
        throwFileError(QStringLiteral("Cannot write file"), temp, code);
    }
    step(FileStep::written, temp);
    return temp;
}

void ProgramDataAttributionStore::makeFolder(const QString& folder) const
{
    // The topmost missing folder is the one whose name its parent must keep.
    QString missing;
    for (QString at = QDir::cleanPath(folder); !QFileInfo::exists(at) && at != parentOf(at); at = parentOf(at))
        missing = at;
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create folder"), folder);
    if (missing.isEmpty())
        return;
    for (QString at = QDir::cleanPath(folder);; at = parentOf(at)) {
        synced(parentOf(at));
        if (at == missing)
            break;
    }
}

void ProgramDataAttributionStore::removeDurably(const QString& file) const
{
    if (::unlink(nativePath(file).constData()) != 0) {
        if (errno != ENOENT)
            throwFileError(QStringLiteral("Cannot delete file"), file, errno);
        return;
    }
    step(FileStep::deleted, file);
    synced(parentOf(file));
}

void ProgramDataAttributionStore::synced(const QString& folder) const
{
    syncFolder(folder);
    step(FileStep::folderSynced, folder);
}

void ProgramDataAttributionStore::step(FileStep done, const QString& path) const
{
    if (steps_)
        steps_(done, path);
}

namespace {

void removeQuietly(const QString& path)
{
    ::unlink(nativePath(path).constData());
}

bool isLowerUuidName(const QString& name)
{
    return name.endsWith(QStringLiteral(".json"));
}

}  // namespace

void quarantineAttributionFile(const QString& path)
{
    struct stat st {};
    if (::lstat(nativePath(path).constData(), &st) != 0)
        return;
    const QString damaged = path + u'.' + QString::number(epochMicros(microTimeNow())) + QStringLiteral(".damaged");
    ::rename(nativePath(path).constData(), nativePath(damaged).constData());
}

namespace {

// A writer holds its temporary file for the moment of one write, flush and
// link; one older than this was left by a writer that died.
constexpr qint64 kStaleTemporarySecs = 3'600;

// Deletes the temporary files that writers of this store left in `folder`
// when they died in the middle of a write (killed, a power cut): those of a
// process that no longer runs, of this process's own id (nothing of this
// process is in flight while a store is made, so a file with its id is an
// earlier process's), or older than a write could ever take. A live
// process's fresh file is left alone. Nothing else in the folder is touched.
void sweepStaleTemporaries(const QString& folder)
{
    static const QRegularExpression own(QStringLiteral(R"(^.+\.json\.(\d+)_[0-9a-fA-F-]{36}\.tmp$)"));
    const QDir dir(folder);
    if (!dir.exists())
        return;
    const qint64 self = QCoreApplication::applicationPid();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& name : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = own.match(name);
        if (!match.hasMatch())
            continue;
        const QString file = dir.filePath(name);
        struct stat st {};
        if (::lstat(nativePath(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        bool known = false;
        const qint64 pid = match.captured(1).toLongLong(&known);
        const bool gone = known && pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
                          ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        const bool old = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, QTimeZone::utc()).secsTo(now) > kStaleTemporarySecs;
        if (pid == self || gone || old)
            ::unlink(nativePath(file).constData());
    }
}

}  // namespace

ProgramDataAttributionStore::ProgramDataAttributionStore(std::optional<QString> folder, Wait wait, FileStepHook steps)
    : folder_(folder && !folder->isEmpty() ? std::move(folder) : std::nullopt), wait_(std::move(wait)),
      steps_(std::move(steps))
{
    if (!wait_)
        wait_ = [](Millis d) { return waitFor(defaultTimerFactory(), d); };
    if (folder_) {
        sweepStaleTemporaries(*folder_);
        sweepStaleTemporaries(eventsFolder());
    }
}

QString ProgramDataAttributionStore::path(const QString& name) const
{
    return *folder_ + u'/' + name;
}

QString ProgramDataAttributionStore::eventsFolder() const
{
    return path(kEvents);
}

void ProgramDataAttributionStore::requireFolder() const
{
    if (!folder_)
        throw FileSystemError(QStringLiteral("attribution storage unavailable"), QString());
}

QCoro::Task<std::optional<Json>> ProgramDataAttributionStore::readObject(QString file)
{
    std::optional<QByteArray> bytes;
    for (int attempt = 1; attempt <= kReadTries; ++attempt) {
        bool failed = false;
        try {
            const QFileInfo info(file);
            if (!info.exists() && !info.isSymLink())
                co_return std::nullopt;
            if (info.size() > kMaxFileBytes) {
                quarantineAttributionFile(file);
                co_return std::nullopt;
            }
            bytes = readFileIfExists(file);
            if (!bytes)
                co_return std::nullopt;
        } catch (const FileSystemError&) {
            failed = true;
        }
        if (!failed)
            break;
        if (attempt == kReadTries)
            co_return std::nullopt;
        co_await wait_(kReadRetryWait);
    }
    const QString text = QString::fromUtf8(*bytes);
    const std::optional<Json> json =
        text.toUtf8() == *bytes ? json_read::parse(*bytes) : std::optional<Json>();
    if (!json || !json->is_object()) {
        quarantineAttributionFile(file);
        co_return std::nullopt;
    }
    co_return json;
}

bool ProgramDataAttributionStore::writeOnce(const QString& target, const Json& object)
{
    makeFolder(parentOf(target));
    struct stat st {};
    if (::lstat(nativePath(target).constData(), &st) == 0)
        return false;
    const QString temp = writeTemporary(target, jsonCompactBytes(object));
    const int linked = ::link(nativePath(temp).constData(), nativePath(target).constData());
    const int code = errno;
    if (linked == 0)
        step(FileStep::renamed, target);
    removeQuietly(temp);
    if (linked == 0) {
        // The new name is on disk before the caller counts the file as written.
        synced(parentOf(target));
        return true;
    }
    if (code == EEXIST)
        return false;   // another writer published first
    throw FileSystemError(QStringLiteral("atomic attribution publish failed: link failed"), target, code);
}

// ---- identity ------------------------------------------------------------------------

QCoro::Task<std::optional<AttributionIdentity>> ProgramDataAttributionStore::readIdentity()
{
    if (!folder_)
        co_return std::nullopt;
    const QString file = path(kInstall);
    const std::optional<Json> json = co_await readObject(file);
    if (!json)
        co_return std::nullopt;
    try {
        if (hasSchema1(*json))
            co_return AttributionIdentity::fromJson(*json);
    } catch (const FormatException&) {
    }
    quarantineAttributionFile(file);
    co_return std::nullopt;
}

QCoro::Task<std::optional<AttributionIdentity>> ProgramDataAttributionStore::writeIdentityIfAbsent(
    AttributionIdentity identity)
{
    if (std::optional<AttributionIdentity> held = co_await readIdentity())
        co_return held;
    if (!folder_)
        co_return std::nullopt;
    writeOnce(path(kInstall), withSchema(identity.toJson()));
    co_return co_await readIdentity();
}

// ---- first open ------------------------------------------------------------------------

QCoro::Task<std::optional<AttributionFirstOpenEvent>> ProgramDataAttributionStore::readPendingFirstOpen()
{
    if (!folder_)
        co_return std::nullopt;
    const QString file = path(kPending);
    const std::optional<Json> json = co_await readObject(file);
    if (!json)
        co_return std::nullopt;
    try {
        if (hasSchema1(*json))
            co_return AttributionFirstOpenEvent::fromJson(*json);
    } catch (const FormatException&) {
    }
    quarantineAttributionFile(file);
    co_return std::nullopt;
}

QCoro::Task<std::optional<AttributionFirstOpenEvent>> ProgramDataAttributionStore::writePendingFirstOpenIfAbsent(
    AttributionFirstOpenEvent event)
{
    if (std::optional<AttributionFirstOpenEvent> held = co_await readPendingFirstOpen())
        co_return held;
    if (!folder_)
        co_return std::nullopt;
    writeOnce(path(kPending), withSchema(event.toJson()));
    co_return co_await readPendingFirstOpen();
}

QCoro::Task<> ProgramDataAttributionStore::quarantinePendingFirstOpen()
{
    if (folder_)
        quarantineAttributionFile(path(kPending));
    co_return;
}

QCoro::Task<bool> ProgramDataAttributionStore::isFirstOpenDone(QString installId)
{
    if (!folder_)
        co_return false;
    const QString file = path(kDone);
    const std::optional<Json> json = co_await readObject(file);
    if (!json)
        co_return false;
    const std::optional<QString> install = json_read::text(*json, "install_id");
    const std::optional<QString> event = json_read::text(*json, "event_id");
    const bool valid = hasSchema1(*json) && install && isAttributionUuidV4(*install) && event &&
                       isAttributionUuidV4(*event);
    if (valid && install->compare(installId, Qt::CaseInsensitive) == 0)
        co_return true;
    // Another installation's marker, or a damaged one: out of the way.
    quarantineAttributionFile(file);
    co_return false;
}

QCoro::Task<> ProgramDataAttributionStore::markFirstOpenTerminal(AttributionFirstOpenEvent event,
                                                                AttributionDelivery delivery, MicroTime at)
{
    if (delivery.kind == AttributionDeliveryKind::retry)
        throw StateError(QStringLiteral("retry result cannot complete attribution outbox"));
    requireFolder();
    const QString installId = event.identity().installId();
    const bool alreadyDone = co_await isFirstOpenDone(installId);
    if (!alreadyDone) {
        const bool keepReason = delivery.reason == u"accepted" || delivery.reason == u"token_conflict" ||
                                delivery.reason == u"client_error";
        Json marker = Json::object();
        marker["schema"] = 1;
        marker["install_id"] = jsonText(installId);
        marker["event_id"] = jsonText(event.eventId());
        marker["completed_at"] = jsonText(isoUtcText(at));
        marker["outcome"] = jsonText(attributionDeliveryKindName(delivery.kind));
        marker["reason"] = jsonText(keepReason ? delivery.reason : QStringLiteral("terminal"));
        marker["status_code"] = delivery.statusCode ? Json(*delivery.statusCode) : Json(nullptr);
        const bool published = writeOnce(path(kDone), marker);
        bool doneNow = published;
        if (!doneNow)
            doneNow = co_await isFirstOpenDone(installId);
        if (!doneNow)
            throw FileSystemError(QStringLiteral("attribution done marker conflict"), path(kDone));
    }
    // The marker is in place before the pending file goes.
    const std::optional<AttributionFirstOpenEvent> pending = co_await readPendingFirstOpen();
    if (pending && pending->eventId() == event.eventId())
        removeDurably(path(kPending));
}

// ---- funnel ------------------------------------------------------------------------------

QCoro::Task<AttributionFunnelState> ProgramDataAttributionStore::readFunnelState()
{
    if (!folder_)
        co_return AttributionFunnelState{};
    const QString file = path(kFunnel);
    const std::optional<Json> json = co_await readObject(file);
    if (!json)
        co_return AttributionFunnelState{};
    bool good = hasSchema1(*json);
    if (good) {
        if (const Json* owner = json_read::member(*json, "install_id")) {
            const std::optional<AttributionIdentity> identity = co_await readIdentity();
            good = owner->is_string() && identity &&
                   QString::fromStdString(owner->get<std::string>())
                           .compare(identity->installId(), Qt::CaseInsensitive) == 0;
        }
    }
    if (!good) {
        quarantineAttributionFile(file);
        co_return AttributionFunnelState{};
    }
    co_return AttributionFunnelState::fromJson(*json);
}

QCoro::Task<> ProgramDataAttributionStore::writeFunnelState(AttributionFunnelState state)
{
    requireFolder();
    const std::optional<AttributionIdentity> identity = co_await readIdentity();
    makeFolder(*folder_);
    Json out = Json::object();
    out["schema"] = 1;
    if (identity)
        out["install_id"] = jsonText(identity->installId());
    const Json body = state.toJson();
    for (auto it = body.begin(); it != body.end(); ++it)
        out[it.key()] = it.value();
    const QString target = path(kFunnel);
    const QString temp = writeTemporary(target, jsonCompactBytes(out));
    if (::rename(nativePath(temp).constData(), nativePath(target).constData()) != 0) {
        const int code = errno;
        removeQuietly(temp);
        throwFileError(QStringLiteral("Cannot replace file"), target, code);
    }
    step(FileStep::renamed, target);
    synced(*folder_);
}

QCoro::Task<QList<AttributionFunnelEvent>> ProgramDataAttributionStore::readPendingFunnelEvents()
{
    QList<AttributionFunnelEvent> out;
    if (!folder_ || !QFileInfo(eventsFolder()).isDir())
        co_return out;
    const QDir dir(eventsFolder());
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!isLowerUuidName(entry.fileName()) || entry.isSymLink() || !entry.isFile())
            continue;
        const QString file = entry.absoluteFilePath();
        const std::optional<Json> json = co_await readObject(file);
        if (!json)
            continue;
        try {
            if (hasSchema1(*json)) {
                out.append(AttributionFunnelEvent::fromJson(*json));
                continue;
            }
        } catch (const FormatException&) {
        }
        quarantineAttributionFile(file);
    }
    std::stable_sort(out.begin(), out.end(), [](const AttributionFunnelEvent& a, const AttributionFunnelEvent& b) {
        if (a.occurredAtClient() != b.occurredAtClient())
            return a.occurredAtClient() < b.occurredAtClient();
        return a.eventId() < b.eventId();
    });
    co_return out;
}

QCoro::Task<bool> ProgramDataAttributionStore::appendPendingFunnelEvent(AttributionFunnelEvent event)
{
    if (!folder_)
        co_return false;
    writeOnce(eventsFolder() + u'/' + event.eventId() + QStringLiteral(".json"), withSchema(event.toJson()));
    co_return true;
}

QCoro::Task<> ProgramDataAttributionStore::removePendingFunnelEvent(QString eventId)
{
    if (!folder_ || !isAttributionUuidV4(eventId))
        co_return;
    removeDurably(eventsFolder() + u'/' + eventId.toLower() + QStringLiteral(".json"));
    co_return;
}

std::shared_ptr<ProgramDataAttributionStore> createAttributionStore(ProgramDataAttributionStore::Wait wait)
{
    return std::make_shared<ProgramDataAttributionStore>(AppPaths::sub(AppPaths::resolve(), QStringLiteral("attribution")),
                                                         std::move(wait));
}
