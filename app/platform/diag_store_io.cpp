#include "platform/diag_store_io.h"

#include "core/file_system_error.h"
#include "core/format_exception.h"
#include "platform/app_paths.h"
#include "platform/posix_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kStateFile = QStringLiteral("spool-state.json");
const QString kLockFile = QStringLiteral("spool-writer.lock");
const QString kQuotaFile = QStringLiteral("quota.json");

// A package name the spool may touch: no path, no "..", a plain ".zip" name.
bool safeName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_.-]+\\.zip\\z"));
    return name.size() <= FileDiagSpool::kNameMaxChars && pattern.match(name).hasMatch() &&
           !name.contains(QLatin1String(".."));
}

QString metaNameOf(const QString& zipName)
{
    return zipName.chopped(4) + QStringLiteral(".json");
}

bool unlinkIfPresent(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

// The plain files of a folder (links not followed), in no order. Throws
// FileSystemError when the folder cannot be listed.
struct FolderEntry {
    QString name;
    struct stat st;
};

QList<FolderEntry> listFolder(const QString& directory)
{
    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        throwFileError(QStringLiteral("Cannot list folder"), directory, errno);
    QList<FolderEntry> out;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        FolderEntry item{QFile::decodeName(raw), {}};
        if (::fstatat(::dirfd(dir), entry->d_name, &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int code = errno;
            ::closedir(dir);
            throwFileError(QStringLiteral("Cannot read file facts"), directory + QLatin1Char('/') + item.name, code);
        }
        out.append(std::move(item));
    }
    ::closedir(dir);
    return out;
}

struct Inventory {
    qint64 total = 0;
    int packages = 0;
};

}  // namespace

std::optional<QString> diagDirectory()
{
    return AppPaths::sub(AppPaths::resolve(), QStringLiteral("diag"));
}

// ---- File spool ----

struct FileDiagSpool::State {
    QString directory;
    DiagClock now;
    DiagRandom random;
    FileStepHook steps;
    std::optional<QString> epoch;
    int lockFd = -1;

    ~State() { releaseLock(); }

    QString pathOf(const QString& name) const { return directory + QLatin1Char('/') + name; }

    void releaseLock()
    {
        releaseExclusiveFileLock(lockFd);
        lockFd = -1;
    }

    // The folder exists, nothing on its path is a link, the lock is held
    // and the epoch is known.
    void ready()
    {
        refuseLinkedPath(directory, QStringLiteral("diag link"));
        if (!QDir().mkpath(directory))
            throw FileSystemError(QStringLiteral("Cannot create folder"), directory);
        if (lockFd < 0)
            lockFd = takeExclusiveFileLock(pathOf(kLockFile), QStringLiteral("diag lease link"));
        inventory();
        if (epoch)
            return;
        if (const std::optional<QString> stored = storedEpoch()) {
            epoch = stored;
            return;
        }
        newEpoch();
    }

    // The epoch of "spool-state.json"; nothing when the file is missing or
    // damaged (too large, not JSON, no text "epoch"). A damaged file is
    // replaced by a new epoch rather than blocking the spool for good; the
    // packages of the lost epoch go at the next scan.
    std::optional<QString> storedEpoch() const
    {
        const QString path = pathOf(kStateFile);
        const auto st = statNoFollow(path);
        if (!st || st->st_size > kStateMaxBytes)
            return std::nullopt;
        const std::optional<Json> state = json_read::parse(readAllBytesNoFollow(path));
        const Json* stored = state ? json_read::member(*state, "epoch") : nullptr;
        if (!stored || !stored->is_string())
            return std::nullopt;
        return QString::fromStdString(stored->get<std::string>());
    }

    Inventory inventory() const
    {
        Inventory inv;
        const QList<FolderEntry> entries = listFolder(directory);
        if (entries.size() > kMaxEntries)
            throw FileSystemError(QStringLiteral("diag inventory"), QString());
        for (const FolderEntry& entry : entries) {
            if (!S_ISREG(entry.st.st_mode))
                throw FileSystemError(QStringLiteral("diag inventory"), QString());
            inv.total += entry.st.st_size;
            if (entry.name.endsWith(QLatin1String(".zip")) || entry.name.endsWith(QLatin1String(".zip.tmp")))
                ++inv.packages;
        }
        return inv;
    }

    void newEpoch()
    {
        if (inventory().total + kEpochHeadroomBytes > kFolderMaxBytes)
            throw FileSystemError(QStringLiteral("diag state cap"), QString());
        const QString fresh = QString::number(epochMicros(now())) + QLatin1Char('-') + QString::number(random());
        Json state = Json::object();
        state["epoch"] = jsonText(fresh);
        replaceFileDurably(pathOf(kStateFile), jsonCompactBytes(state), steps);
        epoch = fresh;
    }

