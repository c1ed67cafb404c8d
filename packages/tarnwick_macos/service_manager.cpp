#include "tarnwick_macos/service_manager.h"

#include "runtime/socket_probe.h"

#include <QFile>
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
// $5 systemctl, $6 the release public key. The helper is copied into a
// folder only root can reach first and installed from there once its release
// signature verifies against the system's release key, so the file checked
// is the file installed; the check uses only the system's own tools (the
// bundle is not trusted to check itself). The unit may start nothing but the
// installed helper. Copies go to a temporary name beside the target and are
// renamed over it, so a running helper's file is replaced, not rewritten.
const char kHelperBlessScript[] = R"sh(set -u
verify_release() {
  file=$1 id=$2 key=$3 work=$4
  if [ ! -r "$key" ]; then echo "release key $key cannot be read" >&2; return 1; fi
  size=$(wc -c < "$file")
  if [ "$size" -le 16 ] || [ "$(tail -c 8 "$file")" != TWSIG001 ]; then
    echo "$file carries no release signature" >&2; return 1
  fi
  set -- $(tail -c 16 "$file" | head -c 8 | od -An -tu4 --endian=little)
  idlen=$1 siglen=$2
  if [ "$idlen" -lt 1 ] || [ "$idlen" -gt 256 ] || [ "$siglen" -lt 1 ] || [ "$siglen" -gt 1024 ] ||
     [ "$size" -lt $((16 + idlen + siglen)) ]; then
    echo "$file carries a broken release signature" >&2; return 1
  fi
  if [ "$(tail -c $((16 + idlen)) "$file" | head -c "$idlen")" != "$id" ]; then
    echo "$file is not signed as $id" >&2; return 1
  fi
  tail -c $((16 + idlen + siglen)) "$file" | head -c "$siglen" > "$work/signature"
  digest=$(head -c $((size - 16 - idlen - siglen)) "$file" | sha256sum | cut -c1-64)
  printf 'tarnwick-release-v1
%s
TW00000000
%s' "$id" "$digest" > "$work/message"
  if openssl pkey -pubin -in "$key" -noout -text 2>/dev/null | grep -q '^ED25519'; then
    openssl pkeyutl -verify -pubin -inkey "$key" -rawin -in "$work/message" -sigfile "$work/signature" >/dev/null 2>&1
  else
    openssl dgst -sha256 -verify "$key" -signature "$work/signature" "$work/message" >/dev/null 2>&1
  fi || { echo "the release signature of $file does not verify" >&2; return 1; }
}
(
set -e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/helper"
cp "$2" "$work/unit"
verify_release "$work/helper" ru.tarnwick.mac.helper "$6" "$work" || exit 4
if grep -v "^ExecStart=$3 " "$work/unit" | grep -Eq '^[[:space:]]*(Exec|Environment|LD_)'; then
  echo "$2 starts something else than $3" >&2
  exit 4
fi
install -d -m 0755 "$(dirname "$3")" "$(dirname "$4")"
install -m 0755 -o 0 -g 0 "$work/helper" "$3.new"
mv -f "$3.new" "$3"
install -m 0644 -o 0 -g 0 "$work/unit" "$4.new"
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
                           settings_.installedHelper, settings_.installedUnit, settings_.systemctl, settings_.releaseKey}};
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

namespace tarnwick_macos {

bool LinuxServiceManager::socketAnswers(const QString& path)
{
    return socket_probe::unixSocketAnswers(path);
}

}  // namespace tarnwick_macos
