// Puts the privileged helper under the system's service manager and tells
// how far that has come. Three mechanisms: a package's unit ("pkg", which
// the program never touches), the app-service registration
// ("smappservice", on systems from 13.0.0 on) and the blessing
// ("smjobbless", before that). Every answer is computed at the moment of the
// call from the file system and the service manager; nothing is kept. A
// unit in place whose helper does not answer on its socket reads
// "notRunning": installed, not running.
#pragma once

#include "tarnwick_macos/plugin_environment.h"
#include "tarnwick_macos/service_manager.h"

#include <QVariantMap>

#include <map>
#include <memory>

namespace tarnwick_macos {

struct HelperInstallerSettings {
    // The unit a distribution package places; present, the program leaves
    // everything to it.
    QString packageUnit = QStringLiteral("/usr/lib/systemd/system/ru.tarnwick.mac.daemon.service");
    // The unit the blessing installs; its existence is the status before 13.
    QString legacyUnit = QStringLiteral("/etc/systemd/system/ru.tarnwick.mac.helper.service");
    // The helper's socket: with a unit in place, the helper runs only when
    // it answers there.
    QString socket = QStringLiteral("/var/run/ru.tarnwick.mac.helper.sock");
};

class HelperInstaller : public std::enable_shared_from_this<HelperInstaller> {
public:
    using Reply = std::function<void(QVariantMap)>;

    HelperInstaller(std::shared_ptr<ServiceManagerPort> port, HelperInstallerSettings settings, DelayFunction delay,
                    NativeLog log);

    // {"mechanism", "status"}.
    QVariantMap status();
    // Unregisters and registers again (or blesses again); "reinstalled" true.
    void reinstall(Reply done);
    // "helperInstall".
    void install(Reply done);
    // "helperOpenSettings": the Login Items page from 13 on.
    void openSettings();
    // With the package's unit present, drops an app-service registration
    // that an earlier install left, so that only the package's helper runs.
    void retireAppServiceAfterPkg();

private:
    // Registers the app-service daemon: {"ok", "status"} (+ "error", "detail").
    QVariantMap registerService();
    // The package's unit is there but the helper does not answer.
    QVariantMap pkgNotRunning();
    // Blesses the helper into place: {"ok", "status"} (+ "error", "detail").
    void blessLegacy(Reply done);
    bool packagePresent() const;
    // "enabled" when the helper answers on its socket, else "notRunning".
    QString runningWord() const;
    bool hasAppService() const;
    QVariantMap blessReply(const BlessOutcome& outcome) const;
    void after(std::chrono::milliseconds delay, std::function<void()> work);

    std::shared_ptr<ServiceManagerPort> port_;
    HelperInstallerSettings settings_;
    DelayFunction delay_;
    NativeLog log_;
    std::map<quint64, std::unique_ptr<PendingDelay>> pending_;
    quint64 nextPending_ = 0;
};

}  // namespace tarnwick_macos
