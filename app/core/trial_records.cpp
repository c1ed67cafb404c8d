#include "core/trial_records.h"

#include "core/api_fields.h"

using namespace api_fields;

AccountEmailPolicy AccountEmailPolicy::fromJson(const Json& object)
{
    return {lenientBool(object, "hasEmail"), lenientBool(object, "emailRequired"), lenientBool(object, "payEmailAfter")};
}

TrialGrantState trialGrantStateOf(const Json* trial)
{
    if (!trial || !trial->is_object())
        return TrialGrantState::absent;
    const auto granted = json_read::boolean(*trial, "granted");
    if (!granted)
        return TrialGrantState::absent;
    if (*granted)
        return TrialGrantState::granted;
    return json_read::text(*trial, "reason") == QLatin1String("trial_disabled") ? TrialGrantState::refusedByLever
                                                                                 : TrialGrantState::refusedNoReason;
}

TrialResponse TrialResponse::fromJson(const Json& object)
{
    requireObject(object);
    TrialResponse r;
    r.clientToken = requiredText(object, "clientToken");
    r.accountId = idText(object, "accountId");
    r.subUrl = lenientText(object, "subUrl");
    r.status = requiredText(object, "status");
    r.expireAt = strictDate(object, "expireAt");
    r.daysLeft = requiredInt(object, "daysLeft");
    r.deviceLimit = toInt(lenientInt(object, "deviceLimit"));
    r.autoRenew = lenientBool(object, "autoRenew");
    r.planTitle = lenientText(object, "planTitle");
    r.planCode = lenientText(object, "planCode");
    r.trial = trialGrantStateOf(json_read::member(object, "trial"));
    r.devicesUsed = toInt(lenientInt(object, "devicesUsed"));
    r.supportCode = lenientText(object, "supportCode");
    r.trafficUsedBytes = lenientInt(object, "trafficUsedBytes");
    r.trafficLimitGb = lenientInt(object, "trafficLimitGb");
    r.trafficResetAt = lenientDate(object, "trafficResetAt");
    if (const Json* ended = present(object, "endedSessions"))
        r.endedSessions = EndedSessions::tryParse(*ended);
    r.emailPolicy = AccountEmailPolicy::fromJson(object);
    return r;
}

bool TrialResponse::subscriptionNeverIssued() const
{
    return status == QLatin1String("expired") && !expireAt && !planCode;
}

bool TrialResponse::paidEntry() const
{
    return trial == TrialGrantState::refusedByLever || subscriptionNeverIssued();
}

MeResponse MeResponse::fromJson(const Json& object)
{
    requireObject(object);
    MeResponse r;
    r.accountId = idText(object, "accountId");
    r.status = requiredText(object, "status");
    r.expireAt = strictDate(object, "expireAt");
    r.daysLeft = requiredInt(object, "daysLeft");
    r.subUrl = strictText(object, "subUrl");
    r.deviceLimit = toInt(strictInt(object, "deviceLimit"));
    r.devicesUsed = toInt(strictInt(object, "devicesUsed"));
    r.autoRenew = strictBool(object, "autoRenew");
    r.planTitle = strictText(object, "planTitle");
    r.planCode = strictText(object, "planCode");
    r.supportCode = strictText(object, "supportCode");
    r.trafficUsedBytes = strictInt(object, "trafficUsedBytes");
    r.trafficLimitGb = strictInt(object, "trafficLimitGb");
    r.trafficResetAt = strictDate(object, "trafficResetAt");
    r.emailPolicy = AccountEmailPolicy::fromJson(object);
    return r;
}

EmailCheckResult EmailCheckResult::fromJson(const Json& object)
{
    EmailCheckResult r;
    r.exists = lenientBool(object, "exists").value_or(false);
    r.mine = lenientBool(object, "mine").value_or(false);
    r.deliverable = lenientBool(object, "deliverable").value_or(true);
    r.reason = lenientText(object, "reason");
    r.suggestion = lenientText(object, "suggestion");
    return r;
}

UpdateManifest UpdateManifest::fromJson(const Json& object)
{
    requireObject(object);
    UpdateManifest m;
    m.version = requiredText(object, "version");
    m.url = requiredText(object, "url");
    m.sha256 = requiredText(object, "sha256");
    m.mandatory = strictBool(object, "mandatory").value_or(false);
    m.notes = strictText(object, "notes", json_read::TextRule::multiLine).value_or(QString());
    (void)strictDate(object, "releasedAt");   // not kept, but a bad date makes the manifest malformed
    return m;
}
