#include "core/retention_offer.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// An integer, a truncated number, or a text holding an integer; else 0.
qint64 intOf(const Json* value)
{
    if (!value)
        return 0;
    if (value->is_number_integer())
        return value->is_number_unsigned()
                   ? qint64(std::min<uint64_t>(value->get<uint64_t>(), uint64_t(std::numeric_limits<qint64>::max())))
                   : value->get<qint64>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d) || std::abs(d) >= 9.2e18)
            return 0;
        return static_cast<qint64>(std::trunc(d));
    }
    if (value->is_string()) {
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        const QString s = QString::fromStdString(value->get<std::string>());
        if (!integer.match(s).hasMatch())
            return 0;
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

QString textOr(const Json& object, std::string_view key, const QString& fallback = {})
{
    const Json* v = json_read::member(object, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : fallback;
}

QString labelOr(const Json& object, std::string_view key, const QString& fallback)
{
    const QString label = textOr(object, key).trimmed();
    return label.isEmpty() ? fallback : label;
}

bool exactlyTrue(const Json& object, std::string_view key)
{
    const Json* v = json_read::member(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

int RetentionPeriod::months() const
{
    QString digits;
    for (const QChar c : periodCode) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    // Digits beyond what an int holds are no period anyone sells.
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok ? n : 0;
}

qint64 RetentionPeriod::perMonth() const
{
    const int m = months();
    return m >= 1 ? offerRub / m : offerRub;
}

Json RetentionOffer::buildBody(const QString& appVersion)
{
    Json body = Json::object();
    body["trigger"] = "uninstall";
    body["build"] = "modern";
    body["version"] = jsonText(appVersion);
    return body;
}

RetentionOffer RetentionOffer::declined(const std::optional<QString>& reason)
{
    RetentionOffer offer;
    offer.reason = reason && !reason->isEmpty() ? *reason : QStringLiteral("server_error");
    return offer;
}

RetentionOffer RetentionOffer::parse(const Json& reply)
{
    try {
        if (!reply.is_object())
            return declined(std::nullopt);
        if (!exactlyTrue(reply, "available"))
            return declined(textOr(reply, "reason"));
        QList<RetentionPeriod> periods;
        if (const Json* list = json_read::array(reply, "periods")) {
            for (const Json& item : *list) {
                if (!item.is_object())
                    continue;
                RetentionPeriod p{textOr(item, "code"), textOr(item, "periodCode"), textOr(item, "planTitle"),
                                  intOf(json_read::member(item, "fullRub")),
                                  intOf(json_read::member(item, "offerRub"))};
                if (p.code.isEmpty() || p.offerRub <= 0)
                    continue;
                periods.append(p);
            }
        }
        RetentionOffer offer;
        offer.title = textOr(reply, "title");
        offer.campaignId = textOr(reply, "campaignId");
        offer.offerToken = textOr(reply, "offerToken");
        if (offer.title.isEmpty() || offer.campaignId.isEmpty() || offer.offerToken.isEmpty() || periods.isEmpty())
            return declined(std::nullopt);
        offer.available = true;
        offer.body = textOr(reply, "body");
        offer.acceptLabel = labelOr(reply, "acceptLabel", kDefaultAcceptLabel);
        offer.declineLabel = labelOr(reply, "declineLabel", kDefaultDeclineLabel);
        const qint64 percent = intOf(json_read::member(reply, "discountPercent"));
        offer.discountPercent = static_cast<int>(
            std::clamp<qint64>(percent, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        offer.autoRenew = exactlyTrue(reply, "autoRenew");
        offer.periods = periods;
        return offer;
    } catch (...) {
        return declined(std::nullopt);
    }
}

QList<RetentionPeriod> RetentionOffer::bestPeriods() const
{
    QList<RetentionPeriod> out = periods;
    std::stable_sort(out.begin(), out.end(), [](const RetentionPeriod& a, const RetentionPeriod& b) {
        if (a.perMonth() != b.perMonth())
            return a.perMonth() < b.perMonth();
        return a.months() > b.months();
    });
    if (out.size() > 4)
        out.resize(4);
    return out;
}
