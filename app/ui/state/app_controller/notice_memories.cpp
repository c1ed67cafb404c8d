// What the notices topic remembers: its keys of the "settings" document, the
// trial notices' memory with the marks of this run, the system toasts' plan
// over the stored toast memory, and the pulse-notices runs in flight.
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/settings_values.h"

#include "core/one_shot_signal.h"

#include <QList>

using json_read::member;

inline namespace app_controller_notice_memories {

// The dismissed content cards kept, newest last.
constexpr int kDismissedCardsKept = 40;

const QString kPulseRunName = QStringLiteral("pulseNoticesRun");

}  // namespace app_controller_notice_memories

// ---- the settings document ------------------------------------------------------------------

void NoticesTopic::restoreReadNoticeSettings(const Json& doc)
{
    if (const Json* notices = member(doc, "notices"))
        readNotices_ = NoticeReadState::fromJson(*notices);
}

void NoticesTopic::restoreContentDismissedSettings(const Json& doc)
{
    const Json* dismissed = member(doc, "contentDismissed");
    if (!dismissed || !dismissed->is_array())
        return;
    QStringList kept;
    for (const Json& entry : *dismissed) {
        if (kept.size() >= kDismissedCardsKept)
            break;
        if (entry.is_string())
            kept << QString::fromStdString(entry.get<std::string>());
    }
    contentDismissed_ = kept;
}

void NoticesTopic::restoreToastSettings(const Json& doc)
{
    if (const Json* value = member(doc, "sysToasts"))
        sysToasts_.restore(*value);
}

void NoticesTopic::restoreLedgerSettings(const Json& doc, const QDateTime& now)
{
    if (const Json* value = member(doc, "trialNotices"))
        trialNotices_.restore(*value);
    if (const Json* value = member(doc, "trialPaywallAfterUpdate"); value && value->is_boolean() && value->get<bool>())
    {
        // Written again while the paywall is still owed, so a launch that could not show it keeps it.
        trialPaywall_.paywallAfterUpdate = true;
        trialPaywall_.paywallAfterUpdateSaved = true;
    }
    if (const Json* value = member(doc, "subNotices"))
        subNotices_.restore(*value);
    if (const Json* value = member(doc, "broadcasts"))
        ledger_.restore(*value);
    if (const Json* value = member(doc, "broadcastsReceived")) {
        const Json* sealed = member(doc, "broadcastsSealed");
        store_.restore(*value, now, sealed && sealed->is_boolean() && sealed->get<bool>());
    }
}

void NoticesTopic::restoreSettings(const SettingsReader& stored)
{
    restoreReadNoticeSettings(stored.document());
    restoreContentDismissedSettings(stored.document());
    restoreToastSettings(stored.document());
    restoreLedgerSettings(stored.document(), stored.restoredAt());
    // What was kept from the last run is what the bell and the banner show now.
    tellBroadcastsMoved();
    emit contentDocsChanged();
}

void NoticesTopic::writeSettings(Json& doc) const
{
    doc["notices"] = readNotices_.toJson();
    {
        Json dismissed = Json::array();
        for (const QString& key : contentDismissed_)
            dismissed.push_back(key.toStdString());
        doc["contentDismissed"] = dismissed;
    }
    if (!sysToasts_.isEmpty())
        doc["sysToasts"] = sysToasts_.toJson();
    if (!trialNotices_.isEmpty())
        doc["trialNotices"] = trialNotices_.toJson();
    if (trialPaywall_.paywallAfterUpdateSaved)
        doc["trialPaywallAfterUpdate"] = true;
    if (!subNotices_.isEmpty())
        doc["subNotices"] = subNotices_.toJson();
    if (!ledger_.isEmpty())
        doc["broadcasts"] = ledger_.toJson();
    if (!store_.isEmpty())
        doc["broadcastsReceived"] = store_.toJson();
    if (store_.sealed())
        doc["broadcastsSealed"] = true;
}

// ---- the dismissed content cards ------------------------------------------------------------

