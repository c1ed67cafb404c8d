// The quests topic's own state: its keys of the settings document, the quest
// and referral reads, the tab's badge and the click counts.
#include "ui/state/app_controller/quests_topic.h"
#include "ui/state/app_controller/stored_integer.h"
#include "ui/state/app_controller/settings_values.h"

#include <algorithm>

inline namespace app_controller_quests_topic {

constexpr Millis kQuestClientTimeout{20'000};
// Counts above this say nothing more.
constexpr int kQuestClickCap = 999;

}  // namespace app_controller_quests_topic

QuestsTopic::QuestsTopic(Host host, QObject* parent) : QObject(parent), host_(std::move(host)) {}

QuestsTopic::~QuestsTopic() = default;

// ---- the clients ------------------------------------------------------------------------------

std::shared_ptr<QuestApiClient> QuestsTopic::questApi()
{
    if (!quests_.questApi)
        quests_.questApi = std::make_shared<QuestApiClient>(host_.apiHttp(), host_.apiBase(), host_.timerFactory(),
                                                            kQuestClientTimeout);
    return quests_.questApi;
}

std::shared_ptr<ReferralApiClient> QuestsTopic::referralApi()
{
    if (!quests_.referralApi)
        quests_.referralApi = std::make_shared<ReferralApiClient>(host_.apiHttp(), host_.apiBase(),
                                                                  host_.timerFactory(), kQuestClientTimeout);
    return quests_.referralApi;
}

std::shared_ptr<PollApiClient> QuestsTopic::pollApi()
{
    if (!quests_.pollApi)
        quests_.pollApi = std::make_shared<PollApiClient>(host_.apiHttp(), host_.apiBase(), ClientIdentity::fromBuild(),
                                                          host_.timerFactory(), kQuestClientTimeout);
    return quests_.pollApi;
}

// ---- the settings document ------------------------------------------------------------------

void QuestsTopic::restoreQuestTabTitle(const Json& doc)
{
    if (const auto title = settings_values::textOf(json_read::member(doc, "questTabTitle"));
        title && !title->trimmed().isEmpty())
        questTabTitle_ = title->trimmed();
}

void QuestsTopic::restoreQuestCounts(const Json& doc)
{
    if (const auto rev = storedInteger(json_read::member(doc, "questBadgeRev")); rev && *rev >= 0)
        questBadgeRev_ = *rev;
    if (const Json* clicks = json_read::member(doc, "questClicks"); clicks && clicks->is_object()) {
        QMap<QString, int> kept;
        for (const auto& [button, count] : clicks->items()) {
            const auto n = storedInteger(&count);
            if (n && *n >= 1)
                kept.insert(QString::fromStdString(button), static_cast<int>(std::min<int64_t>(*n, kQuestClickCap)));
        }
        questClicks_ = kept;
    }
}

void QuestsTopic::writeQuestTabSettings(Json& doc) const
{
    if (!questTab_)
        return;
    doc["questTab"] = true;
    if (questTabTitle_)
        doc["questTabTitle"] = questTabTitle_->toStdString();
}

void QuestsTopic::writeQuestClickSettings(Json& doc) const
{
    if (questClicks_.isEmpty())
        return;
    Json clicks = Json::object();
    for (auto it = questClicks_.cbegin(); it != questClicks_.cend(); ++it)
        clicks[it.key().toStdString()] = it.value();
    doc["questClicks"] = clicks;
}

void QuestsTopic::writeQuestBadgeSettings(Json& doc) const
{
    if (questBadgeRev_)
        doc["questBadgeRev"] = *questBadgeRev_;
}

// ---- the quest --------------------------------------------------------------------------------

void QuestsTopic::noteRead(const QDateTime& at)
{
    quests_.fetchedAt = at;
    quests_.fetchFailed = false;
}

void QuestsTopic::dropQuest()
{
    quests_.quest.reset();
    quests_.fetchFailed = false;
}

bool QuestsTopic::applyQuest(const QuestSnapshot& snapshot)
{
    const std::optional<QuestParticipation> before = quests_.quest ? quests_.quest->participation : std::nullopt;
    quests_.quest = snapshot;
    const std::optional<QuestCampaign>& campaign = snapshot.campaign;
    const bool tab = campaign && campaign->tab;
    const std::optional<QString> title = campaign ? campaign->tabTitle : std::nullopt;
    const bool save = tab != questTab_ || title != questTabTitle_;
    questTab_ = tab;
    questTabTitle_ = title;
    const std::optional<QuestParticipation>& after = snapshot.participation;
    if (before && after && after->state != before->state && after->state != QuestState::unknown)
        quests_.badgePending = true;
    return save;
}

// ---- the badge and the clicks -----------------------------------------------------------------

bool QuestsTopic::badge() const
{
    if (quests_.badgePending)
        return true;
    const std::optional<QuestCampaign> campaign = quests_.quest ? quests_.quest->campaign : std::nullopt;
    return campaign && campaign->tabBadge != QuestBadgeKind::none && questBadgeRev_ != campaign->rev;
}

QuestsTopic::BadgeSeen QuestsTopic::noteBadgeSeen()
{
    const std::optional<QuestCampaign> campaign = quests_.quest ? quests_.quest->campaign : std::nullopt;
    const bool unseenCampaign =
        campaign && campaign->tabBadge != QuestBadgeKind::none && questBadgeRev_ != campaign->rev;
    BadgeSeen seen;
    if (quests_.badgePending || unseenCampaign) {
        quests_.badgePending = false;
        seen.wasLit = true;
        if (unseenCampaign) {
            questBadgeRev_ = campaign->rev;
            seen.revSeen = true;
        }
    }
    return seen;
}

int QuestsTopic::noteClick(const QString& button)
{
    const int count = std::min(questClicks_.value(button, 0) + 1, kQuestClickCap);
    questClicks_[button] = count;
    return count;
}

// ---- the referral -------------------------------------------------------------------------

void QuestsTopic::noteReferral(const ReferralState& state, const QDateTime& at)
{
    quests_.referral = state;
    quests_.referralFetchedAt = at;
    quests_.referralFailed = false;
}

void QuestsTopic::noteReferralFailed(bool forget)
{
    if (forget) {
        quests_.referral.reset();
        quests_.referralFetchedAt.reset();
    }
    quests_.referralFailed = true;
}

void QuestsTopic::forgetReferral()
{
    quests_.referral.reset();
    quests_.referralFailed = false;
    quests_.referralFetchedAt.reset();
    quests_.referralAutoStarted = false;
}
