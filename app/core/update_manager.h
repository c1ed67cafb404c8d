// The one object that knows whether a newer release of the client exists and
// how far its installation has come. It asks the manifest endpoint (or the
// signed release channel, once that carries release roots) for the current
// release, decides whether it is newer, trustworthy and installable, keeps
// what the screens show, downloads and verifies the disk image and puts it
// in place of the running application.
//
// A change notifier: every change of state and most field changes emit
// changed(); the update dialog, the settings tab and the shell read the
// fields directly. Failures never reach the callers of check, download or
// restoreDownloaded: they read lastError and its companions.
#pragma once

#include "core/dmg_update.h"
#include "core/release_verifier.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/trial_records.h"
#include "core/update_notice.h"
#include "core/update_state.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class SignedUpdateChannel;
class TrialApiClient;

// In this order.
enum class UpdateState { idle, checking, available, mandatory, downloading, verifying, readyToInstall, failed };
QString updateStateName(UpdateState state);
// A release is on offer: available or mandatory.
bool offersRelease(UpdateState state);

// In this order.
enum class RepairPrepareOutcome { ready, busy, noRelease, channelBehind, rejected, checkFailed };
QString repairPrepareOutcomeName(RepairPrepareOutcome outcome);

enum class UpdateReportKind { downloadFail, installed };

struct UpdateReport {
    UpdateReportKind kind = UpdateReportKind::downloadFail;
    QString detail;
    bool clearNotice = false;   // the release was rejected: the stored notice goes too

    bool operator==(const UpdateReport&) const = default;
};

// A download whose bytes are not the ones the release names.
class UpdateVerificationException : public std::runtime_error {
public:
    explicit UpdateVerificationException(const QString& message);
};

// Checks a download against the SHA-256 the release names.
class Updater {
public:
    // Throws UpdateVerificationException "sha256 mismatch: expected <e>, got <a>".
    void verifyDownload(const QByteArray& bytes, const QString& expectedSha256) const;
};

// The start-up gate's test of a ready image against the signed release, the
// first failing test deciding. The image form tested last is this platform's
// (the release-signature trailer).
SignedInstallerValidation validateSignedInstallerForStartup(const QByteArray& bytes, const DownloadedUpdate& record,
                                                            const ReleaseDoc& doc);
QString signedInstallerValidationName(SignedInstallerValidation validation);

// MB of free space an image of that size needs: four times its size in MiB
// (rounded up), at least 64; 64 when the size is unknown.
qint64 updateSpaceNeedMb(std::optional<qint64> imageBytes);

class UpdateManager : public QObject {
    Q_OBJECT

public:
    using ReportSink = std::function<void(const UpdateReport&)>;
    using Hook = std::function<QCoro::Task<>()>;
    using RecordRead = std::function<QCoro::Task<std::optional<DownloadedUpdate>>()>;
    using RecordWrite = std::function<QCoro::Task<bool>(std::optional<DownloadedUpdate>)>;
    using FreeSpaceProbe = std::function<QCoro::Task<std::optional<qint64>>()>;
    // All bytes of the downloaded image, or nothing when it does not exist;
    // read errors are thrown (the program hands in UpdateRunner's).
    using InstallerRead = std::function<std::optional<QByteArray>(const QString& path)>;

    // `signedChannel` may be null while the build carries no release roots.
    UpdateManager(std::shared_ptr<TrialApiClient> api, Hook beforeExit, Hook beforeInstall,
                  std::function<bool()> serverClockObserved, std::shared_ptr<DmgUpdatePlatform> platform,
                  LogSink log, std::function<QDateTime()> serverNow, ReportSink report, InstallerRead readInstaller,
                  std::shared_ptr<SignedUpdateChannel> signedChannel, TimerFactory timers = defaultTimerFactory(),
                  QObject* parent = nullptr);
    ~UpdateManager() override;