bool NoticesTopic::dismissContent(const QString& key)
{
    if (contentDismissed_.contains(key))
        return false;
    contentDismissed_ << key;
    while (contentDismissed_.size() > kDismissedCardsKept)
        contentDismissed_.removeFirst();
    return true;
}

// ---- the pulse-notices run and the system toasts --------------------------------------------

OneShotSignal* NoticesTopic::beginPulseNoticesRun()
{
    auto* ended = new OneShotSignal(this);
    ended->setObjectName(kPulseRunName);
    return ended;
}

OneShotSignal* NoticesTopic::latestPulseNoticesRun() const
{
    // Runs that ended are gone; children keep their creation order.
    const QList<OneShotSignal*> runs = findChildren<OneShotSignal*>(kPulseRunName, Qt::FindDirectChildrenOnly);
    for (auto it = runs.crbegin(); it != runs.crend(); ++it)
        if (!(*it)->isDone())
            return *it;
    return nullptr;
}

SystemToastPlan NoticesTopic::planSystemToasts(const HeartbeatNotices& notices, const QSet<QString>& held, bool force)
{
    return ::planSystemToasts(notices, held, force, sysToasts_);
}

// ---- subscription notices -------------------------------------------------------------------

bool NoticesTopic::clearSubNotices()
{
    subNotices_.clear();
    subNoticeRun_.toastTries.clear();
    subNoticeRun_.dedupReported.clear();
    subNoticeRun_.noticeReported.clear();
    subNoticeRun_.endedNoticeRefreshed.clear();
    subNoticeRun_.heldOfferToastLogged.clear();
    // The broadcasts of the run go with them; the account's own come back with its adoption.
    const bool sealed = store_.seal();
    forgetRun();
    return sealed;
}

// ---- trial notices --------------------------------------------------------------------------

TrialNoticeDecision NoticesTopic::planTrialNotice(const TrialNoticeInputs& inputs)
{
    return ::planTrialNotice(trialNotices_, inputs);
}

bool NoticesTopic::markTrialNoticeShown(TrialNoticeKind kind)
{
    bool& flag = kind == TrialNoticeKind::ended ? trialNotices_.ended : trialNotices_.lastDay;
    return !std::exchange(flag, true);
}

void NoticesTopic::noteTrialPaywallShown()
{
    trialNotices_.paywall = true;
    dropTrialPaywallAfterUpdate();
}

void NoticesTopic::dropTrialPaywallAfterUpdate()
{
    trialPaywall_.paywallAfterUpdate = false;
    trialPaywall_.paywallAfterUpdateSaved = false;
}

bool NoticesTopic::owePaywallAfterUpdate()
{
    return !std::exchange(trialPaywall_.paywallAfterUpdateSaved, true);
}

void NoticesTopic::clearTrialNotices()
{
    dropTrialPaywallAfterUpdate();
    trialNotices_.clear();
    trialPaywall_.toastTries.clear();
    trialPaywall_.toastTriedAt.clear();
    trialPaywall_.reported.clear();
    trialPaywall_.skipsLogged.clear();
    trialPaywall_.blockedKey.reset();
    if (trialPaywall_.retryTimer)
        trialPaywall_.retryTimer->cancel();
}

bool NoticesTopic::noteTrialBlocked()
{
    if (!trialNotices_.key || trialNotices_.key == trialPaywall_.blockedKey)
        return false;
    trialPaywall_.blockedKey = trialNotices_.key;
    return true;
}

std::optional<QDateTime> NoticesTopic::trialToastTriedAt(TrialNoticeKind kind) const
{
    if (!trialPaywall_.toastTriedAt.contains(kind))
        return std::nullopt;
    return trialPaywall_.toastTriedAt.value(kind);
}

int NoticesTopic::noteTrialToastTry(TrialNoticeKind kind, const QDateTime& at)
{
    const int attempts = trialPaywall_.toastTries.value(kind) + 1;
    trialPaywall_.toastTries[kind] = attempts;
    trialPaywall_.toastTriedAt[kind] = at;
    return attempts;
}
