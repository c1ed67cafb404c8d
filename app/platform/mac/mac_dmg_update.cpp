#include "platform/mac/mac_dmg_update.h"

#include "core/release_trailer.h"
#include "core/backend_endpoints.h"
#include "core/shared_task.h"
#include "core/time_limit.h"
#include "core/type_name.h"
#include "platform/api_http_io.h"
#include "platform/app_paths.h"
#include "platform/process_runner_io.h"
#include "platform/transport_error.h"
#include "tarnwick/build_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

struct MacDmgUpdate::Config : MacDmgUpdate::Options {
    explicit Config(Options o) : Options(std::move(o)) {}
    QString imageFolder() const { return updateDir.isEmpty() ? AppPaths::updateDir() : updateDir; }
};

namespace {

using Config = MacDmgUpdate::Config;
using ConfigPtr = std::shared_ptr<const Config>;

constexpr int kTries = 3;
constexpr int kMaxRedirects = 5;

struct Mount {
    QString mountPoint;
    QString tempDir;
};

// An attach either gives a mount or says why there is none.
struct Attached {
    std::optional<Mount> mount;
    DmgOutcome failure = DmgOutcome::mountFailed;
};

void note(const Config& config, const QString& text) { emitLog(config.log, text); }

void deleteQuietly(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

// Every other image and partial image in the folder goes: only one update
// is kept on disk at a time.
void dropOtherImages(const QString& folder, const QString& image, const QString& part)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString name = info.fileName();
        if (!name.endsWith(QLatin1String(".dmg")) && !name.endsWith(QLatin1String(".dmg.part")))
            continue;
        if (path == image || path == part)
            continue;
        QFile::remove(path);
    }
}

