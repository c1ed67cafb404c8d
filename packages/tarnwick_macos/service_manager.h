// What the helper installer asks of the system's service manager: the system
// version that decides between app-service registration and blessing, the
// app-service daemon's status with its register and unregister operations,
// the status of a legacy job, the Login Items page, and the blessing itself.
//
// This platform has no app-service registration: its port reports a system
// older than the first one that has it, so only the package unit and the
// blessing apply here. The blessing runs a fixed script as root through
// pkexec that installs the bundle's helper (once its release signature
// verifies) and unit and starts the unit.
#pragma once

#include "tarnwick/build_settings.h"
#include "tarnwick_macos/process_run.h"

#include <QString>
#include <QVersionNumber>

#include <functional>
#include <optional>

namespace tarnwick_macos {

// An error the service manager reported: its code and its description.
struct ServiceError {
    qint64 code = 0;
    QString description;
};

struct BlessOutcome {
    // Non-zero: the authorization failed (dismissed, refused, unavailable)
    // and nothing was attempted.
    int authorizationStatus = 0;
    bool blessed = false;
    std::optional<ServiceError> error;
};

class ServiceManagerPort {
public:
    virtual ~ServiceManagerPort() = default;

    virtual QVersionNumber systemVersion() const = 0;
    // The status number of the app-service daemon (0 not registered,
    // 1 enabled, 2 requires approval, 3 not found, anything else unknown).
    virtual int appServiceStatus() = 0;
    virtual std::optional<ServiceError> registerAppService() = 0;
    // Reports on the main thread, later.
    virtual void unregisterAppService(std::function<void(std::optional<ServiceError>)> done) = 0;
    // The status number of the job described by the file at `path`.
    virtual int legacyStatus(const QString& path) = 0;
    virtual void openLoginItems() = 0;
    // Asks for authorization and installs the helper; reports on the main thread.
    virtual void bless(std::function<void(BlessOutcome)> done) = 0;
    // Whether a helper listens on the socket at `path` now: an installed
    // unit alone does not say that it runs.
    virtual bool socketAnswers(const QString& path) = 0;
};

// Where the blessing takes the helper from and puts it, and the tools it runs.
struct HelperBlessSettings {
    QString pkexec = QStringLiteral("pkexec");
    QString shell = QStringLiteral("/bin/sh");
    QString systemctl = QStringLiteral("systemctl");
    QString bundleHelper;   // the bundle's TarnwickHelper
    QString bundleUnit;     // the bundle's tarnwick-helper.service
    QString installedHelper = QString::fromUtf8(build_settings::kHelperInstallDir) + QStringLiteral("/ru.tarnwick.mac.helper");
    QString installedUnit = QStringLiteral("/etc/systemd/system/ru.tarnwick.mac.helper.service");
    // The helper is installed only when its release signature verifies with this key.
    QString releaseKey = QString::fromUtf8(build_settings::kReleaseKeyPath);

    // The helper and its unit beside the running program.
    static HelperBlessSettings fromBundle(const QString& bundleFolder);
};

// The root script of the blessing. Every path and tool comes in as a
// positional argument and is never part of the script text.
extern const char kHelperBlessScript[];

class LinuxServiceManager final : public ServiceManagerPort {
public:
    explicit LinuxServiceManager(HelperBlessSettings settings, ProcessLauncher launch = childProcessLauncher());

    QVersionNumber systemVersion() const override;
    int appServiceStatus() override;
    std::optional<ServiceError> registerAppService() override;
    void unregisterAppService(std::function<void(std::optional<ServiceError>)> done) override;
    int legacyStatus(const QString& path) override;
    void openLoginItems() override;
    void bless(std::function<void(BlessOutcome)> done) override;
    bool socketAnswers(const QString& path) override;

private:
    // The pkexec command line of the blessing.
    ProcessRequest blessRequest() const;
    // The outcome of a finished pkexec run.
    static BlessOutcome blessOutcome(const ProcessResult& result);
    HelperBlessSettings settings_;
    ProcessLauncher launch_;
};

}  // namespace tarnwick_macos
