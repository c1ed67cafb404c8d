// The update image's platform work: the resumable download into the update
// folder, and the inspection of a downloaded image.
//
// Here an image is a gzip tar of one folder "Tarnwick.app" followed by the
// release-signature trailer (core/release_trailer). Attaching it means
// checking that signature against the release key first, then unpacking
// exactly the verified bytes with tar into a fresh "tarnwick-dmg-" folder in
// the temporary folder, which serves as the mount point; detaching deletes
// that folder. Nothing in an image is unpacked, let alone run, before its
// signature verifies.
#pragma once

#include "core/dmg_update.h"
#include "platform/mac/bundle_swap.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/process_runner.h"

#include <QNetworkAccessManager>

#include <functional>
#include <optional>
#include <memory>

inline constexpr Millis kDmgHeadersLimit{30'000};
inline constexpr Millis kDmgChunkLimit{60'000};
// tar and copies; /bin/test.
inline constexpr Millis kDmgCopyToolLimit{120'000};
inline constexpr Millis kDmgTestToolLimit{10'000};

// Starts a program that outlives this one: a new session, standard streams on
// /dev/null, no other descriptors. Nothing when it started, else why not.
using DetachedStarter = std::function<std::optional<QString>(const QString& program, const QStringList& args)>;
std::optional<QString> startDetachedProgram(const QString& program, const QStringList& args);

// Flushes the standard streams and ends the process with exit code 0.
[[noreturn]] void exitProcessNow();

// The folder of the executable when it holds "bundle-info.json": the bundle
// the program runs from; nothing otherwise.
std::optional<QString> bundleOfExecutable(const QString& executablePath);

// The running system's version as major.minor.patch (os-release's
// VERSION_ID padded), or "" when it cannot be read.
QString currentMacProductVersion();

class MacDmgUpdate : public DmgUpdatePlatform {
public:
    struct Options {
        // The folder that holds the installed bundle and the bundle's name in
        // it; empty: the parent and the name of the build's install folder.
        QString targetDir;
        QString appName;
        // The running executable's resolved path; default /proc/self/exe.
        std::function<QString()> runningExecutable;
        std::shared_ptr<DmgFileOps> fileOps;           // default: the real ones
        DetachedStarter startDetached;                 // default: startDetachedProgram
        std::function<void()> exitProcess;             // default: exitProcessNow
        RelaunchScriptTools relaunchTools = linuxRelaunchTools();
        LogSink log;
        // One new client per download try; the default is the backend client
        // (no system proxy, the app's TLS roots).
        std::function<QNetworkAccessManager*()> httpClientFactory;
        std::function<QString()> productVersion = currentMacProductVersion;
        // The wait between download tries; default a timer wait on `timers`.
        std::function<QCoro::Task<>(Millis)> delay;
        qint64 pid = 0;   // 0: the current process
        // The PEM public key update images must be signed with; default the build's.
        QString releaseKeyPath;
        std::shared_ptr<ProcessRunner> runner;   // default: the app's runner
        TimerFactory timers = defaultTimerFactory();
        // Whether a redirect from one host to another stays on the backend;
        // default the app's backend endpoints.
        std::function<bool(const QString&, const QString&)> sameBackend;
        QString updateDir;    // empty: AppPaths::updateDir()
        QString tempRoot;     // empty: the system's temporary folder
        // With no announced length, a body past this size ends the try.
        qint64 maxDownloadBytes = 536'870'912;
        // The privileged route, taken when the install folder is not the
        // user's to write: pkexec (looked up on PATH) runs the package's
        // root-owned installer; empty: the build's installer in the helper's
        // folder. A dismissed prompt makes the swap answer `noWriteAccess`.
        QString pkexec = QStringLiteral("pkexec");
        QString privilegedInstaller;
        // The manual route's page: the build's download page when empty.
        QString downloadPage;
    };

    MacDmgUpdate();
    explicit MacDmgUpdate(Options options);

    QCoro::Task<QString> download(QUrl url, QString fileName, Accept accept = {}, Progress onProgress = {}) override;
    QCoro::Task<std::optional<DmgOutcome>> inspect(QString imagePath, QString expectedVersion) override;
    QCoro::Task<> discard(QString imagePath) override;
    QCoro::Task<std::optional<DmgOutcome>> installRoute() override;
    QCoro::Task<DmgStage> stage(QString imagePath, QString version) override;
    QCoro::Task<std::optional<DmgOutcome>> swap(DmgStage stage, QString runningVersion) override;
    QCoro::Task<bool> scheduleRelaunch(QString imagePath, QString runningVersion, std::optional<QString> mountPoint,
                                       QString newVersion) override;
    // The manual route here is the download page (the image is a signed
    // archive no desktop opens): a new package replaces the program.
    QCoro::Task<bool> openForManualInstall(QString imagePath) override;
    void exitProcess() override;
    QCoro::Task<> cleanupLeftovers() override;

    struct Config;

private:
    std::shared_ptr<const Config> config_;
};

// The app's update platform, logging through `log`.
std::unique_ptr<MacDmgUpdate> createDmgUpdatePlatform(LogSink log);
