#include "core/trial_notices.h"

#include "core/iso_time.h"

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

constexpr qint64 kDaySecs = 86'400;
constexpr auto kClockSkewLimit = 3'600s;

}  // namespace

QString wire(TrialNoticeKind kind)
{
    return kind == TrialNoticeKind::ended ? QStringLiteral("ended") : QStringLiteral("last_day");
}

qint64 TrialNoticeState::keyOf(const QDateTime& t)
{
    const qint64 ms = t.toMSecsSinceEpoch();
    return ms / 1000;   // truncated
}

QString TrialNoticeState::isoOf(qint64 key)
{
    QString text = isoUtcText(QDateTime::fromSecsSinceEpoch(key, Qt::UTC));
    if (text.endsWith(QLatin1String(".000Z")))
        text = text.chopped(5) + QLatin1Char('Z');
    return text;
}

bool TrialNoticeState::noteTrial(const QDateTime& trialEnd)
{
    const qint64 k = keyOf(trialEnd);
    if (key == k)
        return false;
    *this = TrialNoticeState();
    key = k;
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
    return !trialEnd || *key == keyOf(*trialEnd);
}

bool TrialNoticeState::matches(const QDateTime& trialEnd) const
{
    return key && *key == keyOf(trialEnd);
}

Json TrialNoticeState::toJson() const
{
    Json out = Json::object();
    out["key"] = key ? Json(*key) : Json();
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
    const Json* k = json_read::member(stored, "key");
    if (!k || !k->is_number_integer() || k->get<qint64>() <= 0)
        return;
    key = k->get<qint64>();
    const auto flag = [&stored](std::string_view name) { return json_read::boolean(stored, name).value_or(false); };
    lastDay = flag("lastDay");
    ended = flag("ended");
    paywall = flag("paywall");
}

TrialNoticeDecision planTrialNotice(TrialNoticeState& state, const TrialNoticeInputs& in)
{
    TrialNoticeDecision d;
    if (in.isTrial && in.trialEnd)
        d.changed = state.noteTrial(*in.trialEnd);
    const auto because = [&d](const char* reason) {
        d.reason = QString::fromLatin1(reason);
        return d;
    };
    if (in.manualKey)
        return because("manual_key");
    if (in.isActive) {
        if (state.clear())
            d.changed = true;
        return because("active");
    }
    const bool refusedOrExpired = in.isExpired || in.accessRefused;
    if (state.wasTrialFor(in.trialEnd) && refusedOrExpired) {
        d.endedPhase = true;
        if (state.ended)
            return because("shown");
        if (in.connecting)
            return because("connecting");
        d.kind = TrialNoticeKind::ended;
        return d;
    }
    if (refusedOrExpired)
        return because(state.key ? "key_mismatch" : "no_key");
    if (in.isTrial && in.trialEnd && in.daysLeft && *in.daysLeft <= 1) {
        if (state.lastDay)
            return because("shown");
        if (in.clockOffset && std::chrono::abs(*in.clockOffset) > kClockSkewLimit)
            return because("clock");
        const qint64 left = in.now.toUTC().msecsTo(in.trialEnd->toUTC());
        if (left <= 0 || left > kDaySecs * 1000)
            return because("window");
        d.kind = TrialNoticeKind::lastDay;
    }
    return d;
}
