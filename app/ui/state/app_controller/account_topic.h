// The account side: the device id every account request names the computer
// by, and install attribution with the purchase funnel. The topic owns this
// state alone; what it needs of the rest of the controller comes through the
// Host handed in at construction.
#pragma once

#include "core/attribution.h"
#include "core/http_result.h"
#include "ui/state/app_controller/account_session_state.h"
#include "ui/state/app_controller/account_telemetry_state.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AttributionOutbox;
class MacDeviceIdProvider;
class SecureStorage;
struct AppControllerPorts;

// The rest of the controller as the account topic sees it.
struct AccountHost {
    // The app log.
    std::function<void(const QString&)> log;
    // The one secure store and the provider that computes the device id.
    std::function<std::shared_ptr<SecureStorage>()> storage;
    std::function<std::shared_ptr<MacDeviceIdProvider>()> deviceIdProvider;
    std::function<AttributionOutbox&()> attribution;
    // The device id became known: the telemetry context names it.
    std::function<void()> refreshTelemetryContext;
    // The X-Tw-OS value ("14.5" or "14.5 arm64"); empty when unknown.
    std::function<QString()> osHeader;
    // The session of this moment.
    std::function<SessionOperationContext()> session;
};

class AccountTopic : public QObject {
    Q_OBJECT
public:
    using Host = AccountHost;

    // `ports` is the controller's own set and outlives the topic.
    AccountTopic(Host host, const AppControllerPorts& ports, QObject* parent = nullptr);
    ~AccountTopic() override;

    // ---- the device id ----
    // Known once loaded; it then stays for the run.
    const std::optional<QString>& deviceId() const { return device_.deviceId; }
    // The id of this run came from the storage cache, and how long its load took.
    bool deviceIdFromCache() const { return device_.deviceIdFromCache; }
    std::optional<qint64> deviceIdMs() const { return device_.deviceIdMs; }
    // The id, loading it at most once at a time; nothing when the load failed.
    QCoro::Task<std::optional<QString>> ensureDeviceId();
    // Asks the provider itself (after a failed load), so that its error reaches the caller.
    QCoro::Task<QString> deviceIdFromProvider();
    // The device profile headers, "X-Tw-App" and "x-hwid" once the device id is known.
    HttpHeaders apiDeviceHeaders() const;

    // ---- attribution and the purchase funnel ----
    void startAttribution();
    // Binds the install to the session's token (deferred until attribution started).
    void bindAttribution();
    void noteFunnel(AttributionFunnelKind kind, const std::optional<QString>& campaignId = std::nullopt);
    QCoro::Task<> primePayInstallId();
    const std::optional<QString>& payInstallId() const { return attributionRun_.payInstallId; }
    // The app facts every attribution event carries, fresh for each event.
    AttributionFirstOpenContext attributionContext() const;

private:
    QCoro::Task<std::optional<QString>> loadDeviceId();

    QString osHeaderArch() const;
    QCoro::Task<> logAttributionIdentity();
    QCoro::Task<> stageFirstOpen();
    QCoro::Task<> flushFirstOpen();
    QCoro::Task<> awaitAttributionStart();
    QCoro::Task<> bindAttributionFor(QString token, int epoch);
    QCoro::Task<> recordFunnel(AttributionFunnelKind kind, std::optional<QString> campaignId);
    bool sessionIs(int epoch, const QString& token) const;

    void log(const QString& text) const { host_.log(text); }
    void startDetachedTask(QCoro::Task<> task, const QString& what);

    Host host_;
    const AppControllerPorts& ports_;
    AccountDeviceState device_;
    AccountAttributionState attributionRun_;
};
