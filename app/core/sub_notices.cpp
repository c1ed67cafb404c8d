#include "core/sub_notices.h"

#include "core/iso_time.h"

namespace {

std::optional<QDateTime> isoField(const Json& object, const char* key)
{
    const Json* v = json_read::member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    const auto at = parseIsoDateTime(QString::fromStdString(v->get<std::string>()).trimmed());
    if (!at)
        return std::nullopt;
    return dateTimeOf(*at);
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
    if (!element.is_object())
        return std::nullopt;
    const Json* id = json_read::member(element, "id");
    const Json* kind = json_read::member(element, "kind");
    if (!id || !id->is_string() || !kind || !kind->is_string())
        return std::nullopt;
    ServiceNotice notice;
    notice.id = QString::fromStdString(id->get<std::string>()).trimmed();
    const auto parsedKind = kindFromWire(QString::fromStdString(kind->get<std::string>()));
    if (notice.id.isEmpty() || !parsedKind)
        return std::nullopt;
    notice.kind = *parsedKind;
    if (const Json* category = json_read::member(element, "category"); category && category->is_string())
        notice.category = QString::fromStdString(category->get<std::string>()).trimmed();
    notice.createdAt = isoField(element, "createdAt");
    if (const Json* data = json_read::object(element, "data")) {
        notice.accessUntil = isoField(*data, "accessUntil");
        notice.trial = json_read::boolean(*data, "trial").value_or(false);
        notice.autorenew = json_read::boolean(*data, "autorenew").value_or(false);
    }
    return notice;
}

QString ServiceNotice::toString() const
{
    return wire(kind) + QStringLiteral(" id=") + id + QStringLiteral(" accessUntil=") + isoOrDash(accessUntil) +
           QStringLiteral(" trial=") + flag(trial) + QStringLiteral(" autorenew=") + flag(autorenew) +
           QStringLiteral(" createdAt=") + isoOrDash(createdAt);
}
