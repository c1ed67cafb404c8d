#include "platform/telemetry_store_io.h"

#include "core/file_system_error.h"
#include "core/format_exception.h"
#include "platform/app_paths.h"
#include "platform/file_worker.h"
#include "core/hasher.h"
#include "platform/posix_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kStateFile = QStringLiteral("state.json");
const QString kRetryFile = QStringLiteral("retry.json");
const QString kLockFile = QStringLiteral("writer.lock");

QString segmentName(int index)
{
    return QStringLiteral("segment-%1.json").arg(index, 3, 10, QLatin1Char('0'));
}

bool isStrictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

QString textOf(const Json& value)
{
    const auto& raw = value.get_ref<const std::string&>();
    return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

Json optionalText(const std::optional<QString>& text)
{
    return text ? jsonText(*text) : Json();
}

bool sameOptionalText(const Json& value, const std::optional<QString>& text)
{
    if (value.is_null())
        return !text;
    return value.is_string() && text && textOf(value) == *text;
}

TelemetryLossClass elementClass(const Json& element)
{
    const Json* event = json_read::object(element, "event");
    if (!event)
        return TelemetryLossClass::unknown;
    const Json* type = json_read::member(*event, "type");
    return type ? telemetryLossClass(*type) : TelemetryLossClass::unknown;
}

}  // namespace

// The folder's state. Everything but the last three fields belongs to the file
// work, which runs on the outbox's worker one operation at a time; the event
// loop sets up an operation before handing it over and reads its outcome
// after it ended, never while it runs.
struct FileTelemetryOutbox::State {
    QString directory;
    FileStepHook steps;
    std::optional<QString> owner;
    std::optional<QString> epoch;
    int lockFd = -1;
    QHash<QString, QString> digests;
    bool closed = false;
    TelemetryLossCounters lastLoadLosses;
    // The event loop's side: the clock and the random source are read there
    // (a test's fake clock is not for other threads), and the losses of the
    // last load are copied there once the operation ended.
    WallClock clock;
    std::function<quint32()> random;
    TelemetryLossCounters shownLoadLosses;

    ~State() { releaseLock(); }

    QString pathOf(const QString& name) const { return directory + QLatin1Char('/') + name; }

    void releaseLock()
    {
        releaseExclusiveFileLock(lockFd);
        lockFd = -1;
    }

    // Opens the folder: no link on the way up, the folder made, the lock held.
    void checkDirectory()
    {
        if (closed)
            throw FileSystemError(QStringLiteral("outbox closed"), directory);
        const QString absolute = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
        refuseLinkedPath(absolute, QStringLiteral("outbox link"));
        if (!QDir().mkpath(absolute))
            throw FileSystemError(QStringLiteral("Cannot create folder"), absolute);
        if (lockFd >= 0)
            return;
        lockFd = takeExclusiveFileLock(pathOf(kLockFile), QStringLiteral("outbox lease link"));
    }

