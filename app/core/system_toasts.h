// Which system notifications a heartbeat or push "notices" record calls
// for now: a support-reply toast when support has written something new,
// and an offer toast for a campaign not announced yet. The decision is a
// pure function over a small persisted memory; raising the toasts and
// saving belong to the caller.
#pragma once

#include "core/heartbeat.h"
#include "core/json_read.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

enum class SystemToastKind { supportReply, offer };

// Persisted under "sysToasts" in the settings document.
class SystemToastState {
public:
    static constexpr qsizetype kCampaignLimit = 16;

    qint64 supportUnread = 0;
    qint64 supportNotifiedId = 0;
    QStringList offerCampaigns;   // oldest first

    bool isEmpty() const { return supportUnread == 0 && supportNotifiedId == 0 && offerCampaigns.isEmpty(); }
    Json toJson() const;
    // Resets the state, then takes what is usable from `stored`.
    void restore(const Json& stored);

    friend bool operator==(const SystemToastState&, const SystemToastState&) = default;
};

struct SystemToastPlan {
    QList<SystemToastKind> kinds;   // supportReply before offer
    bool changed = false;           // the state changed and must be saved
    bool offerHeld = false;         // a broadcast of the same campaign owns the offer toast
};

// `held`: campaign ids that broadcasts own in this run; `force`: the offer
// policy asks for the toast again (the caller applies its cooldown).
SystemToastPlan planSystemToasts(const HeartbeatNotices& notices, const QSet<QString>& held, bool force,
                                 SystemToastState& state);
