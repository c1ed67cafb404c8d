#include "platform/mac/mac_dmg_update.h"

#include "core/json_read.h"
#include "core/release_trailer.h"
#include "core/backend_endpoints.h"
#include "core/shared_task.h"
#include "core/time_limit.h"
#include "core/type_name.h"
#include "platform/api_http_io.h"
#include "platform/app_paths.h"
#include "platform/mac/mac_open.h"
#include "platform/mac/mac_relaunch_wait.h"
#include "platform/mac/privileged_update.h"
#include "platform/process_runner_io.h"
#include "core/transport_error.h"
#include "tarnwick/build_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

#include <nlohmann/json.hpp>

struct MacDmgUpdate::Config : MacDmgUpdate::Options {
    explicit Config(Options o) : Options(std::move(o)) {}
    // Images staged for the privileged route, by path, with their version:
    // for those the stage is the verified image itself, which the swap hands
    // to the installer.
    std::shared_ptr<QHash<QString, QString>> privilegedStages = std::make_shared<QHash<QString, QString>>();
    QString imageFolder() const { return updateDir.isEmpty() ? AppPaths::updateDir() : updateDir; }
    QString targetApp() const { return targetDir + QLatin1Char('/') + appName; }
};

namespace {

using Config = MacDmgUpdate::Config;
using ConfigPtr = std::shared_ptr<const Config>;

constexpr int kTries = 3;
// The administrator's prompt waits for the user.
constexpr Millis kPrivilegedInstallLimit{900'000};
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
    const bool ok = config.fileOps->removeAll(mount.tempDir);
    if (!ok)
        note(config, QStringLiteral("update: образ не отмонтирован rc=1"));
    return ok;
}

}  // namespace