void reportProgress(const DmgUpdatePlatform::Progress& onProgress, qint64 received, std::optional<qint64> total)
{
    if (onProgress)
        onProgress(received, total);
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The client and its reply of one request, both closed forcibly on every
// way out.
struct Exchange {
    QNetworkAccessManager* client = nullptr;
    QPointer<QNetworkReply> reply;
    SharedTaskSignal wake;
    bool timedOut = false;

    ~Exchange() { close(); }
    void close()
    {
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        reply = nullptr;
        if (client)
            client->deleteLater();
        client = nullptr;
    }
    // A signal wait resumes through a queued call per emission, so only an
    // armed wait is woken, once: a second wake would resume the download
    // after it had moved on.
    bool armed = false;
    void poke()
    {
        if (!armed)
            return;
        armed = false;
        emit wake.finished();
    }
    QCoro::Task<> nextEvent()
    {
        armed = true;
        co_await qCoro(&wake, &SharedTaskSignal::finished);
    }
};

// Sends one GET and waits for the answer head (or the end of the reply).
QCoro::Task<> sendForHead(ConfigPtr config, Exchange* ex, QUrl url, qint64 have)
{
    ex->client = config->httpClientFactory();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (have > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(have) + '-');
    ex->reply = ex->client->get(request);
    const auto poke = [ex]() { ex->poke(); };
    QObject::connect(ex->reply, &QNetworkReply::metaDataChanged, &ex->wake, poke, Qt::QueuedConnection);
    QObject::connect(ex->reply, &QNetworkReply::readyRead, &ex->wake, poke, Qt::QueuedConnection);
    QObject::connect(ex->reply, &QNetworkReply::finished, &ex->wake, poke, Qt::QueuedConnection);
    auto timer = config->timers(kDmgHeadersLimit, [ex]() {
        ex->timedOut = true;
        ex->poke();
    });
    while (ex->reply && !ex->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
           !ex->reply->isFinished() && !ex->timedOut)
        co_await ex->nextEvent();
    timer.reset();
    if (ex->timedOut)
        throw TimeLimitExceeded(kDmgHeadersLimit);
    if (!ex->reply || !ex->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        const auto error = ex->reply ? ex->reply->error() : QNetworkReply::OperationCanceledError;
        const QString text = ex->reply ? ex->reply->errorString() : QStringLiteral("cancelled");
        throw transportErrorOf(error, text, false, false);
    }
}

std::optional<QString> headerOf(QNetworkReply* reply, const QByteArray& name)
{
    if (!reply->hasRawHeader(name))
        return std::nullopt;
    return QString::fromLatin1(reply->rawHeader(name));
}

// True when `part` now holds the whole image; false when the partial file
// was dropped and the download must start again.
QCoro::Task<bool> fetchInto(ConfigPtr config, QUrl url, QString part, DmgUpdatePlatform::Accept accept,
                            DmgUpdatePlatform::Progress onProgress)
{
    const qint64 have = QFileInfo(part).isFile() ? QFileInfo(part).size() : 0;
    auto ex = std::make_unique<Exchange>();
    QUrl current = url;
    for (int redirects = 0;; ++redirects) {
        co_await sendForHead(config, ex.get(), current, have);
        const int status = ex->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!isRedirect(status))
            break;
        // A redirect may move the download only to another backend host,
        // over https, and only a few times.
        const QUrl target = current.resolved(QUrl(QString::fromLatin1(ex->reply->rawHeader("Location"))));
        if (redirects >= kMaxRedirects || target.scheme() != QLatin1String("https") || target.host().isEmpty() ||
            !config->sameBackend(current.host(), target.host())) {
            note(*config, QStringLiteral("update: перенаправление образа отклонено: HTTP %1").arg(status));
            throw DmgDownloadHttpError(status);
        }
        ex->close();
        current = target;
    }

    QNetworkReply* reply = ex->reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<qint64> total;
    qint64 written = 0;
    if (status == 200) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            total = length.toLongLong();
    } else if (status == 206) {
        const auto cr = parseContentRange(headerOf(reply, "content-range"));
        if (have == 0 || !cr || cr->start != have) {
            deleteQuietly(part);
            co_return false;
        }
        total = cr->total;
        written = have;
    } else if (status == 416) {
        const auto cr = parseContentRange(headerOf(reply, "content-range"));
        if (have > 0 && cr && cr->total == have) {
            reportProgress(onProgress, have, have);
            co_return true;
        }
        deleteQuietly(part);
        co_return false;
    } else {
        throw DmgDownloadHttpError(status);
    }

    if (total && accept && !accept(*total))
        throw DmgDownloadRefused(*total);

    QFile file(part);
    if (!file.open(written == 0 ? (QIODevice::WriteOnly | QIODevice::Truncate) : (QIODevice::WriteOnly | QIODevice::Append)))
        throw TransportError(TransportFailure::clientOther,
                             QStringLiteral("update download cannot write %1: %2").arg(part, file.errorString()));
    reportProgress(onProgress, written, total);

    bool stalled = false;
    Exchange* raw = ex.get();
    const auto stall = [raw, &stalled]() {
        stalled = true;
        raw->poke();
    };
    auto chunkTimer = config->timers(kDmgChunkLimit, stall);
    for (;;) {
        if (!ex->reply)
            throw TransportError(TransportFailure::clientOther, QStringLiteral("update download cancelled"));
        const qint64 available = ex->reply->bytesAvailable();
        if (available > 0) {
            const QByteArray chunk = ex->reply->read(available);
            if (file.write(chunk) != chunk.size())
                throw TransportError(TransportFailure::clientOther,
                                     QStringLiteral("update download cannot write %1: %2").arg(part, file.errorString()));
            written += chunk.size();
            reportProgress(onProgress, written, total);
            if (!total) {
                // With no announced size the disk and size rules apply to what
                // has arrived so far, so an endless body cannot fill the disk.
                if (written > config->maxDownloadBytes) {
                    file.close();
                    deleteQuietly(part);
                    throw TransportError(TransportFailure::malformedAnswer, QStringLiteral("update download too large"));
                }
                if (accept && !accept(written)) {
                    file.close();
                    deleteQuietly(part);
                    throw DmgDownloadRefused(written);
                }
            }
            chunkTimer = config->timers(kDmgChunkLimit, stall);
            continue;
        }
        if (ex->reply->isFinished())
            break;
        if (stalled)
            throw TimeLimitExceeded(kDmgChunkLimit);
        co_await ex->nextEvent();
    }
    chunkTimer.reset();
    if (!file.flush())
        throw TransportError(TransportFailure::clientOther,
                             QStringLiteral("update download cannot write %1: %2").arg(part, file.errorString()));
    file.close();
    const QNetworkReply::NetworkError error = ex->reply->error();
    if (total && written != *total)
        throw TransportError(TransportFailure::closedWhileReceiving,
                             QStringLiteral("update download short: %1 of %2 bytes").arg(written).arg(*total));
    if (error != QNetworkReply::NoError && !isHttpAnswer(error, true))
        throw transportErrorOf(error, ex->reply->errorString(), true, false);
    co_return true;
}

