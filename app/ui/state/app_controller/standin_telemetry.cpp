#include "ui/state/app_controller/standin_telemetry.h"

inline namespace telemetry_standin {

namespace {

const char* const kTypeNames[] = {
    "appStart", "appStop", "appUpdateInstalled", "connectAttempt", "connectSuccess", "connectFail", "disconnect",
    "coreCrash", "coreStartFail", "driverInstallFailed", "subFetchFail", "subEmpty", "trialRequestFail", "authFail",
    "invalidToken", "updateCheckFail", "updateDownloadFail", "killSwitchTriggered", "uncaughtException", "appLog",
    "envSnapshot", "browserExt", "tgProxy", "tgProxyAdd", "subNotice", "broadcastNotice", "chatAction", "bypassState",
    "connectVerified", "nodeProbeFail", "probeUnavailable", "allNodesFailed", "reconnectLoop", "selfHeal",
    "unsupportedTransport", "updatePromptShown", "updatePromptLater", "updatePromptAccepted", "subStateMismatch",
    "uiScreen", "uiClick", "payStep", "payFail", "payResult", "endpointSwitch", "endpointBack", "uninstallStarted",
    "uninstallOfferShown", "uninstallOfferSkipped", "uninstallOfferTaken", "uninstallOfferDeclined",
    "uninstallCompleted",
};

}  // namespace

QString telemetryLevelWire(TelemetryLevel level)
{
    switch (level) {
    case TelemetryLevel::info:
        return QStringLiteral("info");
    case TelemetryLevel::warning:
        return QStringLiteral("warning");
    case TelemetryLevel::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

QString telemetryTypeWire(TelemetryEventType type)
{
    const QString name = QString::fromLatin1(kTypeNames[static_cast<int>(type)]);
    QString wire;
    for (const QChar c : name) {
        if (c.isUpper()) {
            wire += QLatin1Char('_');
            wire += c.toLower();
        } else {
            wire += c;
        }
    }
    return wire;
}

TelemetryQueue::TelemetryQueue(TelemetrySender send, std::function<void()> cancelTransport)
    : send_(std::move(send)), cancelTransport_(std::move(cancelTransport))
{
}

void TelemetryQueue::add(const TelemetryEvent& event)
{
    if (!enabled_ || closed_)
        return;
    if (event.type == TelemetryEventType::appLog && !debugLog_)
        return;
    events_.append(event);
}

QCoro::Task<> TelemetryQueue::shutdown()
{
    closed_ = true;
    co_return;
}

}  // namespace telemetry_standin