namespace {

std::optional<QString> plistValue(const QString& bundle, const QString& key) { return bundleInfoValue(bundle, key); }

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
        note(config, QStringLiteral("update: программе нужна система версии %1, здесь %2")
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

// --- Install, swap and relaunch ----------------------------------------------

const QString kTestTool = QStringLiteral("/bin/test");
const QString kStagedPrefix = QStringLiteral(".Tarnwick-update-");
const QString kOldPrefix = QStringLiteral(".Tarnwick-old-");

// "<errno> <message>", or "—" and the failure's own words without an errno.




QCoro::Task<bool> testPath(ConfigPtr config, QString flag, QString path)
{
    auto run = config->runner->run(kTestTool, {flag, path}, kDmgTestToolLimit);
    const ProcessOutcome outcome = co_await std::move(run);
    if (!outcome.started) {
        note(*config, QStringLiteral("update: /bin/test ") + flag + QStringLiteral(" не ответил: ") +
                          firstLineOf(outcome.error));
        co_return false;
    }
    co_return outcome.exitedWith(0);
}

QString resolvedOrSelf(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// The program pkexec is found as, when the privileged route can be taken:
// pkexec exists and the package's installer is root's alone.
std::optional<QString> privilegedRoute(const Config& config)
{
    if (!privilegedInstallerUsable(config.privilegedInstaller))
        return std::nullopt;
    const QString pkexec = QDir::isAbsolutePath(config.pkexec) ? config.pkexec : QStandardPaths::findExecutable(config.pkexec);
    if (pkexec.isEmpty() || !QFileInfo(pkexec).isExecutable())
        return std::nullopt;
    return pkexec;
}

// Whether this user may replace the installed bundle directly.
QCoro::Task<bool> userMayReplace(ConfigPtr config, QString target)
{
    const QString dirFlag = QStringLiteral("-w");
    auto dirTest = testPath(config, dirFlag, config->targetDir);
    const bool dirWritable = co_await std::move(dirTest);
    const QString ownerFlag = QStringLiteral("-O");
    auto ownerTest = testPath(config, ownerFlag, target);
    if (!co_await std::move(ownerTest))
        co_return false;
    auto bundleTest = testPath(config, dirFlag, target);
    const bool bundleWritable = co_await std::move(bundleTest);
    co_return dirWritable && bundleWritable;
}

QCoro::Task<std::optional<DmgOutcome>> routeOf(ConfigPtr config)
{
    const QString target = resolvedOrSelf(config->targetApp());
    const std::optional<QString> running = bundleOfExecutable(config->runningExecutable());
    bool writable = false;
    if (running && *running == target) {
        auto test = userMayReplace(config, target);
        writable = co_await std::move(test);
        // A root-owned installation is replaced by the package's installer,
        // with the administrator's consent.
        if (!writable && privilegedRoute(*config))
            co_return std::nullopt;
    }
    co_return macInstallRoute(writable, writable, target, running);
}

// One entry of a bundle as the copy must reproduce it.
struct BundleEntry {
    char kind = 0;   // 'd', 'f' or 'l'
    qint64 size = 0;
    uint mode = 0;
    QByteArray digest;   // files
    QByteArray link;     // links: the target as written
    bool operator==(const BundleEntry&) const = default;
};

// Every entry under `root` by its relative path; nothing when the tree holds
// anything but folders, files and links that stay inside it.
std::optional<QMap<QString, BundleEntry>> bundleEntries(const QString& root)
{
    QMap<QString, BundleEntry> out;
    const QString base = root + QLatin1Char('/');
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0)
            return std::nullopt;
        BundleEntry entry;
        if (S_ISLNK(st.st_mode)) {
            entry.kind = 'l';
            std::vector<char> buffer(4096);
            const ssize_t n = ::readlink(native.constData(), buffer.data(), buffer.size());
            if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
                return std::nullopt;
            entry.link = QByteArray(buffer.data(), n);
            const QString resolved = QDir::cleanPath(QFileInfo(path).path() + QLatin1Char('/') + QFile::decodeName(entry.link));
            if (entry.link.startsWith('/') || (resolved != root && !resolved.startsWith(base)))
                return std::nullopt;
        } else if (S_ISDIR(st.st_mode)) {
            entry.kind = 'd';
            entry.mode = st.st_mode & 07777;
        } else if (S_ISREG(st.st_mode)) {
            entry.kind = 'f';
            entry.mode = st.st_mode & 07777;
            entry.size = st.st_size;
            QFile file(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
                return std::nullopt;
            entry.digest = hash.result();
        } else {
            return std::nullopt;
        }
        out.insert(path.mid(base.size()), entry);
    }
    return out;
}

// The copy holds exactly what the verified bundle holds: the same entries,
// sizes, modes and SHA-256, and links only inside.
bool sameBundle(const QString& original, const QString& copy)
{
    const auto a = bundleEntries(original);
    const auto b = bundleEntries(copy);
    return a && b && *a == *b;
}

DmgStage stageFailure(DmgOutcome outcome) { return DmgStage{std::nullopt, outcome, std::nullopt}; }

QCoro::Task<DmgStage> stageFrom(ConfigPtr config, Mount mount, QString staging, QString version)
{
    const QString app = mount.mountPoint + QLatin1Char('/') + QLatin1String(kDmgBundleName);
    const QFileInfo info(app);
    if (!info.isDir() || info.isSymLink())
        co_return stageFailure(DmgOutcome::noApp);
    config->fileOps->removeAll(staging);
    auto copying = config->runner->run(QStringLiteral("/bin/cp"),
                                       {QStringLiteral("-R"), QStringLiteral("-P"),
                                        QStringLiteral("--preserve=mode,timestamps"), QStringLiteral("--"), app, staging},
                                       kDmgCopyToolLimit);
    const ProcessOutcome copied = co_await std::move(copying);
    if (!copied.started) {
        note(*config, QStringLiteral("update: копия программы сорвалась: ") + firstLineOf(copied.error));
    } else if (!copied.exitedWith(0)) {
        const QString rc = copied.timedOut ? QStringLiteral("timeout") : QString::number(copied.exitCode);
        note(*config, QStringLiteral("update: ditto rc=%1: %2").arg(rc, firstLineOf(QString::fromUtf8(copied.errorOutput))));
    } else {
        const std::optional<DmgOutcome> r =
            sameBundle(app, staging) ? verifyApp(*config, staging, version) : std::optional(DmgOutcome::badSignature);
        if (!r)
            co_return DmgStage{staging, std::nullopt, std::nullopt};
        note(*config, QStringLiteral("update: копия рядом с программой не прошла проверку (") + wireOf(*r) +
                          QLatin1Char(')'));
    }
    // A copy that fails its own check never condemns the release.
    config->fileOps->removeAll(staging);
    co_return stageFailure(DmgOutcome::stageFailed);
}

QCoro::Task<DmgStage> stageImage(ConfigPtr config, QString imagePath, QString version)
{
    if (!isPlainVersionName(version)) {
        note(*config, QStringLiteral("update: версия не годится для имени копии: ") + firstLineOf(version.left(80)));
        co_return stageFailure(DmgOutcome::stageFailed);
    }
    const QString staging = config->targetDir + QLatin1Char('/') + kStagedPrefix + version + QStringLiteral(".app");
    bool privileged = false;
    if (privilegedRoute(*config)) {
        auto direct = userMayReplace(config, resolvedOrSelf(config->targetApp()));
        privileged = !co_await std::move(direct);
    }
    if (privileged) {
        // The installer unpacks and checks the image itself, as root; here it
        // only has to be the verified release still.
        if (verifyReleaseFile(imagePath, config->releaseKeyPath, QString::fromLatin1(kAppReleaseIdentifier)) !=
            ReleaseTrailerCheck::verified) {
            note(*config, QStringLiteral("update: образ не прошёл проверку перед установкой с правами администратора"));
            co_return stageFailure(DmgOutcome::stageFailed);
        }
        config->privilegedStages->insert(imagePath, version);
        co_return DmgStage{imagePath, std::nullopt, std::nullopt};
    }
    auto attaching = attach(config, imagePath);
    const Attached attached = co_await std::move(attaching);
    if (!attached.mount)
        co_return stageFailure(attached.failure);
    DmgStage result;
    bool thrown = false;
    try {
        auto staging_ = stageFrom(config, *attached.mount, staging, version);
        result = co_await std::move(staging_);
    } catch (...) {
        note(*config, QStringLiteral("update: копия программы сорвалась: ") + currentExceptionTypeName());
        thrown = true;
    }
    if (thrown) {
        config->fileOps->removeAll(staging);
        result = stageFailure(DmgOutcome::stageFailed);
    }
    if (!detach(*config, *attached.mount) && result.path)
        result.mountPoint = attached.mount->mountPoint;
    co_return result;
}

std::optional<DmgOutcome> swapBundles(const Config& config, const DmgStage& stage, const QString& runningVersion)
{
    if (!stage.path)
        return DmgOutcome::stageFailed;
    const QString old = config.targetDir + QLatin1Char('/') + kOldPrefix + macOldBundleVersion(runningVersion) +
                        QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".app");
    return swapBundleFolders(*config.fileOps, *stage.path, config.targetApp(), old, config.log);
}

// Writes the lines under one time stamp, replacing the file when `fresh`.
void writeSetupLog(const Config& config, const QString& path, const QStringList& lines, bool fresh)
{
    const QString stamp = installerLogStampNow();
    QString text;
    for (const QString& line : lines)
        text += stamp + QLatin1Char(' ') + line + QLatin1Char('\n');
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    const auto mode = QIODevice::WriteOnly | (fresh ? QIODevice::Truncate : QIODevice::Append);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(mode) || file.write(bytes) != bytes.size() || !file.flush())
        note(config, QStringLiteral("update: журнал установки не записан: ") + file.errorString());
}

