// A subscription blocked with a given kind, reached the way the product
// reaches it: the panel's stub answer to a refresh for the kinds the panel
// names by its "x-sub-state" header, the access check's denial for the two
// trial kinds, which only the backend's verdict names. A refresh the panel
// answers with links lifts the block again.
#pragma once

#include "account_roads.h"
#include "controller_harness.h"

#include "core/subscription.h"
#include "core/subscription_access_api.h"

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

// The panel's "x-sub-state" of a kind it names; nothing for the kinds only the access check names.
inline std::optional<QString> panelSubState(SubscriptionBlockKind kind)
{
    switch (kind) {
    case SubscriptionBlockKind::expired: return QStringLiteral("expired");
    case SubscriptionBlockKind::deviceLimit: return QStringLiteral("device_limit");
    case SubscriptionBlockKind::suspended: return QStringLiteral("suspended");
    case SubscriptionBlockKind::unsupportedClient: return QStringLiteral("unsupported_client");
    case SubscriptionBlockKind::denied: return QStringLiteral("denied");
    case SubscriptionBlockKind::trialEnded:
    case SubscriptionBlockKind::trialDisabled:
    case SubscriptionBlockKind::unknown: break;
    }
    return std::nullopt;
}

// The access check's verdict that denies the account with `kind`.
inline QString accessDenialBody(SubscriptionBlockKind kind)
{
    const QString reason = kind == SubscriptionBlockKind::trialEnded      ? QStringLiteral("trial_ended")
                           : kind == SubscriptionBlockKind::trialDisabled ? QStringLiteral("trial_disabled")
                                                                          : blockKindName(kind);
    return QStringLiteral(R"({"access": "denied", "reason": "%1"})").arg(reason);
}

// Where the access check's verdict comes from and how its call is run to its
// end: by default the scripted backend's answer and the harness's own run; a
// harness over the backend double serves it there and waits on the wire.
struct AccessRoad {
    std::function<void(const QString& verdict)> serve;
    std::function<AccessCheckResult(QCoro::Task<AccessCheckResult>)> finish;
};

// One refresh the panel answers with `answer`, under the session held (which
// takes the panel's URL when it has none); the panel's earlier answer stays
// for the refreshes after it.
inline void refreshAnswering(ControllerHarness& h, std::function<FetchResult(const QUrl&)> answer)
{
    std::function<FetchResult(const QUrl&)> before = h.panel;
    if (h.accountTopic().session().subscriptionUrl) {
        if (!h.heartbeat().subRev)
            h.heartbeat().subRev = 7;
        h.panel = std::move(answer);
        try {
            h.run(h->refreshSubscription());
        } catch (const SubscriptionException&) {
        }
    } else {
        h.subscribeAnswering(std::move(answer));
    }
    h.panel = std::move(before);
}

// The subscription of the session held (one is restored when none is) is
// blocked with `kind`, as the server says it: the panel's stub, or the
// access check's denial taken as a connect takes it.
inline void blockSubscription(ControllerHarness& h, SubscriptionBlockKind kind, const AccessRoad& road = {})
{
    holdSession(h);
    if (const std::optional<QString> state = panelSubState(kind)) {
        const FetchResult stub{QString(), {{QStringLiteral("x-sub-state"), *state}}};
        refreshAnswering(h, [stub](const QUrl&) { return stub; });
    } else {
        const QString path = QStringLiteral("/app/v1/subscription");
        const auto before = h.api.constFind(path) != h.api.constEnd() ? std::optional(h.api.value(path)) : std::nullopt;
        const QString verdict = accessDenialBody(kind);
        if (road.serve)
            road.serve(verdict);
        else
            h.api[path] = [verdict] { return AppControllerPorts::answer(HttpResult{200, verdict, {}}); };
        QCoro::Task<AccessCheckResult> check = h.checkSubscriptionAccess(AccessStage::preconnect);
        const AccessCheckResult result = road.finish ? road.finish(std::move(check)) : h.run(std::move(check));
        if (before)
            h.api[path] = *before;
        else
            h.api.remove(path);
        if (!result.denied)
            throw std::logic_error("the access check answered " + result.wire.toStdString() + ", not a denial");
        h.applyAccessDenied(*result.denied);
    }
    h.drain();
    if (!h.subscription().block() || h.subscription().block()->kind() != kind)
        throw std::logic_error("the server's answer left no block of the kind asked for");
}

// The link a lifting refresh serves unless it is given others.
inline const QString kLiftLink =
    QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A");

// A refresh whose answer has no block: the panel serves `links`. Nothing
// happens while no block is held.
inline void liftSubscriptionBlock(ControllerHarness& h, const QStringList& links = {kLiftLink})
{
    if (!h.subscription().block())
        return;
    const QString body = links.join(QLatin1Char('\n'));
    refreshAnswering(h, [body](const QUrl&) { return FetchResult{body, {}}; });
    h.drain();
    if (h.subscription().block())
        throw std::logic_error("a refresh with links left the block");
}
