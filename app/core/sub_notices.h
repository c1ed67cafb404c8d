// Service notices: the server's word that the subscription or trial is about
// to end or has ended. They travel in the heartbeat answer's "notices" list
// beside the broadcasts and are told apart by their kind.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

enum class ServiceNoticeKind { subscriptionExpiring, subscriptionEnded };

// "subscription_expiring", "subscription_ended".
QString wire(ServiceNoticeKind kind);

struct ServiceNotice {
    QString id;   // trimmed, non-empty
    ServiceNoticeKind kind = ServiceNoticeKind::subscriptionExpiring;
    QString category;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> accessUntil;
    bool trial = false;
    bool autorenew = false;

    static std::optional<ServiceNoticeKind> kindFromWire(const QString& word);
    // The answer's "notices" list (anything else: empty), the elements of a
    // service-notice kind with a non-empty id, in order.
    static QList<ServiceNotice> parseList(const Json& answer);
    static std::optional<ServiceNotice> parseElement(const Json& element);

    // "subscription_ended id=n1 accessUntil=… trial=true autorenew=false createdAt=…".
    QString toString() const;

    friend bool operator==(const ServiceNotice&, const ServiceNotice&) = default;
};