// Starts the installed program, which waits for this process to end.
QString startNewVersion(const Config& config)
{
    const QString program = config.targetApp() + QStringLiteral("/Tarnwick");
    const QStringList args{QStringLiteral("--installer-relaunch"), QStringLiteral("--wait-pid=") + QString::number(config.pid)};
    if (const auto failure = config.startDetached(program, args)) {
        note(config, QStringLiteral("update: open не запустился: ") + *failure);
        return QStringLiteral("error");
    }
    return QStringLiteral("rc=0");
}

bool relaunch(const Config& config, const QString& imagePath, const QString& runningVersion,
              const std::optional<QString>& mountPoint, const QString& newVersion)
{
    const QString logPath = config.imageFolder() + QStringLiteral("/setup.log");
    QStringList lines = macSwapLogLines(runningVersion, newVersion);
    lines.append(macRelaunchOpenLine(QStringLiteral("start"), newVersion));
    writeSetupLog(config, logPath, lines, true);
    const QString result = startNewVersion(config);
    writeSetupLog(config, logPath, {macRelaunchOpenLine(result, newVersion)}, false);
    if (result == QLatin1String("rc=0")) {
        if (mountPoint) {
            const int code = config.fileOps->removeAll(*mountPoint) ? 0 : 1;
            writeSetupLog(config, logPath, {QStringLiteral("dmg_detached rc=") + QString::number(code)}, false);
        }
        note(config, QStringLiteral("update: новая версия поднята до выхода (open rc=0)"));
        return true;
    }
    note(config, QStringLiteral("update: LaunchServices подъём не подтвердила (") + result +
                     QStringLiteral(") — запасной скрипт"));
    const QString script =
        macRelaunchScript(config.relaunchTools, config.targetApp(), imagePath, logPath, mountPoint, config.pid, newVersion);
    if (const auto failure = config.startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script})) {
        note(config, QStringLiteral("update: скрипт подъёма не запустился: ") + *failure);
        return false;
    }
    return true;
}

