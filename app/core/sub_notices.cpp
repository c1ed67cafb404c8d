#include "core/sub_notices.h"

#include "core/broadcast_notice.h"
#include "core/iso_time.h"
#include "core/text_lookup.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::optional<QDateTime> isoField(const Json& object, const char* key)
{
    const Json* v = json_read::member(object, key);
    return v ? noticeTime(*v) : std::nullopt;
}

// The fields both forms share, read from `top` and `fields` ("data" on the
// wire, the map itself when stored).
std::optional<ServiceNotice> readNotice(const Json& top, const Json* fields, bool trimCategory)
{
    if (!top.is_object())
        return std::nullopt;
    const Json* id = json_read::member(top, "id");
    const Json* kind = json_read::member(top, "kind");
    if (!id || !id->is_string() || !kind || !kind->is_string())
        return std::nullopt;
    ServiceNotice notice;
    notice.id = QString::fromStdString(id->get<std::string>()).trimmed();
    const auto parsedKind = ServiceNotice::kindFromWire(QString::fromStdString(kind->get<std::string>()));
    if (notice.id.isEmpty() || !parsedKind)
        return std::nullopt;
    notice.kind = *parsedKind;
    if (const Json* category = json_read::member(top, "category"); category && category->is_string()) {
        notice.category = QString::fromStdString(category->get<std::string>());
        if (trimCategory)
            notice.category = notice.category.trimmed();
    }
    notice.createdAt = isoField(top, "createdAt");
    if (fields) {
        notice.accessUntil = isoField(*fields, "accessUntil");
        notice.trial = json_read::boolean(*fields, "trial").value_or(false);
        notice.autorenew = json_read::boolean(*fields, "autorenew").value_or(false);
    }
    return notice;
}

qint64 secondsLeft(const QDateTime& end, const QDateTime& now)
{
    return now.toUTC().msecsTo(end.toUTC()) / 1000;   // truncated toward zero
}

qint64 ceilDiv(qint64 n, qint64 d)
{
    return n >= 0 ? (n + d - 1) / d : -((-n) / d);
}

QString isoOrDash(const std::optional<QDateTime>& t)
{
    return t ? isoUtcText(*t) : QStringLiteral("—");
}

