#include "core/pay_checks.h"

#include "core/iso_time.h"
#include "core/plan_family.h"

#include <chrono>

namespace {

constexpr qint64 kRecentWindowMs = 30 * 60'000;

std::optional<QString> nonBlank(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString t = text->trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

std::optional<QDateTime> storedTime(const Json& object, const char* key)
{
    const auto text = json_read::text(object, key);
    const auto t = text ? parseIsoDateTime(*text) : std::nullopt;
    return t ? std::optional<QDateTime>(dateTimeOf(*t).toUTC()) : std::nullopt;
}

QString storedText(const Json& object, const char* key)
{
    const Json* v = json_read::member(object, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

}  // namespace

QString RecentPay::family() const
{
    return familyOfCode(plan).value_or(QString());
}

void LastPayMemory::record(const std::optional<QString>& accountId, const QDateTime& paidAt, const QString& planCode,
                           const QString& planTitle, const std::optional<QDateTime>& paidUntil)
{
    at_ = paidAt.toUTC();
    plan_ = planCode;
    title_ = planTitle;
    until_ = paidUntil ? std::optional<QDateTime>(paidUntil->toUTC()) : std::nullopt;
    account_ = nonBlank(accountId);
}

void LastPayMemory::restore(const Json& value)
{
    if (!value.is_object())
        return;
    const auto at = storedTime(value, "at");
    if (!at || (at_ && !(*at > *at_)))
        return;
    at_ = at;
    plan_ = storedText(value, "plan");
    title_ = storedText(value, "title");
    until_ = storedTime(value, "until");
    const Json* account = json_read::member(value, "account");
    account_ = account && account->is_string()
                   ? nonBlank(QString::fromStdString(account->get<std::string>()))
                   : std::nullopt;
}

Json LastPayMemory::toJson() const
{
    Json out = Json::object();
    if (!at_)
        return out;
    out["at"] = jsonText(isoUtcText(*at_));
    out["plan"] = jsonText(plan_);
    out["title"] = jsonText(title_);
    if (until_)
        out["until"] = jsonText(isoUtcText(*until_));
    if (account_)
        out["account"] = jsonText(*account_);
    return out;
}

std::optional<RecentPay> LastPayMemory::recentAt(const QDateTime& now, const std::optional<QString>& accountId) const
{
    if (!at_)
        return std::nullopt;
    const auto asked = nonBlank(accountId);
    if (account_ && asked && *account_ != *asked)
        return std::nullopt;
    const qint64 d = at_->msecsTo(now);
    if (d <= -kRecentWindowMs || d >= kRecentWindowMs)
        return std::nullopt;
    const qint64 minutes = d / 60'000;
    return RecentPay{minutes > 0 ? static_cast<int>(minutes) : 1, plan_, title_, until_};
}

PayAmountVerdict payAmountVerdict(std::optional<qint64> serverAmountRub, qint64 shownRub)
{
    if (!serverAmountRub || *serverAmountRub == shownRub)
        return PayAmountVerdict::same;
    return *serverAmountRub < shownRub ? PayAmountVerdict::lower : PayAmountVerdict::higher;
}

QString payPriceLowerLogLine(qint64 serverAmountRub, qint64 shownRub)
{
    return QStringLiteral("pay_price_lower shown=%1 server=%2 auto=1")
        .arg(QString::number(shownRub), QString::number(serverAmountRub));
}

QString payRepeatGuardLogLine(bool payAgain)
{
    return QStringLiteral("pay_repeat_guard shown=1 choice=") +
           (payAgain ? QStringLiteral("again") : QStringLiteral("cancel"));
}