// An update image here is a signed archive no desktop opens: the manual
// route is the download page, where the new package is.
QCoro::Task<bool> openManually(ConfigPtr config, QString)
{
    auto opening = macOpenLink(config->downloadPage, config->runner);
    const MacOpenResult opened = co_await std::move(opening);
    co_return opened.status == MacOpenStatus::opened || opened.status == MacOpenStatus::timedOut;
}

// The privileged route's swap: pkexec runs the installer as root; the
// prompt may wait for the user as long as it takes.
QCoro::Task<std::optional<DmgOutcome>> swapPrivileged(ConfigPtr config, QString imagePath, QString version)
{
    const std::optional<QString> pkexec = privilegedRoute(*config);
    if (!pkexec) {
        note(*config, QStringLiteral("update: установщик с правами администратора недоступен"));
        co_return DmgOutcome::swapFailed;
    }
    note(*config, QStringLiteral("update: папка программы принадлежит root — просим права администратора (pkexec)"));
    auto running = config->runner->run(*pkexec, privilegedInstallArguments(config->privilegedInstaller, imagePath, version),
                                       kPrivilegedInstallLimit);
    const ProcessOutcome run = co_await std::move(running);
    const std::optional<DmgOutcome> outcome = privilegedInstallOutcome(run);
    if (outcome == DmgOutcome::notNewer)
        note(*config, QStringLiteral("update: установщик отказался — установленная версия не старше %1: %2")
                          .arg(version, firstLineOf(QString::fromUtf8(run.errorOutput))));
    else if (outcome == DmgOutcome::noWriteAccess)
        note(*config, QStringLiteral("update: права администратора не получены (pkexec rc=%1) — ничего не менялось")
                          .arg(run.started ? QString::number(run.exitCode) : firstLineOf(run.error)));
    else if (outcome)
        note(*config, QStringLiteral("update: установщик с правами администратора не справился (%1): %2")
                          .arg(run.timedOut ? QStringLiteral("timeout") : QStringLiteral("rc=") + QString::number(run.exitCode),
                               firstLineOf(QString::fromUtf8(run.errorOutput))));
    co_return outcome;
}

QCoro::Task<> removeLeftovers(ConfigPtr config)
{
    const QDir dir(config->targetDir);
    if (!dir.exists())
        co_return;
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isDir())
            continue;
        const QString name = entry.fileName();
        if (!(name.startsWith(kStagedPrefix) || name.startsWith(kOldPrefix)) || !name.endsWith(QLatin1String(".app")))
            continue;
        const QString flag = QStringLiteral("-O");
        auto ownerTest = testPath(config, flag, entry.filePath());
        if (!co_await std::move(ownerTest))
            continue;
        note(*config, QStringLiteral("update: убираем хвост прошлой установки ") + name);
        config->fileOps->removeAll(entry.filePath());
    }
}