QString flag(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

QString wire(ServiceNoticeKind kind)
{
    return kind == ServiceNoticeKind::subscriptionEnded ? QStringLiteral("subscription_ended")
                                                        : QStringLiteral("subscription_expiring");
}

std::optional<ServiceNoticeKind> ServiceNotice::kindFromWire(const QString& word)
{
    for (const ServiceNoticeKind kind : {ServiceNoticeKind::subscriptionExpiring, ServiceNoticeKind::subscriptionEnded})
        if (wire(kind) == word)
            return kind;
    return std::nullopt;
}

QList<ServiceNotice> ServiceNotice::parseList(const Json& answer)
{
    QList<ServiceNotice> out;
    if (const Json* notices = json_read::array(answer, "notices"))
        for (const Json& element : *notices)
            if (auto notice = parseElement(element))
                out.append(*notice);
    return out;
}

std::optional<ServiceNotice> ServiceNotice::parseElement(const Json& element)
{
    return readNotice(element, json_read::object(element, "data"), true);
}

std::optional<ServiceNotice> ServiceNotice::fromJson(const Json& stored)
{
    return readNotice(stored, &stored, false);
}

Json ServiceNotice::toJson() const
{
    Json out = Json::object();
    out["id"] = jsonText(id);
    out["kind"] = jsonText(wire(kind));
    if (!category.isEmpty())
        out["category"] = jsonText(category);
    if (createdAt)
        out["createdAt"] = jsonText(isoUtcText(*createdAt));
    if (accessUntil)
        out["accessUntil"] = jsonText(isoUtcText(*accessUntil));
    out["trial"] = trial;
    out["autorenew"] = autorenew;
    return out;
}

QString ServiceNotice::toString() const
{
    return wire(kind) + QStringLiteral(" id=") + id + QStringLiteral(" accessUntil=") + isoOrDash(accessUntil) +
           QStringLiteral(" trial=") + flag(trial) + QStringLiteral(" autorenew=") + flag(autorenew) +
           QStringLiteral(" createdAt=") + isoOrDash(createdAt);
}

QString wire(SubNoticeWireKind kind)
{
    switch (kind) {
    case SubNoticeWireKind::trialLastDay:
        return QStringLiteral("trial_last_day");
    case SubNoticeWireKind::trialEnded:
        return QStringLiteral("trial_ended");
    case SubNoticeWireKind::paidSoon:
        return QStringLiteral("paid_soon");
    case SubNoticeWireKind::paidLastDay:
        return QStringLiteral("paid_last_day");
    case SubNoticeWireKind::paidEnded:
        return QStringLiteral("paid_ended");
    }
    return QString();
}

// ---- time rules ------------------------------------------------------------------

int subNoticeDaysLeft(const std::optional<QDateTime>& accessEnd, const QDateTime& now)
{
    return accessEnd ? int(ceilDiv(secondsLeft(*accessEnd, now), 86'400)) : 0;
}

std::optional<int> subNoticeHoursLeft(const std::optional<QDateTime>& accessEnd, const QDateTime& now)
{
    if (!accessEnd)
        return std::nullopt;
    return int(ceilDiv(secondsLeft(*accessEnd, now), 3'600));
}

bool subNoticeEnded(const ServiceNotice& notice, const QDateTime& now)
{
    if (notice.kind == ServiceNoticeKind::subscriptionEnded)
        return true;
    const auto hours = subNoticeHoursLeft(notice.accessUntil, now);
    return hours && *hours <= 0;
}

bool subNoticeRenewed(const ServiceNotice& notice, const std::optional<QDateTime>& accountEnd)
{
    return notice.accessUntil && accountEnd && notice.accessUntil->toUTC().msecsTo(accountEnd->toUTC()) > 60'000;
}

bool subNoticeIsPayStub(const ServiceNotice& notice)
{
    if (notice.kind != ServiceNoticeKind::subscriptionEnded || !notice.accessUntil || !notice.createdAt)
        return false;
    const qint64 gapMs = notice.createdAt->toUTC().msecsTo(notice.accessUntil->toUTC());
    return gapMs > -1'000 && gapMs < 60'000;
}

SubNoticeText subNoticeText(const TextLookup& strings, const ServiceNotice& notice, const QDateTime& now)
{
    SubNoticeText out;
    out.ended = subNoticeEnded(notice, now);
    const auto texts = [&](const char* title, const char* body) {
        const auto hours = subNoticeHoursLeft(notice.accessUntil, now);
        QString when;
        if (!hours)
            when = strings.text(QStringLiteral("sub_notice_when_unknown"));
        else if (*hours > 1)
            when = strings.textWith(QStringLiteral("sub_notice_when_hours"), QStringLiteral("n"), QString::number(*hours));
        else
            when = strings.text(QStringLiteral("sub_notice_when_soon"));
        out.title = strings.textWith(QString::fromLatin1(title), QStringLiteral("when"), when);
        out.body = strings.textWith(QString::fromLatin1(body), QStringLiteral("when"), when);
    };
    if (out.ended) {
        if (notice.trial) {
            texts("toast_trial_ended_t", "toast_trial_ended_b");
            out.action = true;
        } else {
            texts("sub_notice_ended_t", "sub_notice_ended_b");
            out.renew = out.action = true;
        }
    } else if (notice.trial) {
        texts("sub_notice_trial_expiring_t", "sub_notice_trial_expiring_b");
        out.action = true;
    } else if (notice.autorenew) {
        texts("sub_notice_autorenew_t", "sub_notice_autorenew_b");
    } else {
        texts("sub_notice_expiring_t", "sub_notice_expiring_b");
        out.renew = out.action = true;
    }
    return out;
}

// ---- the ledger ----------------------------------------------------------------------

bool SubNoticeLedger::remember(const ServiceNotice& notice)
{
    for (ServiceNotice& entry : entries_)
        if (entry.id == notice.id) {
            entry = notice;
            return false;
        }
    entries_.append(notice);
    while (entries_.size() > kCap)
        toastDone_.removeAll(entries_.takeFirst().id);
    return true;
}

bool SubNoticeLedger::rememberLocal(const QString& key)
{
    if (localReported_.contains(key))
        return false;
    localReported_.append(key);
    while (localReported_.size() > kCap)
        localReported_.removeFirst();
    return true;
}

bool SubNoticeLedger::markToastDone(const QString& id)
{
    if (toastDone_.contains(id))
        return false;
    toastDone_.append(id);
    return true;
}

bool SubNoticeLedger::knows(const QString& id) const
{
    return std::any_of(entries_.cbegin(), entries_.cend(), [&id](const ServiceNotice& n) { return n.id == id; });
}

bool SubNoticeLedger::clear()
{
    if (isEmpty())
        return false;
    *this = SubNoticeLedger();
    return true;
}

bool SubNoticeLedger::isEmpty() const
{
    return entries_.isEmpty() && toastDone_.isEmpty() && localReported_.isEmpty();
}

Json SubNoticeLedger::toJson() const
{
    Json entries = Json::array();
    for (const ServiceNotice& n : entries_)
        entries.push_back(n.toJson());
    Json out = Json::object();
    out["entries"] = std::move(entries);
    out["toastDone"] = jsonTextArray(toastDone_);
    out["localReported"] = jsonTextArray(localReported_);
    return out;
}

void SubNoticeLedger::restore(const Json& stored)
{
    *this = SubNoticeLedger();
    if (!stored.is_object())
        return;
    if (const Json* entries = json_read::array(stored, "entries"))
        for (const Json& element : *entries) {
            if (entries_.size() >= kCap)
                break;
            if (auto notice = ServiceNotice::fromJson(element); notice && !knows(notice->id))
                entries_.append(*notice);
        }
    if (const Json* done = json_read::array(stored, "toastDone"))
        for (const Json& element : *done)
            if (element.is_string()) {
                const QString id = QString::fromStdString(element.get<std::string>());
                if (knows(id) && !toastDone_.contains(id))
                    toastDone_.append(id);
            }
    if (const Json* local = json_read::array(stored, "localReported"))
        for (const Json& element : *local) {
            if (localReported_.size() >= kCap)
                break;
            if (element.is_string())
                localReported_.append(QString::fromStdString(element.get<std::string>()));
        }
}

QList<ServiceNotice> SubNoticeLedger::relevant(const std::optional<QDateTime>& accountEnd) const
{
    QList<ServiceNotice> kept;
    for (const ServiceNotice& n : entries_)
        if (!subNoticeRenewed(n, accountEnd) && !subNoticeIsPayStub(n))
            kept.append(n);
    QList<QDateTime> endedEnds;
    bool anyEnded = false;
    for (const ServiceNotice& n : kept)
        if (n.kind == ServiceNoticeKind::subscriptionEnded) {
            anyEnded = true;
            if (n.accessUntil)
                endedEnds.append(n.accessUntil->toUTC());
        }
    QList<ServiceNotice> out;
    for (const ServiceNotice& n : kept) {
        if (n.kind == ServiceNoticeKind::subscriptionEnded) {
            out.append(n);
        } else if (n.accessUntil) {
            const QDateTime end = n.accessUntil->toUTC();
            const bool nearEnded = std::any_of(endedEnds.cbegin(), endedEnds.cend(), [&end](const QDateTime& e) {
                return std::llabs(e.msecsTo(end)) <= 60'000;
            });
            if (!nearEnded)
                out.append(n);
        } else if (!anyEnded) {
            out.append(n);
        }
    }
    return out;
}

std::optional<ServiceNotice> SubNoticeLedger::current(const std::optional<QDateTime>& accountEnd,
                                                      const QDateTime& now) const
{
    const auto urgent = [&now](const ServiceNotice& n) {
        if (n.kind == ServiceNoticeKind::subscriptionEnded)
            return true;
        const auto hours = subNoticeHoursLeft(n.accessUntil, now);
        return hours && *hours < 1;
    };
    std::optional<ServiceNotice> chosen;
    for (const ServiceNotice& n : relevant(accountEnd))
        if (!chosen || !urgent(*chosen) || urgent(n))
            chosen = n;
    return chosen;
}