    // False when the file is there and cannot be deleted.
    bool deleteFile(const QString& path, bool& deleted) const
    {
        if (::unlink(QFile::encodeName(path).constData()) == 0) {
            deleted = true;
            if (steps)
                steps(FileStep::deleted, path);
            return true;
        }
        return errno == ENOENT;
    }

    // Makes the names changed so far survive a power loss: a deleted package
    // must not come back to be uploaded twice, a spooled one must not vanish.
    void syncNames() const
    {
        syncFolder(directory);
        if (steps)
            steps(FileStep::folderSynced, directory);
    }

    void removePackage(const QString& name) const
    {
        if (!safeName(name))
            return;
        bool deleted = false;
        deleteFile(pathOf(name), deleted);
        deleteFile(pathOf(metaNameOf(name)), deleted);
        if (deleted) {
            try {
                syncNames();
            } catch (const FileSystemError&) {
                // The package is gone for this run; at worst it is uploaded again.
            }
        }
    }

    // The valid packages of the current epoch, oldest first; what is
    // damaged, orphaned or of another epoch is removed on the way.
    QList<DiagSpooled> scan() const
    {
        QList<DiagSpooled> found;
        QList<FolderEntry> entries;
        try {
            entries = listFolder(directory);
        } catch (const FileSystemError&) {
            return found;
        }
        for (const FolderEntry& entry : entries) {
            if (!S_ISREG(entry.st.st_mode) || !safeName(entry.name))
                continue;
            const QString metaPath = pathOf(metaNameOf(entry.name));
            try {
                const auto metaSt = statNoFollow(metaPath);
                const auto zipSt = statNoFollow(pathOf(entry.name));
                if (!metaSt || !zipSt || metaSt->st_size > kMetaMaxBytes) {
                    removePackage(entry.name);
                    continue;
                }
                const std::optional<Json> meta = json_read::parse(readAllBytesNoFollow(metaPath));
                const Json* metaEpoch = meta ? json_read::member(*meta, "epoch") : nullptr;
                if (!meta || !meta->is_object() || !metaEpoch || !metaEpoch->is_string() || !epoch ||
                    QString::fromStdString(metaEpoch->get<std::string>()) != *epoch) {
                    removePackage(entry.name);
                    continue;
                }
                std::optional<DiagSpooled> spooled = DiagSpooled::fromMetaJson(entry.name, *meta, zipSt->st_size);
                if (!spooled) {
                    removePackage(entry.name);
                    continue;
                }
                found.append(std::move(*spooled));
            } catch (const FileSystemError& e) {
                // Gone between the listing and the read: an orphan. Anything
                // else leaves the package for a later scan.
                if (e.osErrorCode() == ENOENT)
                    removePackage(entry.name);
            }
        }
        std::sort(found.begin(), found.end(),
                  [](const DiagSpooled& a, const DiagSpooled& b) { return a.name < b.name; });
        return found;
    }

    void prune() const
    {
        const QList<DiagSpooled> packages = scan();
        const MicroTime current = now();
        for (qsizetype i = 0; i < packages.size(); ++i) {
            const DiagSpooled& p = packages[i];
            const bool keepSlot = i >= packages.size() - (kMaxPackages - 1);
            if (!keepSlot || p.bytes > kPackageMaxBytes || current - p.tsClient > kMaxAge)
                removePackage(p.name);
        }
        try {
            for (const FolderEntry& entry : listFolder(directory)) {
                if (!S_ISREG(entry.st.st_mode))
                    continue;
                if (entry.name.endsWith(QLatin1String(".zip.tmp")) ||
                    (entry.name.endsWith(QLatin1String(".json.tmp")) && entry.name != kQuotaFile + QStringLiteral(".tmp")))
                    unlinkIfPresent(pathOf(entry.name));
            }
        } catch (const FileSystemError&) {
            // Leftovers wait for the next put.
        }
    }

