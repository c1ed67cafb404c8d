// The connection side as the screens and the rest of the client call it:
// the press, connect and disconnect hand over to the connection session, and
// the reads the home screen shows come from it and from the machine.
#include "ui/state/account_info.h"
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/strings.h"

#include "core/core_failure.h"
#include "platform/core_location.h"

#include <utility>

inline namespace app_controller_connection_facade {

QString failureTextKey(CoreFailureKind kind)
{
    switch (kind) {
    case CoreFailureKind::notElevated:
        return QStringLiteral("error_not_elevated");
    case CoreFailureKind::coreMissing:
        return QStringLiteral("error_core_missing");
    case CoreFailureKind::driverUnsupported:
        return QStringLiteral("error_driver_missing");
    case CoreFailureKind::adapterBusy:
        return QStringLiteral("error_adapter_busy");
    case CoreFailureKind::adapterStateLost:
        return QStringLiteral("error_adapter_state_lost");
    case CoreFailureKind::settingsUnreadable:
        return QStringLiteral("error_settings_unreadable");
    case CoreFailureKind::adapterNotReady:
        return QStringLiteral("error_adapter_not_ready");
    case CoreFailureKind::wfpUnavailable:
        return QStringLiteral("error_wfp_unavailable");
    case CoreFailureKind::dialBindRejected:
        return QStringLiteral("error_net_filter");
    case CoreFailureKind::portBusy:
        return QStringLiteral("error_port_busy");
    case CoreFailureKind::configRejected:
        return QStringLiteral("error_config_rejected");
    case CoreFailureKind::serverUnreachable:
        return QStringLiteral("error_server_unreachable");
    case CoreFailureKind::noProfiles:
        return QStringLiteral("error_no_servers");
    case CoreFailureKind::foreignVpn:
        return QStringLiteral("error_mac_foreign_vpn_unnamed");
    case CoreFailureKind::appNotInApplications:
        return QStringLiteral("error_mac_not_in_applications");
    case CoreFailureKind::helperUnresponsive:
        return QStringLiteral("error_mac_helper_busy");
    case CoreFailureKind::timeout:
        return QStringLiteral("error_connect_slow");
    case CoreFailureKind::crashed:
        return QStringLiteral("error_connect_dropped");
    case CoreFailureKind::unknown:
        break;
    }
    return QStringLiteral("error_connect_generic");
}

}  // namespace app_controller_connection_facade

QCoro::Task<> ConnectionFacade::toggleConnection()
{
    return self().session_->toggleConnection();
}

QCoro::Task<> AppController::connect(QString source)
{
    return session_->connect(std::move(source));
}

QCoro::Task<> AppController::disconnect()
{
    return session_->disconnect();
}

QCoro::Task<> ConnectionFacade::reconnectToApplyRules()
{
    return self().splitTunnelTopic_->reconnectToApplyRules();
}

QCoro::Task<> ConnectionFacade::connectViaAutoLocation()
{
    AppController& controller = self();
    controller.noteUiClick(QStringLiteral("location_via_auto"), QStringLiteral("home"));
    QPointer<AppController> guard(&controller);
    co_await controller.selectServerLocation(std::nullopt, QStringLiteral("error"));
    if (!guard)
        co_return;
    co_await controller.connect(QStringLiteral("manual"));
}

VpnConnectionState ConnectionFacade::connectionState() const
{
    return self().machine_->state();
}

QMetaObject::Connection ConnectionFacade::connectConnectionStateChanged(const QObject* context,
                                                                        std::function<void()> slot)
{
    return QObject::connect(self().machine_.get().get(), &ConnectionStateMachine::stateChanges, context,
                            [slot = std::move(slot)](VpnConnectionState) { slot(); });
}

std::optional<QString> ConnectionFacade::lastError() const
{
    return self().machine_->lastError();
}

bool ConnectionFacade::hasSession() const
{
    return self().clientToken().has_value();
}

bool ConnectionFacade::connectNeedsSignIn() const
{
    return self().signedOutBarrier() && !hasSession();
}

