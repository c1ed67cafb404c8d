#include "core/system_toasts.h"

#include <algorithm>

Json SystemToastState::toJson() const
{
    Json campaigns = Json::array();
    for (const QString& id : offerCampaigns)
        campaigns.push_back(id.toStdString());
    Json out = Json::object();
    out["supportUnread"] = supportUnread;
    out["supportNotifiedId"] = supportNotifiedId;
    out["offerCampaigns"] = std::move(campaigns);
    return out;
}

void SystemToastState::restore(const Json& stored)
{
    *this = SystemToastState();
    if (!stored.is_object())
        return;
    const auto positive = [&](std::string_view key) -> qint64 {
        const Json* value = json_read::member(stored, key);
        if (!value || !value->is_number_integer())
            return 0;
        const qint64 n = value->is_number_unsigned() ? static_cast<qint64>(std::min<std::uint64_t>(
                                                           value->get<std::uint64_t>(), INT64_MAX))
                                                     : value->get<qint64>();
        return std::max<qint64>(n, 0);
    };
    supportUnread = positive("supportUnread");
    supportNotifiedId = positive("supportNotifiedId");
    if (const Json* list = json_read::array(stored, "offerCampaigns")) {
        for (const Json& item : *list) {
            if (offerCampaigns.size() >= kCampaignLimit)
                break;
            if (item.is_string())
                offerCampaigns.append(QString::fromStdString(item.get<std::string>()));
        }
    }
}

SystemToastPlan planSystemToasts(const HeartbeatNotices& notices, const QSet<QString>& held, bool force,
                                 SystemToastState& state)
{
    SystemToastPlan plan;
    const std::optional<qint64>& unread = notices.supportUnread;
    const std::optional<qint64>& last = notices.supportLastMessageId;

    if (!last) {
        if (unread) {
            const qint64 u = std::max<qint64>(*unread, 0);
            if (u != state.supportUnread) {
                if (state.supportUnread < u)
                    plan.kinds.append(SystemToastKind::supportReply);
                state.supportUnread = u;
                plan.changed = true;
            }
        }
    } else {
        if (state.supportNotifiedId < *last) {
            if (!(unread && *unread <= 0))
                plan.kinds.append(SystemToastKind::supportReply);
            state.supportNotifiedId = *last;
            plan.changed = true;
        }
        // A falling count is stored without a toast.
        const qint64 u = unread ? std::max<qint64>(*unread, 0) : state.supportUnread;
        if (u != state.supportUnread) {
            state.supportUnread = u;
            plan.changed = true;
        }
    }

    if (notices.offerPending) {
        const QString campaign = notices.offerCampaignId.value_or(QString());
        if (!campaign.isEmpty() && held.contains(campaign)) {
            plan.offerHeld = true;
            return plan;
        }
        const bool known = state.offerCampaigns.contains(campaign);
        if (force || !known) {
            plan.kinds.append(SystemToastKind::offer);
            if (!known) {
                state.offerCampaigns.append(campaign);
                while (state.offerCampaigns.size() > SystemToastState::kCampaignLimit)
                    state.offerCampaigns.removeFirst();
                plan.changed = true;
            }
        }
    }
    return plan;
}