    QString put(const DiagUploadRequest& request)
    {
        ready();
        if (request.zip.size() > kPackageMaxBytes || !looksLikeZip(request.zip))
            throw FormatException(QStringLiteral("diag archive"));
        prune();
        const Inventory inv = inventory();
        if (inv.packages >= kMaxPackages || inv.total + request.zip.size() + kPutHeadroomBytes > kFolderMaxBytes)
            throw FileSystemError(QStringLiteral("diag storage cap"), QString());

        QString stamp = isoUtcText(request.tsClient);
        stamp.removeIf([](QChar c) { return !c.isDigit(); });
        const QString name = stamp + QLatin1Char('-') + request.kind + QLatin1Char('-') +
                             DiagUploadRequest::clipAttempt(request.attempt) + QStringLiteral(".zip");
        // The kind comes from the caller: it must not make a path.
        if (!safeName(name))
            throw FormatException(QStringLiteral("diag name"));
        const QString zipPath = pathOf(name);
        const QString metaPath = pathOf(metaNameOf(name));
        writeFileFlushed(zipPath + QStringLiteral(".tmp"), request.zip);

        Json meta = Json::object();
        meta["kind"] = jsonText(request.kind);
        meta["attempt"] = jsonText(request.attempt);
        meta["ts_client"] = jsonText(isoUtcText(request.tsClient));
        meta["summary"] = jsonText(request.summary);
        meta["app_version"] = jsonText(request.appVersion);
        meta["app_build"] = jsonText(request.appBuild);
        meta["bytes"] = request.zip.size();
        meta["owner_scope"] = request.ownerScope ? jsonText(*request.ownerScope) : Json();
        meta["epoch"] = jsonText(*epoch);
        const QByteArray metaBytes = jsonCompactBytes(meta);
        if (metaBytes.size() > kMetaMaxBytes)
            throw FormatException(QStringLiteral("diag metadata cap"));
        writeFileFlushed(metaPath + QStringLiteral(".tmp"), metaBytes);

        for (const QString& path : {zipPath, metaPath}) {
            if (::rename(QFile::encodeName(path + QStringLiteral(".tmp")).constData(),
                         QFile::encodeName(path).constData()) != 0)
                throwFileError(QStringLiteral("Cannot rename file"), path, errno);
            if (steps)
                steps(FileStep::renamed, path);
        }
        syncNames();
        return name;
    }

    std::optional<QByteArray> read(const QString& name) const
    {
        if (!safeName(name))
            throw FormatException(QStringLiteral("diag name"));
        const QString path = pathOf(name);
        const auto st = statNoFollow(path);
        if (!st)
            return std::nullopt;
        if (st->st_size > kPackageMaxBytes)
            throw FormatException(QStringLiteral("diag cap"));
        try {
            return readAllBytesNoFollow(path);
        } catch (const FileSystemError& e) {
            if (e.osErrorCode() == ENOENT)
                return std::nullopt;
            throw;
        }
    }

    bool invalidate()
    {
        try {
            ready();
            newEpoch();
            bool complete = true;
            bool deleted = false;
            for (const FolderEntry& entry : listFolder(directory)) {
                if (!S_ISREG(entry.st.st_mode) || !safeName(entry.name))
                    continue;
                // What cannot be deleted is of the old epoch and goes at the next scan.
                complete = deleteFile(pathOf(entry.name), deleted) && complete;
                complete = deleteFile(pathOf(metaNameOf(entry.name)), deleted) && complete;
            }
            if (deleted)
                syncNames();
            return complete;
        } catch (...) {
            return false;
        }
    }
};

namespace {

using SpoolState = FileDiagSpool::State;

QCoro::Task<QString> putStep(std::shared_ptr<SpoolState> state, DiagUploadRequest request)
{
    co_return state->put(request);
}

QCoro::Task<QList<DiagSpooled>> listStep(std::shared_ptr<SpoolState> state)
{
    state->ready();
    co_return state->scan();
}

QCoro::Task<> removeStep(std::shared_ptr<SpoolState> state, QString name)
{
    state->removePackage(name);
    co_return;
}

QCoro::Task<bool> invalidateStep(std::shared_ptr<SpoolState> state)
{
    co_return state->invalidate();
}

QCoro::Task<> closeStep(std::shared_ptr<SpoolState> state)
{
    state->releaseLock();
    co_return;
}

}  // namespace

FileDiagSpool::FileDiagSpool(QString directory, DiagClock now, DiagRandom random, FileStepHook steps)
    : state_(std::make_shared<State>())
{
    state_->directory = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    state_->now = std::move(now);
    state_->random = std::move(random);
    state_->steps = std::move(steps);
}

FileDiagSpool::~FileDiagSpool() = default;

QCoro::Task<QString> FileDiagSpool::put(DiagUploadRequest request)
{
    auto state = state_;
    return serial_.run<QString>([state, request]() { return putStep(state, request); });
}

QCoro::Task<QList<DiagSpooled>> FileDiagSpool::list()
{
    auto state = state_;
    return serial_.run<QList<DiagSpooled>>([state]() { return listStep(state); });
}

QCoro::Task<std::optional<QByteArray>> FileDiagSpool::read(QString name)
{
    co_return state_->read(name);
}

QCoro::Task<> FileDiagSpool::remove(QString name)
{
    auto state = state_;
    return serial_.run<void>([state, name]() { return removeStep(state, name); });
}