ConnectPhase ConnectionFacade::connectPhase() const
{
    return self().session_->connectPhase();
}

bool ConnectionFacade::firstConnectDone() const
{
    return self().session_->firstConnectDone();
}

QMetaObject::Connection ConnectionFacade::connectLastFailureKindChanged(const QObject* context,
                                                                        std::function<void()> slot)
{
    return QObject::connect(self().session_.get(), &ConnectionSession::lastFailureKindChanged, context,
                            [slot = std::move(slot)](const std::optional<CoreFailureKind>&) { slot(); });
}

const std::optional<CoreFailureKind>& ConnectionFacade::lastFailureKind() const
{
    return self().session_->lastFailureKind();
}

int ConnectionFacade::adapterNotReadyStreak() const
{
    return self().session_->adapterNotReadyStreak();
}

bool ConnectionFacade::firstConnectInProgress() const
{
    return self().session_->firstConnectInProgress();
}

const std::optional<QDateTime>& ConnectionFacade::connectedAt() const
{
    return self().session_->connectedAt();
}

QString ConnectionFacade::profileKey(const VlessLink& link)
{
    return link.nodeKey();
}

QString ConnectionFacade::connectFailureText() const
{
    const AppController& controller = self();
    const Strings texts = controller.strings();
    if (const std::optional<QString>& key = controller.session_->attempt().errorKey)
        return texts.get(*key);
    const std::optional<AccountInfo>& account = controller.account();
    if (account && (account->status == AccountStatus::expired || account->status == AccountStatus::disabled))
        return texts.get(QStringLiteral("error_sub_expired"));
    const CoreFailureKind kind = controller.session_->lastFailureKind().value_or(
        classifyCoreFailure(controller.machine_->lastError().value_or(QString())));
    if (kind == CoreFailureKind::foreignVpn) {
        if (const std::optional<QString> name = controller.coreProcess_->foreignVpnName())
            return texts.fill(QStringLiteral("error_mac_foreign_vpn"), QStringLiteral("name"), *name);
        return texts.get(QStringLiteral("error_mac_foreign_vpn_unnamed"));
    }
    if (kind == CoreFailureKind::adapterNotReady && controller.session_->adapterNotReadyStreak() >= 5)
        return texts.get(QStringLiteral("error_adapter_not_ready_hard"));
    // The core is installed with the package or put in place by hand, never by
    // the app: the text names the file that is missing.
    if (kind == CoreFailureKind::coreMissing)
        return texts.fill(QStringLiteral("error_core_not_installed"), QStringLiteral("path"), expectedCorePath());
    // The helper runs but will not serve this user: no reinstall helps, an administrator does.
    if (kind == CoreFailureKind::driverUnsupported &&
        controller.machine_->lastError().value_or(QString()).contains(QLatin1String("denied: not_authorized")))
        return texts.get(QStringLiteral("error_helper_not_authorized"));
    return texts.get(failureTextKey(kind));
}

QString ConnectionFacade::accessDeniedActionKey() const
{
    const ConnectionSession& session = *self().session_;
    if (session.blockIs(SubscriptionBlockKind::trialEnded) || session.blockIs(SubscriptionBlockKind::trialDisabled))
        return QStringLiteral("choose_plan");
    return QStringLiteral("plan_block_support");
}

bool ConnectionFacade::adapterNotReadyNoticeVisible() const
{
    const AppController& controller = self();
    const AttemptState& attempt = controller.session_->attempt();
    return controller.machine_->state() == VpnConnectionState::connecting && attempt.attemptAdapterDeaths >= 2 &&
           !attempt.adapterUpAfterNotReady;
}

void ConnectionFacade::openAccessDeniedAction()
{
    AppController& controller = self();
    if (controller.session_->blockIs(SubscriptionBlockKind::trialEnded) ||
        controller.session_->blockIs(SubscriptionBlockKind::trialDisabled))
        controller.requestCheckoutSheet();
    else
        controller.requestSupportTab();
}