    // --- What the screens read ---
    UpdateState state() const { return state_; }
    UpdateCheckOutcome lastCheckOutcome() const { return lastCheckOutcome_; }
    const std::optional<UpdateManifest>& manifest() const { return manifest_; }
    const std::optional<SemVer>& targetVersion() const { return targetVersion_; }
    const std::optional<ReleaseDoc>& releaseDoc() const { return releaseDoc_; }
    const std::optional<DownloadedUpdate>& downloaded() const { return downloaded_; }
    const std::optional<QString>& imagePath() const { return imagePath_; }
    std::optional<double> progress() const { return progress_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    const std::optional<QString>& lastErrorCause() const { return lastErrorCause_; }
    bool networkFailure() const { return networkFailure_; }
    std::optional<qint64> diskShortfallMb() const { return diskShortfallMb_; }
    std::optional<DmgOutcome> rejectedOutcome() const { return rejectedOutcome_; }
    std::optional<DmgOutcome> manualRoute() const { return manualRoute_; }
    bool silentAutoInstall() const { return silentAutoInstall_; }
    bool repairMode() const { return repairMode_; }
    bool installing() const { return installing_; }
    // The version the last check was offered again after its image was
    // rejected in this run: the server still offers it, it is not installed.
    const std::optional<QString>& refusedAgain() const { return refusedAgain_; }
    const QString& currentVersion() const { return currentVersion_; }
    bool signingProvisioned() const { return signingProvisioned_; }

    // --- Operations ---
    QCoro::Task<> check();
    // Run once at start-up, before the first check.
    QCoro::Task<> restoreDownloaded();
    QCoro::Task<RepairPrepareOutcome> prepareRepair();
    QCoro::Task<> download();
    // Ends the process on success. An unexpected platform error passes on.
    QCoro::Task<> install();
    QCoro::Task<> downloadAndInstall();
    // Whether the ready image is exactly the signed release's payload; a
    // rejected image is forgotten and the release offered again.
    QCoro::Task<bool> validateReadySignedInstallerForStartup();

    void armSilentAutoInstall(const QString& reason);
    void disarmSilentAutoInstall();

    // Listeners run in the order added; the id removes one.
    int addListener(std::function<void()> listener);
    void removeListener(int id);

    // --- Replaceable parts ---
    // The program sets the record, free-space and folder parts to the
    // system's (platform/update_state_io, update_runner_io, AppPaths); unset,
    // nothing is kept and no free space is known.
    RecordRead readRecord;
    RecordWrite writeRecord;
    FreeSpaceProbe freeSpaceMb;
    Updater updater;
    // Whether two host names are the same backend; moves a backend address
    // onto the active backend host.
    std::function<bool(const QString&, const QString&)> sameBackend;
    std::function<QString(const QString&)> rewriteUrl;
    // Where downloaded images live; a kept record naming any other place is
    // never adopted, and its file never touched.
    QString updateDir;

signals:
    void changed();

private:
    static constexpr Millis kBeforeExitLimit{5'000};
    void notifyListeners();
    void setState(UpdateState state);
    void report(UpdateReport report);
    QCoro::Task<> forgetDownloaded(std::optional<QString> path = std::nullopt);
    QCoro::Task<> clearRecord();
    QCoro::Task<> discardDiskImage(QString path);
    QCoro::Task<> rememberDownloaded(DownloadedUpdate record);
    QCoro::Task<std::optional<DmgOutcome>> diskImageRoute();
    static UpdateManifest manifestOf(const DownloadedUpdate& record);
    static QString releaseKey(const UpdateManifest& release);
    bool isTrustedDownloadUrl(const QString& url) const;
    bool refuseDiskImageRecord(const UpdateManifest& release);
    QCoro::Task<std::optional<UpdateManifest>> fetchRelease();
    QCoro::Task<std::optional<UpdateManifest>> checkSigned();
    QCoro::Task<> settleAfterCheck();
    QString apiBase() const;
    QString apiHost() const;

    QCoro::Task<std::optional<qint64>> probeFreeSpace();
    QCoro::Task<> downloadDiskImage(std::optional<qint64> free);
    QCoro::Task<> rejectRelease(DmgOutcome outcome, QString path);
    void failNoDiskSpace(qint64 free, qint64 need);
    QCoro::Task<> installDiskImage(QString path);
    QCoro::Task<> runBeforeInstall();
    QCoro::Task<> runBeforeExit();
    void onProgress(qint64 received, std::optional<qint64> total);
    void log(const QString& line) const;

    std::shared_ptr<TrialApiClient> api_;
    Hook beforeExit_;
    Hook beforeInstall_;
    std::function<bool()> serverClockObserved_;
    std::shared_ptr<DmgUpdatePlatform> platform_;
    LogSink log_;
    std::function<QDateTime()> serverNow_;
    ReportSink report_;
    InstallerRead readInstaller_;
    std::shared_ptr<SignedUpdateChannel> signedChannel_;
    TimerFactory timers_;

    UpdateState state_ = UpdateState::idle;
    UpdateCheckOutcome lastCheckOutcome_ = UpdateCheckOutcome::noManifest;
    std::optional<UpdateManifest> manifest_;
    std::optional<SemVer> targetVersion_;
    std::optional<ReleaseDoc> releaseDoc_;
    std::optional<DownloadedUpdate> downloaded_;
    std::optional<QString> imagePath_;
    std::optional<qint64> imageSize_;
    std::optional<double> progress_;
    double notifiedProgress_ = 0.0;
    std::optional<QString> lastError_;
    std::optional<QString> lastErrorCause_;
    int checkFailures_ = 0;
    bool networkFailure_ = false;
    std::optional<qint64> diskShortfallMb_;
    std::optional<DmgOutcome> rejectedOutcome_;
    std::optional<DmgOutcome> manualRoute_;
    bool silentAutoInstall_ = false;
    bool repairMode_ = false;
    bool installing_ = false;
    QSet<QString> rejectedReleases_;
    QSet<QString> loggedRejections_;
    std::optional<QString> refusedAgain_;
    QString currentVersion_;
    // This build carries no release roots, so the signed channel never
    // replaces the manifest endpoint; the signed path stays written for the
    // build that embeds them.
    const bool signingProvisioned_ = false;

    QHash<int, QMetaObject::Connection> listeners_;
    int lastListenerId_ = 0;
};

// The installer of the other platform's components: it has no work here and
// never changes, but screens may listen to it like to any notifier.
class ComponentInstaller : public QObject {
    Q_OBJECT

public:
    ComponentInstaller(LogSink log, QString apiHost, QObject* parent = nullptr);

signals:
    void changed();

private:
    LogSink log_;
    QString apiHost_;
};