QCoro::Task<std::optional<DmgOutcome>> swapNow(ConfigPtr config, DmgStage stage, QString runningVersion)
{
    co_return swapBundles(*config, stage, runningVersion);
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
    const QFileInfo installed(QString::fromUtf8(build_settings::kInstallDir));
    if (config->targetDir.isEmpty())
        config->targetDir = installed.path();
    if (config->appName.isEmpty())
        config->appName = installed.fileName();
    if (!config->runningExecutable)
        config->runningExecutable = []() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); };
    if (!config->fileOps)
        config->fileOps = std::make_shared<DmgFileOps>();
    if (!config->startDetached)
        config->startDetached = startDetachedProgram;
    if (!config->exitProcess)
        config->exitProcess = []() { exitProcessNow(); };
    if (config->privilegedInstaller.isEmpty())
        config->privilegedInstaller = defaultUpdateInstallerPath();
    if (config->downloadPage.isEmpty())
        config->downloadPage = QString::fromUtf8(build_settings::kDownloadPage);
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

QCoro::Task<std::optional<DmgOutcome>> MacDmgUpdate::installRoute() { return routeOf(config_); }

QCoro::Task<DmgStage> MacDmgUpdate::stage(QString imagePath, QString version)
{
    return stageImage(config_, std::move(imagePath), std::move(version));
}

QCoro::Task<std::optional<DmgOutcome>> MacDmgUpdate::swap(DmgStage stage, QString runningVersion)
{
    if (stage.path && config_->privilegedStages->contains(*stage.path))
        return swapPrivileged(config_, *stage.path, config_->privilegedStages->value(*stage.path));
    return swapNow(config_, std::move(stage), std::move(runningVersion));
}

QCoro::Task<bool> MacDmgUpdate::scheduleRelaunch(QString imagePath, QString runningVersion,
                                                 std::optional<QString> mountPoint, QString newVersion)
{
    co_return relaunch(*config_, imagePath, runningVersion, mountPoint, newVersion);
}

QCoro::Task<bool> MacDmgUpdate::openForManualInstall(QString imagePath)
{
    return openManually(config_, std::move(imagePath));
}

void MacDmgUpdate::exitProcess() { config_->exitProcess(); }

QCoro::Task<> MacDmgUpdate::cleanupLeftovers() { return removeLeftovers(config_); }

// --- File operations and process starts --------------------------------------

std::optional<QString> bundleOfExecutable(const QString& executablePath)
{
    if (executablePath.isEmpty())
        return std::nullopt;
    const QString folder = QFileInfo(executablePath).path();
    if (!QFileInfo(folder + QStringLiteral("/bundle-info.json")).isFile())
        return std::nullopt;
    return folder;
}

std::optional<QString> startDetachedProgram(const QString& program, const QStringList& args)
{
    // Everything the children need is built before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> storage;
    storage.push_back(QFile::encodeName(program).toStdString());
    for (const QString& arg : args)
        storage.push_back(arg.toUtf8().toStdString());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(e));
    }
    if (child == 0) {
        // The middle process starts a new session and leaves at once, so the
        // program is nobody's child here and outlives this process.
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int e = errno;
                [[maybe_unused]] const auto written = ::write(report[1], &e, sizeof e);
            }
            ::_exit(0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2)
                ::close(null);
        }
#ifdef CLOSE_RANGE_CLOEXEC
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
        ::execv(argv[0], argv.data());
        const int e = errno;
        [[maybe_unused]] const auto written = ::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure))
        return QString::fromLocal8Bit(std::strerror(failure));
    return std::nullopt;
}

void exitProcessNow()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(0);
}

std::unique_ptr<MacDmgUpdate> createDmgUpdatePlatform(LogSink log)
{
    MacDmgUpdate::Options options;
    options.log = std::move(log);
    return std::make_unique<MacDmgUpdate>(std::move(options));
}
