#include "core/trial_notices.h"


bool TrialNoticeState::noteTrial(const QDateTime& trialEnd)
{
    const qint64 next = keyOf(trialEnd);
    if (key == next)
        return false;
    key = next;
    lastDay = false;
    ended = false;
    paywall = false;
    return true;
}

bool TrialNoticeState::clear()
{
    if (isEmpty())
        return false;
    *this = TrialNoticeState();
    return true;
}

bool TrialNoticeState::wasTrialFor(const std::optional<QDateTime>& trialEnd) const
{
    if (!key)
        return false;
    if (!trialEnd)
        return true;
    return *key == keyOf(*trialEnd);
}

bool TrialNoticeState::matches(const QDateTime& trialEnd) const
{
    return key && *key == keyOf(trialEnd);
}

qint64 TrialNoticeState::keyOf(const QDateTime& at)
{
    return at.toMSecsSinceEpoch() / 1000;
}

QString TrialNoticeState::isoOf(qint64 key)
{
    return QDateTime::fromSecsSinceEpoch(key, Qt::UTC).toString(Qt::ISODate);
}

Json TrialNoticeState::toJson() const
{
    Json out = Json::object();
    out["key"] = key ? Json(*key) : Json(nullptr);
    out["lastDay"] = lastDay;
    out["ended"] = ended;
    out["paywall"] = paywall;
    return out;
}

void TrialNoticeState::restore(const Json& stored)
{
    *this = TrialNoticeState();
    if (!stored.is_object())
        return;
    const auto found = stored.find("key");
    if (found == stored.end() || !found->is_number_integer() || found->get<long long>() <= 0)
        return;
    key = found->get<qint64>();
    const auto flag = [&stored](const char* name) {
        const auto value = stored.find(name);
        return value != stored.end() && value->is_boolean() && value->get<bool>();
    };
    lastDay = flag("lastDay");
    ended = flag("ended");
    paywall = flag("paywall");
}

bool AutoTrialGate::noteLeverRefusal()
{
    const bool wasOpen = !refused;
    refused = true;
    return wasOpen;
}

bool AutoTrialGate::noteGranted()
{
    const bool wasClosed = refused;
    refused = false;
    return wasClosed;
}