QCoro::Task<QString> downloadImage(ConfigPtr config, QUrl url, QString fileName, DmgUpdatePlatform::Accept accept,
                                   DmgUpdatePlatform::Progress onProgress)
{
    const QString folder = config->imageFolder();
    QDir().mkpath(folder);
    const QString image = folder + QLatin1Char('/') + fileName;
    const QString part = image + QStringLiteral(".part");
    try {
        dropOtherImages(folder, image, part);
    } catch (...) {
    }
    if (QFileInfo(image).isFile()) {
        const qint64 size = QFileInfo(image).size();
        reportProgress(onProgress, size, size);
        co_return image;
    }

    std::exception_ptr last;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        QString failure;
        try {
            auto fetch = fetchInto(config, url, part, accept, onProgress);
            const bool whole = co_await std::move(fetch);
            if (whole) {
                if (!QFile::rename(part, image))
                    throw TransportError(TransportFailure::clientOther,
                                         QStringLiteral("update download cannot rename %1").arg(part));
                co_return image;
            }
            last = std::make_exception_ptr(RestartFromZero());
            failure = QStringLiteral("RestartFromZero");
        } catch (const DmgDownloadRefused&) {
            throw;
        } catch (const DmgDownloadHttpError& e) {
            if (e.statusCode >= 400 && e.statusCode <= 499 && e.statusCode != 408 && e.statusCode != 429)
                throw;
            last = std::current_exception();
            failure = typeNameOf(e);
        } catch (...) {
            last = std::current_exception();
            failure = currentExceptionTypeName();
        }
        if (attempt < kTries) {
            note(*config, QStringLiteral("update: докачка образа оборвалась (заход %1 из %2): %3")
                              .arg(attempt)
                              .arg(kTries)
                              .arg(failure));
            auto wait = config->delay(attempt == 1 ? Millis(3000) : Millis(10'000));
            co_await std::move(wait);
        }
    }
    std::rethrow_exception(last);
}

// --- Attach, verify, detach -------------------------------------------------

QCoro::Task<Attached> attach(ConfigPtr config, QString imagePath)
{
    QTemporaryDir temp(config->tempRoot + QStringLiteral("/tarnwick-dmg-XXXXXX"));
    if (!temp.isValid()) {
        note(*config, QStringLiteral("update: временный каталог для образа не создан: ") + temp.errorString());
        co_return Attached{};
    }
    temp.setAutoRemove(false);
    const QString tempDir = temp.path();
    const QString contents = tempDir + QStringLiteral("/.image.tar.gz");

    // The signature is checked over exactly the bytes that are unpacked.
    switch (verifyReleaseFile(imagePath, config->releaseKeyPath, QString::fromLatin1(kAppReleaseIdentifier), contents)) {
    case ReleaseTrailerCheck::verified:
        break;
    case ReleaseTrailerCheck::badSignature:
        note(*config, QStringLiteral("update: codesign отказал rc=1: подпись выпуска не сходится"));
        deleteQuietly(tempDir);
        co_return Attached{std::nullopt, DmgOutcome::badSignature};
    case ReleaseTrailerCheck::keyUnreadable:
        note(*config, QStringLiteral("update: ключ подписи выпусков не прочитан: ") + firstLineOf(config->releaseKeyPath));
        deleteQuietly(tempDir);
        co_return Attached{};
    case ReleaseTrailerCheck::ioFailed:
        note(*config, QStringLiteral("update: образ не прочитан: ") + firstLineOf(imagePath));
        deleteQuietly(tempDir);
        co_return Attached{};
    }

    auto run = config->runner->run(QStringLiteral("tar"),
                                   {QStringLiteral("-xzf"), contents, QStringLiteral("-C"), tempDir,
                                    QStringLiteral("--no-same-owner")},
                                   kDmgCopyToolLimit);
    const ProcessOutcome unpacked = co_await std::move(run);
    QFile::remove(contents);
    if (!unpacked.started) {
        note(*config, QStringLiteral("update: tar не запустился: ") + firstLineOf(unpacked.error));
        deleteQuietly(tempDir);
        co_return Attached{};
    }
    if (!unpacked.exitedWith(0)) {
        const QString rc = unpacked.timedOut ? QStringLiteral("timeout") : QString::number(unpacked.exitCode);
        note(*config, QStringLiteral("update: tar rc=%1: %2").arg(rc, firstLineOf(QString::fromUtf8(unpacked.errorOutput))));
        deleteQuietly(tempDir);
        co_return Attached{};
    }
    co_return Attached{Mount{tempDir, tempDir}, DmgOutcome::mountFailed};
}

bool detach(const Config& config, const Mount& mount)
{
    deleteQuietly(mount.tempDir);
    const bool ok = !QFileInfo::exists(mount.tempDir);
    if (!ok)
        note(config, QStringLiteral("update: образ не отмонтирован rc=1"));
    return ok;
}

std::optional<QString> plistValue(const QString& bundle, const QString& key)
{
    try {
        QFile file(bundle + QStringLiteral("/bundle-info.json"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto doc = nlohmann::ordered_json::parse(file.read(1024 * 1024).toStdString(), nullptr, false);
        if (!doc.is_object())
            return std::nullopt;
        const auto it = doc.find(key.toStdString());
        if (it == doc.end() || !it->is_string())
            return std::nullopt;
        const QString value = QString::fromStdString(it->get<std::string>()).trimmed();
        if (value.isEmpty())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// The bundle's version and system checks; the signature step holds by the
// trailer check that came before the unpack.
std::optional<DmgOutcome> verifyApp(const Config& config, const QString& bundle, const QString& expectedVersion)
{
    const auto shortVersion = plistValue(bundle, QStringLiteral("CFBundleShortVersionString"));
    if (!macBundleVersionMatches(shortVersion, expectedVersion)) {
        note(config, QStringLiteral("update: в образе версия %1, в канале %2")
                         .arg(shortVersion.value_or(QStringLiteral("—")), expectedVersion));
        return DmgOutcome::versionMismatch;
    }
    const auto minimum = plistValue(bundle, QStringLiteral("LSMinimumSystemVersion"));
    const QString current = config.productVersion ? config.productVersion() : QString();
    if (!macSystemSatisfies(current, minimum)) {
        note(config, QStringLiteral("update: программе нужна macOS %1, здесь %2")
                         .arg(minimum.value_or(QStringLiteral("—")), current.isEmpty() ? QStringLiteral("—") : current));
        return DmgOutcome::osTooOld;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<DmgOutcome>> inspectImage(ConfigPtr config, QString imagePath, QString expectedVersion)
{
    auto attaching = attach(config, imagePath);
    const Attached attached = co_await std::move(attaching);
    if (!attached.mount)
        co_return attached.failure;
    std::optional<DmgOutcome> result;
    std::exception_ptr error;
    try {
        const QString app = attached.mount->mountPoint + QLatin1Char('/') + QLatin1String(kDmgBundleName);
        const QFileInfo info(app);
        if (!info.isDir() || info.isSymLink())
            result = DmgOutcome::noApp;
        else
            result = verifyApp(*config, app, expectedVersion);
        // No Gatekeeper here: an image whose signature verified counts as notarized.
    } catch (...) {
        error = std::current_exception();
    }
    detach(*config, *attached.mount);
    if (error)
        std::rethrow_exception(error);
    co_return result;
}

QCoro::Task<> delayOn(TimerFactory timers, Millis wait)
{
    co_await waitFor(std::move(timers), wait);
}

}  // namespace

QString currentMacProductVersion()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const auto v = productVersionFromOsRelease(QString::fromUtf8(file.read(64 * 1024))))
            return *v;
    }
    return QString();
}

MacDmgUpdate::MacDmgUpdate() : MacDmgUpdate(Options{}) {}

QString MacDmgUpdate::targetDir() const { return config_->targetDir; }

QString MacDmgUpdate::targetApp() const
{
    return config_->targetDir + QLatin1Char('/') + QLatin1String(kDmgBundleName);
}

MacDmgUpdate::MacDmgUpdate(Options options)
{
    auto config = std::make_shared<Config>(std::move(options));
    if (!config->httpClientFactory)
        config->httpClientFactory = []() { return newApiHttpClient(); };
    if (!config->delay) {
        TimerFactory timers = config->timers;
        config->delay = [timers](Millis wait) { return delayOn(timers, wait); };
    }
    if (config->pid == 0)
        config->pid = QCoreApplication::applicationPid();
    if (config->releaseKeyPath.isEmpty())
        config->releaseKeyPath = QString::fromUtf8(build_settings::kReleaseKeyPath);
    if (!config->runner)
        config->runner = defaultProcessRunner();
    if (!config->sameBackend)
        config->sameBackend = [](const QString& a, const QString& b) { return BackendEndpoints::instance().sameBackend(a, b); };
    if (config->tempRoot.isEmpty())
        config->tempRoot = QDir::tempPath();
    config_ = std::move(config);
}

QCoro::Task<QString> MacDmgUpdate::download(QUrl url, QString fileName, Accept accept, Progress onProgress)
{
    return downloadImage(config_, std::move(url), std::move(fileName), std::move(accept), std::move(onProgress));
}

QCoro::Task<std::optional<DmgOutcome>> MacDmgUpdate::inspect(QString imagePath, QString expectedVersion)
{
    return inspectImage(config_, std::move(imagePath), std::move(expectedVersion));
}

QCoro::Task<> MacDmgUpdate::discard(QString imagePath)
{
    deleteQuietly(imagePath);
    deleteQuietly(imagePath + QStringLiteral(".part"));
    co_return;
}

std::unique_ptr<MacDmgUpdate> createDmgUpdatePlatform(LogSink log)
{
    MacDmgUpdate::Options options;
    options.log = std::move(log);
    return std::make_unique<MacDmgUpdate>(std::move(options));
}
