// The quests topic's own state: its clients, its keys of the settings
// document and the tab's badge.
#include "ui/state/app_controller/quests_topic.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/stored_integer.h"
#include "ui/state/app_controller/settings_values.h"

#include <algorithm>

inline namespace app_controller_quests_topic {

constexpr Millis kQuestClientTimeout{20'000};

}  // namespace app_controller_quests_topic

QuestsTopic::QuestsTopic(Host host, const AppControllerPorts& ports, AccountTopic& account, SettingsStore& settings,
                         const Preferences& prefs, const Lifecycle& lifecycle, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      ports_(ports),
      account_(account),
      settings_(settings),
      prefs_(prefs),
      lifecycle_(lifecycle)
{
    connect(&account_, &AccountTopic::referralEnded, this, &QuestsTopic::forgetReferral);
    settings_.addSection(*this);
}

QuestsTopic::~QuestsTopic() = default;

// ---- the clients ------------------------------------------------------------------------------

std::shared_ptr<QuestApiClient> QuestsTopic::questApi()
{
    if (!quests_.questApi)
        quests_.questApi = std::make_shared<QuestApiClient>(host_.apiHttp(), host_.apiBase(), ports_.timerFactoryPort,
                                                            kQuestClientTimeout);
    return quests_.questApi;
}

std::shared_ptr<ReferralApiClient> QuestsTopic::referralApi()
{
    if (!quests_.referralApi)
        quests_.referralApi = std::make_shared<ReferralApiClient>(host_.apiHttp(), host_.apiBase(),
                                                                  ports_.timerFactoryPort, kQuestClientTimeout);
    return quests_.referralApi;
}

std::shared_ptr<PollApiClient> QuestsTopic::pollApi()
{
    if (!quests_.pollApi)
        quests_.pollApi = std::make_shared<PollApiClient>(host_.apiHttp(), host_.apiBase(), ClientIdentity::fromBuild(),
                                                          ports_.timerFactoryPort, kQuestClientTimeout);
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
                kept.insert(QString::fromStdString(button), static_cast<int>(std::min<int64_t>(*n, kClickCap)));
        }
        questClicks_ = kept;
    }
}

void QuestsTopic::restoreSettings(const SettingsReader& stored)
{
    if (const auto read = stored.boolKey("questTab"); read.present)
        restoreQuestTab(read.value.value_or(false));
    restoreQuestTabTitle(stored.document());
    restoreQuestCounts(stored.document());
}

void QuestsTopic::writeSettings(Json& document) const
{
    writeQuestTabSettings(document);
    writeQuestClickSettings(document);
    writeQuestBadgeSettings(document);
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

// ---- the badge ------------------------------------------------------------------------------

bool QuestsTopic::badge() const
{
    if (quests_.badgePending)
        return true;
    const std::optional<QuestCampaign> campaign = quests_.quest ? quests_.quest->campaign : std::nullopt;
    return campaign && campaign->tabBadge != QuestBadgeKind::none && questBadgeRev_ != campaign->rev;
}