QCoro::Task<bool> FileDiagSpool::invalidate()
{
    auto state = state_;
    return serial_.run<bool>([state]() { return invalidateStep(state); });
}

QCoro::Task<> FileDiagSpool::close()
{
    auto state = state_;
    return serial_.run<void>([state]() { return closeStep(state); });
}

// ---- Memory spool ----

QCoro::Task<QString> MemoryDiagSpool::put(DiagUploadRequest request)
{
    if (request.zip.size() > FileDiagSpool::kPackageMaxBytes)
        throw FormatException(QStringLiteral("diag cap"));
    DiagSpooled spooled;
    spooled.name = QString::number(serialNo_++) + QLatin1Char('-') + request.fileName();
    spooled.kind = request.kind;
    spooled.attempt = request.attempt;
    spooled.tsClient = request.tsClient;
    spooled.summary = request.summary;
    spooled.appVersion = request.appVersion;
    spooled.appBuild = request.appBuild;
    spooled.bytes = request.zip.size();
    spooled.ownerScope = request.ownerScope.value_or(QString());
    const QString name = spooled.name;
    entries_.append({std::move(spooled), request.zip});
    while (entries_.size() > kMaxPackages)
        entries_.removeFirst();
    co_return name;
}

QCoro::Task<QList<DiagSpooled>> MemoryDiagSpool::list()
{
    QList<DiagSpooled> out;
    for (const auto& [meta, bytes] : entries_)
        out.append(meta);
    co_return out;
}

QCoro::Task<std::optional<QByteArray>> MemoryDiagSpool::read(QString name)
{
    for (const auto& [meta, bytes] : entries_)
        if (meta.name == name) {
            QByteArray copy = bytes;
            co_return copy;
        }
    co_return std::nullopt;
}

QCoro::Task<> MemoryDiagSpool::remove(QString name)
{
    entries_.removeIf([&name](const auto& entry) { return entry.first.name == name; });
    co_return;
}

QCoro::Task<bool> MemoryDiagSpool::invalidate()
{
    entries_.clear();
    co_return true;
}

QCoro::Task<> MemoryDiagSpool::close()
{
    co_return;
}

// ---- Quota stores ----

FileDiagQuotaStore::FileDiagQuotaStore(QString directory)
    : directory_(QDir::cleanPath(QFileInfo(directory).absoluteFilePath()))
{
}

QCoro::Task<DiagQuotaState> FileDiagQuotaStore::load()
{
    const QString path = directory_ + QLatin1Char('/') + kQuotaFile;
    const auto st = statNoFollow(path);
    if (!st)
        co_return DiagQuotaState();
    if (S_ISLNK(st->st_mode))
        throw FileSystemError(QStringLiteral("diag quota link"), QString());
    if (st->st_size > kLoadMaxBytes)
        co_return DiagQuotaState();
    co_return DiagQuotaState::decode(QString::fromUtf8(readAllBytesNoFollow(path)));
}

QCoro::Task<> FileDiagQuotaStore::save(DiagQuotaState state)
{
    refuseLinkedPath(directory_, QStringLiteral("diag quota parent link"));
    if (!QDir().mkpath(directory_))
        throw FileSystemError(QStringLiteral("Cannot create folder"), directory_);
    const QString path = directory_ + QLatin1Char('/') + kQuotaFile;
    for (const QString& candidate : {path, path + QStringLiteral(".tmp")}) {
        if (const auto st = statNoFollow(candidate); st && S_ISLNK(st->st_mode))
            throw FileSystemError(QStringLiteral("diag quota link"), QString());
    }
    const QByteArray bytes = state.encode().toUtf8();
    if (bytes.size() > kSaveMaxBytes)
        throw FormatException(QStringLiteral("diag quota cap"));
    replaceFileDurably(path, bytes);
    co_return;
}

QCoro::Task<DiagQuotaState> MemoryDiagQuotaStore::load()
{
    DiagQuotaState copy = state_;
    co_return copy;
}

QCoro::Task<> MemoryDiagQuotaStore::save(DiagQuotaState state)
{
    state_ = std::move(state);
    co_return;
}

std::shared_ptr<DiagSpoolLifecycle> createDiagSpool(DiagClock now, DiagRandom random)
{
    if (const std::optional<QString> folder = diagDirectory())
        return std::make_shared<FileDiagSpool>(*folder, std::move(now), std::move(random));
    return std::make_shared<MemoryDiagSpool>();
}

std::shared_ptr<DiagQuotaStore> createDiagQuotaStore()
{
    if (const std::optional<QString> folder = diagDirectory())
        return std::make_shared<FileDiagQuotaStore>(*folder);
    return std::make_shared<MemoryDiagQuotaStore>();
}
