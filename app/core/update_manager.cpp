#include "core/update_manager.h"

#include "core/update_cancel.h"
#include "core/backend_endpoints.h"
#include "core/client_caps.h"
#include "core/error_text.h"
#include "core/release_trailer.h"
#include "core/signed_update_channel.h"
#include "core/time_limit.h"
#include "core/trial_api.h"
#include "core/update_check_cause.h"
#include "core/hasher.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace {

QString fileNameOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

bool isDmgFileName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9._-]*\.dmg$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(name).hasMatch();
}

QString lastUrlSegment(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return {};
    const QStringList segments = parsed.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QString() : segments.last();
}

bool inFlight(UpdateState state)
{
    return state == UpdateState::checking || state == UpdateState::downloading || state == UpdateState::verifying;
}

// The signed channel's refusal is told apart from every other failure.
bool isReleaseRejection(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ReleaseRejected&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString rejectionName(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ReleaseRejected& e) {
        return e.wire();
    } catch (...) {
        return {};
    }
}

}  // namespace

bool offersRelease(UpdateState state)
{
    return state == UpdateState::available || state == UpdateState::mandatory;
}

QString updateStateName(UpdateState state)
{
    switch (state) {
    case UpdateState::idle: return QStringLiteral("idle");
    case UpdateState::checking: return QStringLiteral("checking");
    case UpdateState::available: return QStringLiteral("available");
    case UpdateState::mandatory: return QStringLiteral("mandatory");
    case UpdateState::downloading: return QStringLiteral("downloading");
    case UpdateState::verifying: return QStringLiteral("verifying");
    case UpdateState::readyToInstall: return QStringLiteral("readyToInstall");
    case UpdateState::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

QString repairPrepareOutcomeName(RepairPrepareOutcome outcome)
{
    switch (outcome) {
    case RepairPrepareOutcome::ready: return QStringLiteral("ready");
    case RepairPrepareOutcome::busy: return QStringLiteral("busy");
    case RepairPrepareOutcome::noRelease: return QStringLiteral("noRelease");
    case RepairPrepareOutcome::channelBehind: return QStringLiteral("channelBehind");
    case RepairPrepareOutcome::rejected: return QStringLiteral("rejected");
    case RepairPrepareOutcome::checkFailed: return QStringLiteral("checkFailed");
    }
    return QStringLiteral("ready");
}

UpdateVerificationException::UpdateVerificationException(const QString& message)
    : std::runtime_error(("UpdateVerificationException: " + message).toStdString())
{
}

void Updater::verifyDownload(const QByteArray& bytes, const QString& expectedSha256) const
{
    const QString actual = Sha256Hasher::shared().sha256Hex(bytes).toLower();
    const QString expected = expectedSha256.toLower();
    if (actual != expected)
        throw UpdateVerificationException(QStringLiteral("sha256 mismatch: expected ") + expected +
                                          QStringLiteral(", got ") + actual);
}

qint64 updateSpaceNeedMb(std::optional<qint64> imageBytes)
{
    if (!imageBytes || *imageBytes <= 0)
        return 64;
    const qint64 mib = (*imageBytes + 1'048'575) / 1'048'576;
    return std::max<qint64>(64, 4 * mib);
}

// ---- construction and listeners ---------------------------------------------------

UpdateManager::UpdateManager(std::shared_ptr<TrialApiClient> api, Hook beforeExit, Hook beforeInstall,
                             std::function<bool()> serverClockObserved, std::shared_ptr<DmgUpdatePlatform> platform,
                             LogSink log, std::function<QDateTime()> serverNow, ReportSink report,
                             InstallerRead readInstaller, std::shared_ptr<SignedUpdateChannel> signedChannel,
                             TimerFactory timers, QObject* parent)
    : QObject(parent),
      api_(std::move(api)),
      beforeExit_(std::move(beforeExit)),
      beforeInstall_(std::move(beforeInstall)),
      serverClockObserved_(std::move(serverClockObserved)),
      platform_(std::move(platform)),
      log_(std::move(log)),
      serverNow_(std::move(serverNow)),
      report_(std::move(report)),
      readInstaller_(std::move(readInstaller)),
      signedChannel_(std::move(signedChannel)),
      timers_(std::move(timers)),
      currentVersion_(ClientIdentity::fromBuild().appVersion)
{
    sameBackend = [](const QString& a, const QString& b) { return BackendEndpoints::instance().sameBackend(a, b); };
    rewriteUrl = [](const QString& url) { return BackendEndpoints::instance().rewriteUrl(url); };
}

UpdateManager::~UpdateManager() = default;

int UpdateManager::addListener(std::function<void()> listener)
{
    const int id = ++lastListenerId_;
    listeners_.insert(id, connect(this, &UpdateManager::changed, this, std::move(listener)));
    return id;
}

void UpdateManager::removeListener(int id)
{
    if (auto it = listeners_.find(id); it != listeners_.end()) {
        disconnect(*it);
        listeners_.erase(it);
    }
}

void UpdateManager::notifyListeners()
{
    emit changed();
}

void UpdateManager::log(const QString& line) const
{
    if (!log_)
        return;
    try {
        log_(line);
    } catch (...) {
    }
}

void UpdateManager::setState(UpdateState state)
{
    state_ = state;
    notifyListeners();
}

void UpdateManager::report(UpdateReport report)
{
    if (!report_)
        return;
    try {
        report_(report);
    } catch (...) {
        log(QStringLiteral("update report failed: ") + errorText(std::current_exception()));
    }
}

void UpdateManager::armSilentAutoInstall(const QString& reason)
{
    if (silentAutoInstall_)
        return;
    silentAutoInstall_ = true;
    log(QStringLiteral("silent auto-install armed reason=") + reason);
    notifyListeners();
}

void UpdateManager::disarmSilentAutoInstall()
{
    if (!silentAutoInstall_)
        return;
    silentAutoInstall_ = false;
    notifyListeners();
}

// ---- shared steps -----------------------------------------------------------------

QCoro::Task<> UpdateManager::forgetDownloaded(std::optional<QString> path)
{
    QPointer<UpdateManager> self(this);
    std::optional<QString> target = path;
    if (!target && downloaded_)
        target = downloaded_->path;
    if (!target)
        target = imagePath_;
    downloaded_.reset();
    imagePath_.reset();
    manualRoute_.reset();
    if (target) {
        auto discard = discardDiskImage(*target);
        co_await std::move(discard);
        if (!self)
            co_return;
    }
    {
        auto step = clearRecord();
        co_await std::move(step);
    }
}

QCoro::Task<> UpdateManager::clearRecord()
{
    QPointer<UpdateManager> self(this);
    QString failure;
    try {
        auto write = writeRecord(std::nullopt);
        if (!co_await std::move(write))
            failure = QStringLiteral("write failed");
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (self && !failure.isEmpty())
        log(QStringLiteral("update state clear failed: ") + failure);
}

QCoro::Task<> UpdateManager::discardDiskImage(QString path)
{
    QPointer<UpdateManager> self(this);
    std::shared_ptr<DmgUpdatePlatform> platform = platform_;
    QString failure;
    try {
        auto discard = platform->discard(path);
        co_await std::move(discard);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (self && !failure.isEmpty())
        log(QStringLiteral("update: образ не удалён: ") + failure);
}

QCoro::Task<> UpdateManager::rememberDownloaded(DownloadedUpdate record)
{
    QPointer<UpdateManager> self(this);
    downloaded_ = record;
    QString failure;
    try {
        auto write = writeRecord(record);
        if (!co_await std::move(write))
            failure = QStringLiteral("write failed");
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (self && !failure.isEmpty())
        log(QStringLiteral("update state save failed: ") + failure);
}

QCoro::Task<std::optional<DmgOutcome>> UpdateManager::diskImageRoute()
{
    QPointer<UpdateManager> self(this);
    std::shared_ptr<DmgUpdatePlatform> platform = platform_;
    std::optional<DmgOutcome> route;
    QString failure;
    bool failed = false;
    try {
        auto ask = platform->installRoute();
        route = co_await std::move(ask);
    } catch (...) {
        failed = true;
        failure = errorText(std::current_exception());
    }
    if (failed) {
        if (self)
            log(QStringLiteral("update: не выяснили, можно ли ставить самим: ") + failure);
        co_return DmgOutcome::noWriteAccess;
    }
    co_return route;
}

UpdateManifest UpdateManager::manifestOf(const DownloadedUpdate& record)
{
    UpdateManifest m;
    m.version = record.version;
    m.sha256 = record.sha256;
    m.mandatory = record.mandatory;
    return m;
}

QString UpdateManager::releaseKey(const UpdateManifest& release)
{
    return release.version + QLatin1Char('|') + release.sha256.trimmed().toLower();
}

QString UpdateManager::apiBase() const
{
    return api_ ? api_->config().baseUrl : QString();
}

QString UpdateManager::apiHost() const
{
    return QUrl(apiBase()).host();
}

bool UpdateManager::isTrustedDownloadUrl(const QString& url) const
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
        return false;
    const QString base = apiHost();
    if (base.isEmpty())
        return false;
    return sameBackend ? sameBackend(parsed.host(), base) : false;
}

bool UpdateManager::refuseDiskImageRecord(const UpdateManifest& release)
{
    const QString key = releaseKey(release);
    if (rejectedReleases_.contains(key)) {
        refusedAgain_ = release.version;
        const QString again = QStringLiteral("again:") + key;
        if (!loggedRejections_.contains(again)) {
            loggedRejections_.insert(again);
            log(QStringLiteral("update: выпуск ") + release.version +
                QStringLiteral(" уже отвергнут проверкой образа — повторно не качаем"));
        }
        return true;
    }
    // A signed release names its file by path; its download address ends in
    // the file's hash, never in a file name.
    QString fileName;
    if (releaseDoc_ && releaseDoc_->files.size() == 1)
        fileName = fileNameOf(QString(releaseDoc_->files.front().path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    else
        fileName = lastUrlSegment(release.url);
    if (isDmgFileName(fileName))
        return false;
    lastError_ = QStringLiteral("update_verify_fail: not_dmg");
    if (loggedRejections_.contains(key))
        return true;
    loggedRejections_.insert(key);
    log(QStringLiteral("update rejected: not_dmg — запись канала не про DMG (") + release.version +
        (release.mandatory ? QStringLiteral(", mandatory") : QString()) + QStringLiteral(", файл «") + fileName +
        QStringLiteral("»): обновления нет"));
    report({UpdateReportKind::downloadFail, QStringLiteral("not_dmg"), false});
    return true;
}

QCoro::Task<std::optional<UpdateManifest>> UpdateManager::fetchRelease()
{
    if (signingProvisioned_) {
        auto signedCheck = checkSigned();
        co_return co_await std::move(signedCheck);
    }
    std::shared_ptr<TrialApiClient> api = api_;
    auto plain = api->checkUpdate();
    co_return co_await std::move(plain);
}

QCoro::Task<std::optional<UpdateManifest>> UpdateManager::checkSigned()
{
    QPointer<UpdateManager> self(this);
    std::shared_ptr<SignedUpdateChannel> channel = signedChannel_;
    if (!channel)
        throw ReleaseRejected(ReleaseRejection::notProvisioned, QStringLiteral("no signed channel"));
    const bool observed = serverClockObserved_ ? serverClockObserved_() : false;
    const QDateTime now = (serverNow_ ? serverNow_() : QDateTime::currentDateTimeUtc()).toUTC();
    auto ask = channel->check(observed, now);
    const std::optional<SignedReleaseCheck> answer = co_await std::move(ask);
    if (!self || !answer)
        co_return std::nullopt;
    const ReleaseDoc& doc = answer->doc;
    releaseDoc_ = doc;
    if (doc.kind == ReleaseKind::installer && doc.files.size() == 1) {
        UpdateManifest m;
        m.version = doc.version;
        m.mandatory = doc.mandatory;
        m.notes = doc.notes;
        m.sha256 = doc.files.front().sha256;
        m.url = apiBase() + doc.blobBase + doc.files.front().sha256;
        co_return m;
    }
    log(QStringLiteral("signed update: релиз вида ") + releaseKindName(doc.kind) + QStringLiteral(" с ") +
        QString::number(doc.files.size()) + QStringLiteral(" файлами эта сборка ставить не умеет"));
    co_return std::nullopt;
}

// ---- check ------------------------------------------------------------------------

QCoro::Task<> UpdateManager::check()
{
    QPointer<UpdateManager> self(this);
    if (inFlight(state_) || installing_) {
        log(QStringLiteral("update check skipped: already in flight (") + updateStateName(state_) +
            QLatin1Char(')'));
        co_return;
    }
    lastError_.reset();
    lastErrorCause_.reset();
    rejectedOutcome_.reset();
    releaseDoc_.reset();
    refusedAgain_.reset();
    repairMode_ = false;
    setState(UpdateState::checking);

    std::optional<UpdateManifest> release;
    std::exception_ptr error;
    try {
        auto fetch = fetchRelease();
        release = co_await std::move(fetch);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;

    if (error) {
        if (isReleaseRejection(error)) {
            lastError_ = QStringLiteral("update_verify_fail: ") + rejectionName(error);
            log(QStringLiteral("update verify failed: ") + errorText(error));
        } else {
            lastError_ = QStringLiteral("check failed: ") + errorText(error);
            lastErrorCause_ = updateCheckCause(error);
            ++checkFailures_;
            if (checkFailures_ <= 6)
                log(QStringLiteral("update check failed: ") + errorText(error));
        }
        lastCheckOutcome_ = UpdateCheckOutcome::noManifest;
        {
            auto step = settleAfterCheck();
            co_await std::move(step);
        }
        co_return;
    }

    checkFailures_ = 0;
    lastCheckOutcome_ = UpdateNoticePolicy::classify(release ? std::optional<QString>(release->version)
                                                             : std::nullopt,
                                                     currentVersion_);
    if (lastCheckOutcome_ != UpdateCheckOutcome::available) {
        {
            auto step = settleAfterCheck();
            co_await std::move(step);
        }
        co_return;
    }
    if (!isTrustedDownloadUrl(release->url)) {
        lastError_ = QStringLiteral("update_verify_fail: чужой адрес файла обновления");
        log(QStringLiteral("update rejected: ссылка ведёт не на ") + apiBase());
        lastCheckOutcome_ = UpdateCheckOutcome::noManifest;
        {
            auto step = settleAfterCheck();
            co_await std::move(step);
        }
        co_return;
    }
    if (refuseDiskImageRecord(*release)) {
        lastCheckOutcome_ = UpdateCheckOutcome::noManifest;
        {
            auto step = settleAfterCheck();
            co_await std::move(step);
        }
        co_return;
    }
    const std::optional<SemVer> v = SemVer::tryParse(release->version);
    if (!v) {   // classify already refused unreadable versions
        lastCheckOutcome_ = UpdateCheckOutcome::noManifest;
        {
            auto step = settleAfterCheck();
            co_await std::move(step);
        }
        co_return;
    }
    if (downloaded_) {
        const std::optional<SemVer> kept = SemVer::tryParse(downloaded_->version);
        if (kept && *kept == *v && downloaded_->sha256.compare(release->sha256, Qt::CaseInsensitive) == 0) {
            manifest_ = *release;
            targetVersion_ = v;
            setState(UpdateState::readyToInstall);
            co_return;
        }
        log(QStringLiteral("downloaded update no longer matches active release"));
        {
            auto step = forgetDownloaded();
            co_await std::move(step);
        }
        if (!self)
            co_return;
    }
    manifest_ = *release;
    targetVersion_ = v;
    log(QStringLiteral("update available: ") + v->toString() +
        (release->mandatory ? QStringLiteral(" (mandatory)") : QString()));
    setState(release->mandatory ? UpdateState::mandatory : UpdateState::available);
}

QCoro::Task<> UpdateManager::settleAfterCheck()
{
    QPointer<UpdateManager> self(this);
    manifest_.reset();
    targetVersion_.reset();
    if (downloaded_ && lastCheckOutcome_ != UpdateCheckOutcome::upToDate &&
        UpdateNoticePolicy::isNewerSafe(currentVersion_, downloaded_->version)) {
        manifest_ = manifestOf(*downloaded_);
        targetVersion_ = SemVer::tryParse(downloaded_->version);
        setState(UpdateState::readyToInstall);
        co_return;
    }
    if (downloaded_) {
        {
            auto step = forgetDownloaded();
            co_await std::move(step);
        }
        if (!self)
            co_return;
    }
    setState(UpdateState::idle);
}

// ---- restore ----------------------------------------------------------------------

QCoro::Task<> UpdateManager::restoreDownloaded()
{
    QPointer<UpdateManager> self(this);
    std::shared_ptr<DmgUpdatePlatform> platform = platform_;
    QString failure;
    try {
        auto cleanup = platform->cleanupLeftovers();
        co_await std::move(cleanup);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        log(QStringLiteral("update: уборка хвостов прошлой установки не удалась: ") + failure);
    if (state_ != UpdateState::idle)
        co_return;

    std::optional<DownloadedUpdate> record;
    failure.clear();
    try {
        auto read = readRecord();
        record = co_await std::move(read);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        log(QStringLiteral("update state read failed: ") + failure);
        co_return;
    }
    if (!record)
        co_return;

    // Only an image of ours in the update folder is ever touched: the record
    // is a plain file, and its path must not steer a delete or an install.
    const QString name = fileNameOf(record->path);
    if (record->path != updateDir + QLatin1Char('/') + name || !isDmgFileName(name)) {
        log(QStringLiteral("downloaded update record names a file outside the update folder — forgetting it"));
        {
            auto step = clearRecord();
            co_await std::move(step);
        }
        co_return;
    }
    if (!UpdateNoticePolicy::isNewerSafe(currentVersion_, record->version)) {
        log(QStringLiteral("downloaded update ") + record->version + QStringLiteral(" is not newer than ") +
            currentVersion_ + QStringLiteral(" — forgetting it"));
        {
            auto step = forgetDownloaded(record->path);
            co_await std::move(step);
        }
        co_return;
    }

    std::optional<QByteArray> bytes;
    try {
        bytes = readInstaller_(record->path);
    } catch (...) {
        log(QStringLiteral("downloaded installer read failed: ") + errorText(std::current_exception()));
        bytes.reset();
    }
    if (!bytes) {
        log(QStringLiteral("downloaded installer is gone: ") + name);
        {
            auto step = forgetDownloaded(record->path);
            co_await std::move(step);
        }
        co_return;
    }
    QString rejection;
    try {
        updater.verifyDownload(*bytes, record->sha256);
    } catch (...) {
        rejection = errorText(std::current_exception());
    }
    if (rejection.isEmpty()) {
        std::optional<DmgOutcome> outcome;
        try {
            auto inspect = platform->inspect(record->path, record->version);
            outcome = co_await std::move(inspect);
        } catch (...) {
            outcome = DmgOutcome::mountFailed;
        }
        if (!self)
            co_return;
        if (outcome)
            rejection = wireOf(*outcome);
    }
    if (!rejection.isEmpty()) {
        log(QStringLiteral("downloaded installer rejected: ") + rejection);
        {
            auto step = forgetDownloaded(record->path);
            co_await std::move(step);
        }
        co_return;
    }
    if (state_ != UpdateState::idle)   // a check began meanwhile
        co_return;

    downloaded_ = *record;
    imagePath_ = record->path;
    imageSize_ = bytes->size();
    manifest_ = manifestOf(*record);
    targetVersion_ = SemVer::tryParse(record->version);
    progress_ = 1.0;
    auto route = diskImageRoute();
    manualRoute_ = co_await std::move(route);
    if (!self)
        co_return;
    log(QStringLiteral("downloaded update restored: ") + record->version + QStringLiteral(" (") + name +
        QLatin1Char(')'));
    setState(UpdateState::readyToInstall);
}

// ---- repair -----------------------------------------------------------------------

QCoro::Task<RepairPrepareOutcome> UpdateManager::prepareRepair()
{
    QPointer<UpdateManager> self(this);
    if (inFlight(state_) || installing_)
        co_return RepairPrepareOutcome::busy;
    if (manifest_ && (offersRelease(state_) || state_ == UpdateState::readyToInstall ||
                      state_ == UpdateState::failed)) {
        repairMode_ = true;
        log(QStringLiteral("repair: ставим уже известную версию ") + manifest_->version);
        notifyListeners();
        co_return RepairPrepareOutcome::ready;
    }
    lastError_.reset();
    releaseDoc_.reset();
    setState(UpdateState::checking);

    std::optional<UpdateManifest> release;
    std::exception_ptr error;
    try {
        auto fetch = fetchRelease();
        release = co_await std::move(fetch);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return RepairPrepareOutcome::checkFailed;
    if (error) {
        if (isReleaseRejection(error)) {
            lastError_ = QStringLiteral("update_verify_fail: ") + rejectionName(error);
            log(QStringLiteral("repair: release rejected: ") + errorText(error));
            setState(UpdateState::idle);
            co_return RepairPrepareOutcome::rejected;
        }
        lastError_ = QStringLiteral("repair check failed: ") + errorText(error);
        log(QStringLiteral("repair: manifest unavailable: ") + errorText(error));
        setState(UpdateState::idle);
        co_return RepairPrepareOutcome::checkFailed;
    }
    if (!release) {
        log(QStringLiteral("repair: сервер не отдал запись канала"));
        setState(UpdateState::idle);
        co_return RepairPrepareOutcome::noRelease;
    }
    const std::optional<SemVer> v = SemVer::tryParse(release->version);
    if (!v) {
        log(QStringLiteral("repair: нечитаемая версия в манифесте"));
        setState(UpdateState::idle);
        co_return RepairPrepareOutcome::rejected;
    }
    const std::optional<SemVer> running = SemVer::tryParse(currentVersion_);
    if (running && *running > *v) {
        log(QStringLiteral("repair: канал отдаёт ") + release->version + QStringLiteral(", установлена ") +
            currentVersion_ + QStringLiteral(" — откат не ставим"));
        setState(UpdateState::idle);
        co_return RepairPrepareOutcome::channelBehind;
    }
    if (!isTrustedDownloadUrl(release->url)) {
        log(QStringLiteral("repair rejected: ссылка ведёт не на ") + apiBase());
        setState(UpdateState::idle);
        co_return RepairPrepareOutcome::rejected;
    }
    if (refuseDiskImageRecord(*release)) {
        setState(UpdateState::idle);
        co_return RepairPrepareOutcome::rejected;
    }
    manifest_ = *release;
    targetVersion_ = v;
    repairMode_ = true;
    log(QStringLiteral("repair: установщик ") + release->version + QStringLiteral(" (установлена ") +
        currentVersion_ + QLatin1Char(')'));
    setState(release->mandatory ? UpdateState::mandatory : UpdateState::available);
    co_return RepairPrepareOutcome::ready;
}

// ---- download ---------------------------------------------------------------------

QCoro::Task<std::optional<qint64>> UpdateManager::probeFreeSpace()
{
    QPointer<UpdateManager> self(this);
    std::optional<qint64> free;
    QString failure;
    try {
        auto probe = freeSpaceMb();
        free = co_await std::move(probe);
    } catch (...) {
        failure = errorText(std::current_exception());
        free.reset();
    }
    if (self && !failure.isEmpty())
        log(QStringLiteral("free space probe failed: ") + failure);
    co_return free;
}

void UpdateManager::failNoDiskSpace(qint64 free, qint64 need)
{
    diskShortfallMb_ = need - free;
    networkFailure_ = false;
    const QString text = QStringLiteral("нехватка места на диске: свободно ") + QString::number(free) +
                         QStringLiteral(" МБ, нужно ") + QString::number(need) + QStringLiteral(" МБ");
    lastError_ = text;
    log(QStringLiteral("update refused: ") + text);
    report({UpdateReportKind::downloadFail, QStringLiteral("no_disk_space"), false});
    setState(UpdateState::failed);
}

QCoro::Task<> UpdateManager::download()
{
    QPointer<UpdateManager> self(this);
    if (!manifest_ || !targetVersion_ ||
        !(offersRelease(state_) || state_ == UpdateState::failed))
        co_return;
    lastError_.reset();
    diskShortfallMb_.reset();
    progress_.reset();
    rejectedOutcome_.reset();
    manualRoute_.reset();
    networkFailure_ = false;
    setState(UpdateState::downloading);

    auto probe = probeFreeSpace();
    const std::optional<qint64> free = co_await std::move(probe);
    if (!self)
        co_return;
    if (free && *free < 64) {
        failNoDiskSpace(*free, 64);
        co_return;
    }
    auto run = downloadDiskImage(free);
    co_await std::move(run);
}

void UpdateManager::onProgress(qint64 received, std::optional<qint64> total)
{
    if (!total || *total <= 0)
        return;
    const double fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(*total));
    progress_ = fraction;
    if (fraction - notifiedProgress_ >= 0.01 || fraction == 1.0) {
        notifiedProgress_ = fraction;
        notifyListeners();
    }
}

QCoro::Task<> UpdateManager::downloadDiskImage(std::optional<qint64> free)
{
    QPointer<UpdateManager> self(this);
    std::shared_ptr<DmgUpdatePlatform> platform = platform_;
    const UpdateManifest release = *manifest_;
    const QString version = targetVersion_->toString();
    const QString fileName = QStringLiteral("Tarnwick-") + version + QStringLiteral(".dmg");
    const QUrl url(rewriteUrl ? rewriteUrl(release.url) : release.url);

    DmgUpdatePlatform::Accept accept;
    if (free) {
        const qint64 freeMb = *free;
        accept = [freeMb](qint64 total) { return freeMb >= updateSpaceNeedMb(total); };
    }
    notifiedProgress_ = 0.0;
    DmgUpdatePlatform::Progress progress = [self](qint64 received, std::optional<qint64> total) {
        if (self)
            self->onProgress(received, total);
    };

    QString path;
    std::exception_ptr error;
    try {
        auto fetch = platform->download(url, fileName, accept, progress);
        path = co_await std::move(fetch);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const DmgDownloadRefused& refused) {
            failNoDiskSpace(free.value_or(0), updateSpaceNeedMb(refused.totalBytes));
            co_return;
        } catch (...) {
        }
        QString cause;
        try {
            std::rethrow_exception(error);
        } catch (const DmgDownloadHttpError& http) {
            cause = QStringLiteral("http_") + QString::number(http.statusCode);
        } catch (...) {
            cause = updateCheckCause(error);
        }
        lastError_ = errorText(error);
        networkFailure_ = true;
        log(QStringLiteral("update download failed: ") + errorTypeName(error) + QStringLiteral(" cause=") + cause);
        report({UpdateReportKind::downloadFail, QStringLiteral("download ") + cause, false});
        setState(UpdateState::failed);
        co_return;
    }

    setState(UpdateState::verifying);
    std::optional<QByteArray> bytes;
    try {
        bytes = readInstaller_(path);
    } catch (...) {
        bytes.reset();
    }
    if (!bytes) {
        lastError_ = QStringLiteral("downloaded image is unreadable");
        networkFailure_ = false;
        log(QStringLiteral("update: скачанный образ не читается (") + fileName + QLatin1Char(')'));
        setState(UpdateState::failed);
        co_return;
    }
    QString mismatch;
    try {
        updater.verifyDownload(*bytes, release.sha256);
    } catch (const UpdateVerificationException& e) {
        mismatch = QString::fromUtf8(e.what());
    }
    if (!mismatch.isEmpty()) {
        {
            auto step = discardDiskImage(path);
            co_await std::move(step);
        }
        if (!self)
            co_return;
        lastError_ = mismatch;
        networkFailure_ = false;
        log(QStringLiteral("update download failed: ") + mismatch);
        report({UpdateReportKind::downloadFail, QStringLiteral("sha256_mismatch"), false});
        setState(UpdateState::failed);
        co_return;
    }
    // This platform's images carry the release-signature trailer where an
    // Apple image carries its "koly" block.
    if (!hasReleaseTrailer(*bytes)) {
        {
            auto step = rejectRelease(DmgOutcome::notDmg, path);
            co_await std::move(step);
        }
        co_return;
    }

    std::optional<DmgOutcome> outcome;
    try {
        auto inspect = platform->inspect(path, version);
        outcome = co_await std::move(inspect);
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (self)
            log(QStringLiteral("update: проверка образа сорвалась: ") + text);
        outcome = DmgOutcome::mountFailed;
    }
    if (!self)
        co_return;
    if (!outcome) {
        imagePath_ = path;
        imageSize_ = bytes->size();
        progress_ = 1.0;
        {
            auto step = rememberDownloaded(DownloadedUpdate{version, release.sha256.toLower(), path, release.mandatory});
            co_await std::move(step);
        }
        if (!self)
            co_return;
        auto route = diskImageRoute();
        manualRoute_ = co_await std::move(route);
        if (!self)
            co_return;
        log(QStringLiteral("update downloaded and verified: ") + fileName +
            (manualRoute_ ? QStringLiteral(" (install route=manual reason=") + wireOf(*manualRoute_) +
                                QLatin1Char(')')
                          : QString()));
        setState(UpdateState::readyToInstall);
        co_return;
    }
    if (rejectsRelease(*outcome)) {
        {
            auto step = rejectRelease(*outcome, path);
            co_await std::move(step);
        }
        co_return;
    }
    const QString word = wireOf(*outcome);
    lastError_ = QStringLiteral("update_verify_fail: ") + word;
    networkFailure_ = false;
    log(QStringLiteral("update: образ не проверен (") + word + QStringLiteral(") — файл оставлен"));
    report({UpdateReportKind::downloadFail, word, false});
    setState(UpdateState::failed);
}

QCoro::Task<> UpdateManager::rejectRelease(DmgOutcome outcome, QString path)
{
    QPointer<UpdateManager> self(this);
    const QString version = manifest_ ? manifest_->version : QString();
    if (manifest_)
        rejectedReleases_.insert(releaseKey(*manifest_));
    {
        auto step = forgetDownloaded(path);
        co_await std::move(step);
    }
    if (!self)
        co_return;
    const QString word = wireOf(outcome);
    rejectedOutcome_ = outcome;
    lastError_ = QStringLiteral("update_verify_fail: ") + word;
    networkFailure_ = false;
    diskShortfallMb_.reset();
    manifest_.reset();
    targetVersion_.reset();
    progress_.reset();
    log(QStringLiteral("update rejected: ") + word + QStringLiteral(" (") + version +
        QStringLiteral(") — образ удалён, ставить нечего"));
    report({UpdateReportKind::downloadFail, word, true});
    disarmSilentAutoInstall();
    setState(UpdateState::failed);
}

// ---- install ----------------------------------------------------------------------

QCoro::Task<> UpdateManager::install()
{
    QPointer<UpdateManager> self(this);
    if (state_ != UpdateState::readyToInstall || !imagePath_ || installing_)
        co_return;
    installing_ = true;
    if (lastError_ == QLatin1String(kUpdateInstallCancelled))
        lastError_.reset();
    notifyListeners();

    auto probe = probeFreeSpace();
    const std::optional<qint64> free = co_await std::move(probe);
    if (!self)
        co_return;
    const qint64 need = updateSpaceNeedMb(imageSize_);
    if (free && *free < need) {
        installing_ = false;
        failNoDiskSpace(*free, need);
        disarmSilentAutoInstall();
        co_return;
    }
    std::exception_ptr error;
    try {
        auto run = installDiskImage(*imagePath_);
        co_await std::move(run);
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        installing_ = false;
        notifyListeners();
    }
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> UpdateManager::runBeforeInstall()
{
    QPointer<UpdateManager> self(this);
    if (!beforeInstall_)
        co_return;
    QString failure;
    try {
        auto hook = beforeInstall_();
        co_await std::move(hook);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (self && !failure.isEmpty())
        log(QStringLiteral("pre-install step failed: ") + failure);
}

QCoro::Task<> UpdateManager::runBeforeExit()
{
    if (!beforeExit_)
        co_return;
    try {
        auto limited = withTimeLimit(beforeExit_(), kBeforeExitLimit, timers_);
        co_await std::move(limited);
    } catch (...) {
        // A stuck flush must never keep an updated application from quitting.
    }
}

QCoro::Task<> UpdateManager::installDiskImage(QString path)
{
    QPointer<UpdateManager> self(this);
    if (!manifest_ || !targetVersion_)
        co_return;
    std::shared_ptr<DmgUpdatePlatform> platform = platform_;
    const UpdateManifest release = *manifest_;
    const QString version = targetVersion_->toString();

    // The image was verified when it arrived; it may have changed since.
    QString problem;
    std::optional<QByteArray> bytes;
    try {
        bytes = readInstaller_(path);
    } catch (...) {
        bytes.reset();
    }
    if (!bytes) {
        problem = QStringLiteral("downloaded image is gone");
    } else {
        try {
            updater.verifyDownload(*bytes, release.sha256);
        } catch (const UpdateVerificationException& e) {
            problem = QString::fromUtf8(e.what());
            report({UpdateReportKind::downloadFail, QStringLiteral("sha256_mismatch"), false});
        }
    }
    if (!problem.isEmpty()) {
        {
            auto step = forgetDownloaded(path);
            co_await std::move(step);
        }
        if (!self)
            co_return;
        lastError_ = problem;
        networkFailure_ = false;
        log(QStringLiteral("update: образ изменился или пропал после проверки — ") + problem);
        disarmSilentAutoInstall();
        setState(UpdateState::failed);
        co_return;
    }

    const std::optional<DmgOutcome> routeBefore = manualRoute_;
    std::optional<DmgOutcome> route = manualRoute_;
    if (!route) {
        auto ask = diskImageRoute();
        route = co_await std::move(ask);
        if (!self)
            co_return;
    }

    if (!route) {
        DmgStage stage;
        try {
            auto staging = platform->stage(path, version);
            stage = co_await std::move(staging);
        } catch (...) {
            const QString text = errorText(std::current_exception());
            if (self)
                log(QStringLiteral("update: копия программы не легла: ") + text);
            stage = DmgStage{std::nullopt, DmgOutcome::stageFailed, std::nullopt};
        }
        if (!self)
            co_return;
        if (!stage.path) {
            route = stage.outcome.value_or(DmgOutcome::stageFailed);
            if (rejectsRelease(*route)) {
                {
                    auto step = rejectRelease(*route, path);
                    co_await std::move(step);
                }
                co_return;
            }
            report({UpdateReportKind::downloadFail, wireOf(*route), false});
        } else {
            // The helper admits only the installed program: the link is
            // closed and the core stopped while this process still is it.
            {
                auto step = runBeforeInstall();
                co_await std::move(step);
            }
            if (!self)
                co_return;
            try {
                auto swapping = platform->swap(stage, currentVersion_);
                route = co_await std::move(swapping);
            } catch (...) {
                const QString text = errorText(std::current_exception());
                if (self)
                    log(QStringLiteral("update: замена пакета сорвалась: ") + text);
                route = DmgOutcome::swapFailed;
            }
            if (!self)
                co_return;
            if (route == DmgOutcome::noWriteAccess) {
                // The administrator's rights were not given: nothing changed,
                // and the same image waits for the next try.
                lastError_ = QString::fromLatin1(kUpdateInstallCancelled);
                log(QStringLiteral("update: установка отменена — права администратора не получены (") + version +
                    QStringLiteral("), всё осталось как было"));
                report({UpdateReportKind::downloadFail, QStringLiteral("install_cancelled"), false});
                disarmSilentAutoInstall();
                notifyListeners();
                co_return;
            }
            if (!route) {
                log(QStringLiteral("update: новая программа на месте (") + currentVersion_ + QStringLiteral(" → ") +
                    version + QStringLiteral(") — отключаем VPN и перезапускаемся"));
                report({UpdateReportKind::installed, repairMode_ ? QStringLiteral("repair ") + version : version,
                        false});
                bool relaunched = false;
                try {
                    auto relaunch = platform->scheduleRelaunch(path, currentVersion_, stage.mountPoint, version);
                    relaunched = co_await std::move(relaunch);
                } catch (...) {
                    const QString text = errorText(std::current_exception());
                    if (self)
                        log(QStringLiteral("update: скрипт подъёма не запустился: ") + text);
                    relaunched = false;
                }
                if (!self)
                    co_return;
                if (!relaunched)
                    log(QStringLiteral("update: подъём новой версии не запланирован — откройте Tarnwick вручную"));
                {
                    auto step = runBeforeExit();
                    co_await std::move(step);
                }
                platform->exitProcess();
                co_return;
            }
            if (rejectsRelease(*route)) {
                // The installer refused these bytes for good (the installed
                // version is not older): no manual route would install them.
                auto step = rejectRelease(*route, path);
                co_await std::move(step);
                co_return;
            }
            report({UpdateReportKind::downloadFail, wireOf(*route), false});
        }
    }

    // The manual route: the first time only recorded, the next time opened.
    const QString word = wireOf(*route);
    if (!routeBefore) {
        manualRoute_ = route;
        log(QStringLiteral("update: install route=manual reason=") + word + QStringLiteral(" (") + version +
            QLatin1Char(')'));
    } else {
        bool opened = false;
        try {
            auto open = platform->openForManualInstall(path);
            opened = co_await std::move(open);
        } catch (...) {
            opened = false;
        }
        if (!self)
            co_return;
        if (opened) {
            log(QStringLiteral("update: образ открыт в Finder — ручная установка (") + word + QStringLiteral(", ") +
                version + QStringLiteral("), выходим"));
            report({UpdateReportKind::installed, QStringLiteral("manual ") + word + QLatin1Char(' ') + version,
                    false});
            {
                auto step = runBeforeInstall();
                co_await std::move(step);
            }
            if (!self)
                co_return;
            {
                auto step = runBeforeExit();
                co_await std::move(step);
            }
            platform->exitProcess();
            co_return;
        }
        manualRoute_ = DmgOutcome::openFailed;
        log(QStringLiteral("update: образ не открылся в Finder (") + version + QLatin1Char(')'));
        report({UpdateReportKind::downloadFail, QStringLiteral("open_failed"), false});
    }
    disarmSilentAutoInstall();
    notifyListeners();
}

QCoro::Task<> UpdateManager::downloadAndInstall()
{
    QPointer<UpdateManager> self(this);
    {
        auto step = download();
        co_await std::move(step);
    }
    if (!self)
        co_return;
    if (state_ == UpdateState::readyToInstall) {
        {
            auto step = install();
            co_await std::move(step);
        }
        co_return;
    }
    disarmSilentAutoInstall();
}

// ---- the start-up gate's check of a ready image --------------------------------------

SignedInstallerValidation validateSignedInstallerForStartup(const QByteArray& bytes, const DownloadedUpdate& record,
                                                            const ReleaseDoc& doc)
{
    if (doc.kind != ReleaseKind::installer || doc.files.size() != 1)
        return SignedInstallerValidation::wrongReleaseKind;
    const ReleaseFile& file = doc.files.front();
    if (record.version != doc.version)
        return SignedInstallerValidation::versionMismatch;
    if (record.sha256.toLower() != file.sha256.toLower())
        return SignedInstallerValidation::hashMismatch;
    if (!doc.verifyFile(bytes, file.path))
        return SignedInstallerValidation::payloadMismatch;
    // The image form of this platform: the contents end in the release trailer.
    if (bytes.size() < 2 || !hasReleaseTrailer(bytes))
        return SignedInstallerValidation::notWindowsExecutable;
    return SignedInstallerValidation::ok;
}

QString signedInstallerValidationName(SignedInstallerValidation validation)
{
    switch (validation) {
    case SignedInstallerValidation::ok: return QStringLiteral("ok");
    case SignedInstallerValidation::wrongReleaseKind: return QStringLiteral("wrongReleaseKind");
    case SignedInstallerValidation::versionMismatch: return QStringLiteral("versionMismatch");
    case SignedInstallerValidation::hashMismatch: return QStringLiteral("hashMismatch");
    case SignedInstallerValidation::payloadMismatch: return QStringLiteral("payloadMismatch");
    case SignedInstallerValidation::notWindowsExecutable: return QStringLiteral("notWindowsExecutable");
    }
    return QStringLiteral("ok");
}

QCoro::Task<bool> UpdateManager::validateReadySignedInstallerForStartup()
{
    QPointer<UpdateManager> self(this);
    if (!signingProvisioned_ || !releaseDoc_ || !downloaded_ || !imagePath_ || !manifest_ ||
        state_ != UpdateState::readyToInstall)
        co_return false;
    std::optional<QByteArray> bytes;
    try {
        bytes = readInstaller_(*imagePath_);
    } catch (...) {
        bytes.reset();
    }
    const SignedInstallerValidation validation = bytes ? validateSignedInstallerForStartup(*bytes, *downloaded_,
                                                                                           *releaseDoc_)
                                                       : SignedInstallerValidation::payloadMismatch;
    if (validation == SignedInstallerValidation::ok) {
        imageSize_ = bytes->size();
        co_return true;
    }
    log(QStringLiteral("startup update payload rejected: ") + signedInstallerValidationName(validation));
    const bool mandatory = manifest_->mandatory;
    {
        auto step = forgetDownloaded();
        co_await std::move(step);
    }
    if (!self)
        co_return false;
    setState(mandatory ? UpdateState::mandatory : UpdateState::available);
    co_return false;
}

// ---- the other platform's component installer --------------------------------------

ComponentInstaller::ComponentInstaller(LogSink log, QString apiHost, QObject* parent)
    : QObject(parent), log_(std::move(log)), apiHost_(std::move(apiHost))
{
}