    // The total size of the folder's files; only regular files may be there.
    qint64 occupancy() const
    {
        const QByteArray native = QFile::encodeName(directory);
        DIR* dir = ::opendir(native.constData());
        if (!dir)
            throwFileError(QStringLiteral("Cannot list folder"), directory, errno);
        qint64 total = 0;
        int entries = 0;
        QString failure;
        while (dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            if (++entries > kMaxEntries || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode)) {
                failure = QStringLiteral("outbox inventory");
                break;
            }
            total += st.st_size;
            if (total > kFolderBytes) {
                failure = QStringLiteral("outbox cap");
                break;
            }
        }
        ::closedir(dir);
        if (!failure.isEmpty())
            throw FileSystemError(failure, directory);
        return total;
    }

    void replace(const QString& name, const QByteArray& bytes)
    {
        const QString path = pathOf(name);
        if (bytes.size() > kSegmentBytes)
            throw FileSystemError(QStringLiteral("segment cap"), path);
        const QString temp = path + QStringLiteral(".tmp");
        if (::unlink(QFile::encodeName(temp).constData()) != 0 && errno != ENOENT)
            throwFileError(QStringLiteral("Cannot delete file"), temp, errno);
        // The old file gives its place to the new one: a rewrite that fits
        // must not fail because both are counted.
        qint64 old = 0;
        if (const auto st = statNoFollow(path); st && S_ISREG(st->st_mode))
            old = st->st_size;
        if (occupancy() - old + bytes.size() > kFolderBytes)
            throw FileSystemError(QStringLiteral("outbox cap"), path);
        replaceFileDurably(path, bytes, steps);
        digests.insert(name, Sha256Hasher::shared().sha256Hex(bytes));
    }

    // Deletes the named files; once one is gone the folder is flushed, so no
    // deleted segment (whose events may have been sent since) comes back
    // after a power loss. False when a file could not be deleted.
    bool deleteDurably(const QList<QByteArray>& names)
    {
        bool all = true;
        bool any = false;
        const QByteArray native = QFile::encodeName(directory);
        for (const QByteArray& name : names) {
            if (::unlink((native + '/' + name).constData()) == 0) {
                any = true;
                if (steps)
                    steps(FileStep::deleted, pathOf(QFile::decodeName(name)));
            } else if (errno != ENOENT) {
                all = false;
            }
        }
        if (any) {
            syncFolder(directory);
            if (steps)
                steps(FileStep::folderSynced, directory);
        }
        return all;
    }

    // A fresh epoch from the time and the random number the event loop drew.
    struct Draw {
        MicroTime now;
        quint32 random = 0;
    };

    void writeState(const std::optional<QString>& newOwner, const Draw& draw)
    {
        checkDirectory();
        occupancy();
        const QString fresh = QString::number(epochMicros(draw.now)) + QLatin1Char('-') + QString::number(draw.random);
        Json state = Json::object();
        state["v"] = 1;
        state["owner"] = optionalText(newOwner);
        state["epoch"] = jsonText(fresh);
        replace(kStateFile, jsonCompactBytes(state));
        owner = newOwner;
        epoch = fresh;
        digests.clear();
        lastLoadLosses = TelemetryLossCounters();
    }

    bool invalidateNow(const std::optional<QString>& newOwner, const Draw& draw)
    {
        try {
            writeState(newOwner, draw);
            static const QRegularExpression segment(QStringLiteral("\\Asegment-[0-9]{3}\\.json\\z"));
            const QByteArray native = QFile::encodeName(directory);
            DIR* dir = ::opendir(native.constData());
            if (!dir)
                return false;
            QList<QByteArray> doomed;
            while (dirent* entry = ::readdir(dir)) {
                const QString name = QFile::decodeName(entry->d_name);
                const bool match = segment.match(name).hasMatch() ||
                                   (name.startsWith(QLatin1String("segment-")) && name.endsWith(QLatin1String(".json.tmp")));
                struct stat st {};
                if (match && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    doomed.append(QByteArray(entry->d_name));
            }
            ::closedir(dir);
            // What cannot be deleted belongs to the old epoch and is never read again.
            try {
                deleteDurably(doomed);
            } catch (const FileSystemError&) {
            }
            return true;
        } catch (...) {
            return false;
        }
    }

    QList<StoredTelemetryEvent> load(const QString& requested, const Draw& draw)
    {
        checkDirectory();
        occupancy();
        const QString statePath = pathOf(kStateFile);
        if (const auto st = statNoFollow(statePath)) {
            if (st->st_size > kStateBytes)
                throw FileSystemError(QStringLiteral("outbox state"), statePath);
            const std::optional<Json> state = json_read::parse(readAllBytesNoFollow(statePath));
            if (!state)
                throw FormatException(QStringLiteral("state.json is not JSON"));
            const Json* v = json_read::member(*state, "v");
            const Json* stateEpoch = json_read::member(*state, "epoch");
            const Json* stateOwner = json_read::member(*state, "owner");
            if (!state->is_object() || !v || *v != Json(1) || !stateEpoch || !stateEpoch->is_string())
                throw FileSystemError(QStringLiteral("outbox state"), statePath);
            if (stateOwner && !stateOwner->is_string() && !stateOwner->is_null())
                throw FileSystemError(QStringLiteral("outbox state"), statePath);
            const QString readEpoch = textOf(*stateEpoch);
            // Digests of another generation say nothing about these files.
            if (epoch != readEpoch)
                digests.clear();
            epoch = readEpoch;
            owner = stateOwner && stateOwner->is_string() ? std::optional<QString>(textOf(*stateOwner)) : std::nullopt;
            if (owner != requested && !invalidateNow(requested, draw))
                throw FileSystemError(QStringLiteral("outbox owner"), directory);
        } else {
            writeState(requested, draw);
        }
        occupancy();

        TelemetryLossCounters losses;
        QList<StoredTelemetryEvent> kept;
        QHash<QString, qsizetype> positions;
        const MicroTime oldest = draw.now - Micros(604'800'000'000LL);
        for (int index = 0; index < kMaxSegments; ++index) {
            const QString name = segmentName(index);
            const QString path = pathOf(name);
            const auto st = statNoFollow(path);
            if (!st)
                continue;
            if (st->st_size > kSegmentBytes) {
                losses.record(TelemetryLossReason::corrupt, TelemetryLossClass::unknown);
                continue;
            }
            const QByteArray bytes = readAllBytesNoFollow(path);
            const std::optional<Json> segment = isStrictUtf8(bytes) ? json_read::parse(bytes) : std::nullopt;
            if (!segment || !segment->is_object() || !json_read::member(*segment, "epoch") ||
                !(*segment)["epoch"].is_string()) {
                losses.record(TelemetryLossReason::corrupt, TelemetryLossClass::unknown);
                continue;
            }
            if (textOf((*segment)["epoch"]) != epoch)
                continue;
            const Json* events = json_read::array(*segment, "events");
            if (!events) {
                losses.record(TelemetryLossReason::corrupt, TelemetryLossClass::unknown);
                continue;
            }
            digests.insert(name, Sha256Hasher::shared().sha256Hex(bytes));
            for (const Json& element : *events) {
                const std::optional<StoredTelemetryEvent> stored = StoredTelemetryEvent::fromJson(element);
                if (!stored) {
                    if (json_read::boolean(element, "drop_summary") != true)
                        losses.record(TelemetryLossReason::invalid, elementClass(element));
                    continue;
                }
                if (stored->context()->owner() != requested)
                    continue;
                const TelemetryLossClass cls = telemetryLossClass(json_read::member(stored->event(), "type")
                                                                      ? stored->event()["type"]
                                                                      : Json());
                if (stored->created() < oldest) {
                    if (!stored->isDropSummary())
                        losses.record(TelemetryLossReason::expired, cls);
                    continue;
                }
                const auto known = positions.constFind(stored->id());
                if (known != positions.constEnd()) {
                    kept[*known] = *stored;
                    continue;
                }
                if (kept.size() >= kMaxEvents) {
                    if (!stored->isDropSummary())
                        losses.record(TelemetryLossReason::capacity, cls);
                    continue;
                }
                positions.insert(stored->id(), kept.size());
                kept.append(*stored);
            }
        }
        lastLoadLosses = losses;
        return kept;
    }

    bool save(const QList<StoredTelemetryEvent>& events)
    {
        if (closed || !epoch || !owner || events.size() > kMaxEvents)
            return false;
        try {
            QList<QList<QByteArray>> segments;
            qint64 budget = 0;
            for (const StoredTelemetryEvent& e : events) {
                if (!e.context() || e.context()->owner() != *owner)
                    return false;
                const QByteArray& element = e.encoded();
                if (element.size() > kElementBytes)
                    return false;
                if (segments.isEmpty() || budget + element.size() + 1 > kSegmentBudget ||
                    segments.last().size() >= kSegmentEvents) {
                    segments.append(QList<QByteArray>());
                    budget = 128;
                }
                segments.last().append(element);
                budget += element.size() + 1;
            }
            if (segments.size() > kMaxSegments)
                return false;
            const QByteArray head = "{\"v\":1,\"epoch\":" + jsonCompactBytes(jsonText(*epoch)) + ",\"events\":[";
            for (int j = 0; j < segments.size(); ++j) {
                const QByteArray text = head + segments[j].join(',') + "]}";
                const QString name = segmentName(j);
                if (digests.value(name) == Sha256Hasher::shared().sha256Hex(text))
                    continue;
                replace(name, text);
            }
            QList<QByteArray> beyond;
            for (int j = int(segments.size()); j < kMaxSegments; ++j) {
                const QString name = segmentName(j);
                if (statNoFollow(pathOf(name)))
                    beyond.append(QFile::encodeName(name));
                digests.remove(name);
            }
            return deleteDurably(beyond);
        } catch (...) {
            return false;
        }
    }

    std::optional<QDateTime> loadRetryAt() const
    {
        const QString path = pathOf(kRetryFile);
        const auto st = statNoFollow(path);
        if (!st || st->st_size > kRetryBytes)
            return std::nullopt;
        const std::optional<Json> retry = json_read::parse(readAllBytesNoFollow(path));
        if (!retry || !retry->is_object())
            return std::nullopt;
        const Json* fileOwner = json_read::member(*retry, "owner");
        const Json* fileEpoch = json_read::member(*retry, "epoch");
        if (!fileOwner || !sameOptionalText(*fileOwner, owner) || !fileEpoch || !epoch ||
            !sameOptionalText(*fileEpoch, epoch))
            return std::nullopt;
        const std::optional<QString> at = json_read::text(*retry, "retry_at");
        if (!at)
            return std::nullopt;
        const std::optional<MicroTime> parsed = parseIsoDateTime(*at);
        if (!parsed)
            return std::nullopt;
        return dateTimeOf(*parsed);
    }

    void saveRetryAt(const std::optional<QDateTime>& at)
    {
        if (closed || lockFd < 0)
            return;
        Json retry = Json::object();
        retry["owner"] = optionalText(owner);
        retry["epoch"] = optionalText(epoch);
        retry["retry_at"] = at ? jsonText(isoUtcText(*at)) : Json();
        replace(kRetryFile, jsonCompactBytes(retry));
    }
};

namespace {

using State = FileTelemetryOutbox::State;

State::Draw drawFor(const State& state)
{
    return State::Draw{microTimeOf(state.clock()), state.random()};
}

// Each step hands its file work to the worker and waits for it; the next
// step of the serial chain starts only after that, so one job runs at a time.
QCoro::Task<QList<StoredTelemetryEvent>> loadStep(std::shared_ptr<State> state, std::shared_ptr<FileWorker> worker,
                                                  QString owner)
{
    const State::Draw draw = drawFor(*state);
    QCoro::Task<QList<StoredTelemetryEvent>> job = worker->run<QList<StoredTelemetryEvent>>(
        [state, owner, draw]() { return state->load(owner, draw); });
    std::exception_ptr failure;
    QList<StoredTelemetryEvent> loaded;
    try {
        loaded = co_await std::move(job);
    } catch (...) {
        failure = std::current_exception();
    }
    state->shownLoadLosses = state->lastLoadLosses;
    if (failure)
        std::rethrow_exception(failure);
    co_return loaded;
}

QCoro::Task<bool> saveStep(std::shared_ptr<State> state, std::shared_ptr<FileWorker> worker,
                           QList<StoredTelemetryEvent> events)
{
    // The elements are encoded here, on the event loop, where the events live;
    // the worker only reads them.
    for (const StoredTelemetryEvent& e : std::as_const(events))
        (void)e.encoded();
    QCoro::Task<bool> job = worker->run<bool>([state, events]() { return state->save(events); });
    co_return co_await std::move(job);
}

QCoro::Task<bool> saveTakenStep(std::shared_ptr<State> state, std::shared_ptr<FileWorker> worker,
                                TelemetryOutboxMergedSave::Take take)
{
    // What the rest of this turn adds is written with it.
    co_await nextEventLoopTurn();
    std::optional<QList<StoredTelemetryEvent>> events = take();
    if (!events)
        co_return false;
    QCoro::Task<bool> saving = saveStep(state, worker, std::move(*events));
    co_return co_await std::move(saving);
}

QCoro::Task<bool> invalidateStep(std::shared_ptr<State> state, std::shared_ptr<FileWorker> worker,
                                 std::optional<QString> owner)
{
    const State::Draw draw = drawFor(*state);
    QCoro::Task<bool> job = worker->run<bool>([state, owner, draw]() { return state->invalidateNow(owner, draw); });
    const bool done = co_await std::move(job);
    state->shownLoadLosses = state->lastLoadLosses;
    co_return done;
}

QCoro::Task<std::optional<QDateTime>> loadRetryStep(std::shared_ptr<State> state, std::shared_ptr<FileWorker> worker)
{
    QCoro::Task<std::optional<QDateTime>> job =
        worker->run<std::optional<QDateTime>>([state]() { return state->loadRetryAt(); });
    co_return co_await std::move(job);
}

QCoro::Task<> saveRetryStep(std::shared_ptr<State> state, std::shared_ptr<FileWorker> worker,
                            std::optional<QDateTime> at)
{
    QCoro::Task<> job = worker->run<void>([state, at]() { state->saveRetryAt(at); });
    co_await std::move(job);
}

QCoro::Task<> closeStep(std::shared_ptr<State> state)
{
    // No file work runs between two steps: the lock is released here.
    state->closed = true;
    state->releaseLock();
    co_return;
}

}  // namespace

FileTelemetryOutbox::FileTelemetryOutbox(QString directory, WallClock clock, std::function<quint32()> random,
                                         FileWork work, FileStepHook steps)
    : state_(std::make_shared<State>()), worker_(sharedFileWorker(work))
{
    state_->directory = std::move(directory);
    state_->clock = std::move(clock);
    state_->random = random ? std::move(random) : []() { return QRandomGenerator::system()->generate(); };
    state_->steps = std::move(steps);
}

FileTelemetryOutbox::~FileTelemetryOutbox() = default;

QCoro::Task<QList<StoredTelemetryEvent>> FileTelemetryOutbox::load(QString owner)
{
    auto state = state_;
    auto worker = worker_;
    return serial_.run<QList<StoredTelemetryEvent>>([state, worker, owner]() { return loadStep(state, worker, owner); });
}

QCoro::Task<bool> FileTelemetryOutbox::save(QList<StoredTelemetryEvent> events)
{
    auto state = state_;
    auto worker = worker_;
    return serial_.run<bool>([state, worker, events]() { return saveStep(state, worker, events); });
}

QCoro::Task<bool> FileTelemetryOutbox::saveTaken(Take take)
{
    auto state = state_;
    auto worker = worker_;
    return serial_.run<bool>([state, worker, take]() { return saveTakenStep(state, worker, take); });
}

QCoro::Task<bool> FileTelemetryOutbox::invalidate(std::optional<QString> owner)
{
    auto state = state_;
    auto worker = worker_;
    return serial_.run<bool>([state, worker, owner]() { return invalidateStep(state, worker, owner); });
}

QCoro::Task<std::optional<QDateTime>> FileTelemetryOutbox::loadRetryAt()
{
    auto state = state_;
    auto worker = worker_;
    return serial_.run<std::optional<QDateTime>>([state, worker]() { return loadRetryStep(state, worker); });
}

QCoro::Task<> FileTelemetryOutbox::saveRetryAt(std::optional<QDateTime> at)
{
    auto state = state_;
    auto worker = worker_;
    return serial_.run<void>([state, worker, at]() { return saveRetryStep(state, worker, at); });
}

QCoro::Task<> FileTelemetryOutbox::close()
{
    auto state = state_;
    return serial_.run<void>([state]() { return closeStep(state); });
}

TelemetryLossCounters FileTelemetryOutbox::lastLoadLosses() const
{
    return state_->shownLoadLosses;
}

QCoro::Task<QList<StoredTelemetryEvent>> MemoryTelemetryOutbox::load(QString owner)
{
    QList<StoredTelemetryEvent> out;
    for (const StoredTelemetryEvent& e : std::as_const(events_))
        if (e.context() && e.context()->owner() == owner)
            out.append(e);
    co_return out;
}

QCoro::Task<bool> MemoryTelemetryOutbox::save(QList<StoredTelemetryEvent> events)
{
    events_ = std::move(events);
    co_return true;
}

QCoro::Task<bool> MemoryTelemetryOutbox::invalidate(std::optional<QString>)
{
    events_.clear();
    co_return true;
}

std::shared_ptr<TelemetryOutbox> createTelemetryOutbox(WallClock clock)
{
    const std::optional<QString> root = AppPaths::resolve();
    if (!root)
        return std::make_shared<MemoryTelemetryOutbox>();
    return std::make_shared<FileTelemetryOutbox>(*root + QStringLiteral("/telemetry-modern-v1"), std::move(clock));
}
