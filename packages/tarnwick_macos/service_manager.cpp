#include "tarnwick_macos/service_manager.h"

#include <QTimer>

namespace tarnwick_macos {

namespace {

// pkexec's own statuses: the prompt was dismissed, or authorization was
// refused or could not be obtained.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;
// The script never ends with pkexec's statuses: a tool it cannot find (the
// shell's 127) must not read as a refused authorization.
constexpr int kScriptToolFailure = 125;

constexpr int kStatusNotFound = 3;

}  // namespace

// $1 bundle helper, $2 bundle unit, $3 installed helper, $4 installed unit,
// $5 systemctl. Copies go to a temporary name beside the target and are
// renamed over it, so a running helper's file is replaced, not rewritten.
const char kHelperBlessScript[] = R"sh(set -u
(
set -e
install -d -m 0755 "$(dirname "$3")" "$(dirname "$4")"
install -m 0755 -o 0 -g 0 "$1" "$3.new"
mv -f "$3.new" "$3"
install -m 0644 -o 0 -g 0 "$2" "$4.new"
mv -f "$4.new" "$4"
"$5" daemon-reload
"$5" enable "$(basename "$4")"
"$5" restart "$(basename "$4")"
)
status=$?
case $status in 126|127) exit 125 ;; esac
exit $status
)sh";

HelperBlessSettings HelperBlessSettings::fromBundle(const QString& bundleFolder)
{
    HelperBlessSettings settings;
    settings.bundleHelper = bundleFolder + QStringLiteral("/TarnwickHelper");
    settings.bundleUnit = bundleFolder + QStringLiteral("/tarnwick-helper.service");
    return settings;
}

LinuxServiceManager::LinuxServiceManager(HelperBlessSettings settings, ProcessLauncher launch)
    : settings_(std::move(settings)), launch_(std::move(launch))
{
}

QVersionNumber LinuxServiceManager::systemVersion() const
{
    // No app-service registration here: the system counts as older than
    // the first version that has it.
    return QVersionNumber(12, 0, 0);
}

int LinuxServiceManager::appServiceStatus()
{
    return kStatusNotFound;
}

std::optional<ServiceError> LinuxServiceManager::registerAppService()
{
    return ServiceError{kStatusNotFound, QStringLiteral("app-service registration is not available")};
}

void LinuxServiceManager::unregisterAppService(std::function<void(std::optional<ServiceError>)> done)
{
    QTimer::singleShot(0, [done = std::move(done)] {
        done(ServiceError{kStatusNotFound, QStringLiteral("app-service registration is not available")});
    });
}

int LinuxServiceManager::legacyStatus(const QString&)
{
    return 1;
}

void LinuxServiceManager::openLoginItems() {}

ProcessRequest LinuxServiceManager::blessRequest() const
{
    return ProcessRequest{settings_.pkexec,
                          {settings_.shell, QStringLiteral("-c"), QString::fromLatin1(kHelperBlessScript),
                           QStringLiteral("tarnwick-helper-install"), settings_.bundleHelper, settings_.bundleUnit,
                           settings_.installedHelper, settings_.installedUnit, settings_.systemctl}};
}

BlessOutcome LinuxServiceManager::blessOutcome(const ProcessResult& result)
{
    BlessOutcome outcome;
    if (!result.started) {
        outcome.authorizationStatus = kPkexecRefused;   // no way to ask for authorization
        return outcome;
    }
    if (result.exitStatus == kPkexecDismissed || result.exitStatus == kPkexecRefused) {
        outcome.authorizationStatus = result.exitStatus;
        return outcome;
    }
    outcome.blessed = result.exitStatus == 0;
    if (!outcome.blessed)
        outcome.error = ServiceError{result.exitStatus, result.lastErrorLine()};
    return outcome;
}

void LinuxServiceManager::bless(std::function<void(BlessOutcome)> done)
{
    launch_(blessRequest(), [done = std::move(done)](ProcessResult result) { done(blessOutcome(result)); });
}

}  // namespace tarnwick_macos
