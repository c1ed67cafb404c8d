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
#include "core/sinks.h"
#include "core/timers.h"
#include "platform/process_runner.h"

#include <QNetworkAccessManager>

#include <functional>
#include <memory>

// "Tarnwick.app": the bundle at the image's root and under the target folder.
inline constexpr char kDmgBundleName[] = "Tarnwick.app";
inline constexpr Millis kDmgHeadersLimit{30'000};
inline constexpr Millis kDmgChunkLimit{60'000};
// tar and copies; /bin/test.
inline constexpr Millis kDmgCopyToolLimit{120'000};
inline constexpr Millis kDmgTestToolLimit{10'000};

// The running system's version as major.minor.patch (os-release's
// VERSION_ID padded), or "" when it cannot be read.
QString currentMacProductVersion();

class MacDmgUpdate : public DmgUpdatePlatform {
public:
    struct Options {
        QString targetDir = QStringLiteral("/opt");
        Millis toolTimeout{30'000};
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
    };

    MacDmgUpdate();
    explicit MacDmgUpdate(Options options);

    QCoro::Task<QString> download(QUrl url, QString fileName, Accept accept = {}, Progress onProgress = {}) override;
    QCoro::Task<std::optional<DmgOutcome>> inspect(QString imagePath, QString expectedVersion) override;
    QCoro::Task<> discard(QString imagePath) override;

    // The folder that holds the installed bundle, and the bundle in it.
    QString targetDir() const;
    QString targetApp() const;

    struct Config;

private:
    std::shared_ptr<const Config> config_;
};

// The app's update platform, logging through `log`.
std::unique_ptr<MacDmgUpdate> createDmgUpdatePlatform(LogSink log);
