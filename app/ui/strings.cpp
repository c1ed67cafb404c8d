#include "ui/strings.h"
#include "ui/text_fill.h"

#include "ui/format.h"
#include "ui/state/plans.h"
#include "ui/strings_table.h"

#include "tarnwick/build_settings.h"

#include <QHash>
#include <QSet>

namespace {

// The set-up steps that name the service's public site show the address the
// build is made for.
const QSet<QString>& siteKeys()
{
    static const QSet<QString> keys{"install_pc_step_site", "mobile_wiz_android_step_open", "mobile_wiz_iphone_step_open",
                                    "mobile_wiz_android_site", "mobile_wiz_iphone_site"};
    return keys;
}

struct Pair {
    QString ru;
    QString en;
};

const QHash<QString, Pair>& table()
{
    static const QHash<QString, Pair> byKey = [] {
        QHash<QString, Pair> h;
        const auto entries = stringsTable();
        h.reserve(qsizetype(entries.size()));
        const QString site = QString::fromUtf8(build_settings::kMainSite);
        for (const StringsEntry& e : entries) {
            const QString key = QString::fromUtf8(e.key);
            Pair pair{QString::fromUtf8(e.ru), QString::fromUtf8(e.en)};
            if (siteKeys().contains(key)) {
                pair.ru.replace(QStringLiteral("{domain}"), site);
                pair.en.replace(QStringLiteral("{domain}"), site);
            }
            h.insert(key, pair);
        }
        return h;
    }();
    return byKey;
}

qint64 nonNegativeMod(qint64 n, qint64 m)
{
    const qint64 r = n % m;
    return r < 0 ? r + m : r;
}

// Whole days between the calendar dates of two times, as they are given.
qint64 calendarDaysBetween(const QDateTime& from, const QDateTime& to)
{
    return from.date().daysTo(to.date());
}

}  // namespace

bool Strings::has(const QString& key)
{
    return table().contains(key);
}

QString Strings::get(const QString& key) const
{
    const auto it = table().constFind(key);
    if (it == table().constEnd())
        return key;
    const QString& text = language == AppLanguage::en ? it->en : it->ru;
    if (!text.isEmpty())
        return text;
    if (!it->ru.isEmpty())
        return it->ru;
    return key;
}

QString Strings::fill(const QString& key, const QString& name, const TextValue& value) const
{
    QString text = get(key);
    const QString placeholder = QLatin1Char('{') + name + QLatin1Char('}');
    const qsizetype at = text.indexOf(placeholder);
    if (at >= 0)
        text.replace(at, placeholder.size(), value.text());
    return text;
}

QString Strings::fillAll(const QString& key, const TextValues& values) const
{
    // One pass over the table text: a placeholder is looked up among the
    // values (the first entry of that name wins) and the value is copied out
    // without being read again.
    return fillPlaceholders(get(key), values);
}

QString fillPlaceholders(const QString& text, const TextValues& values)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            if (close > i) {
                const QStringView name = QStringView(text).mid(i + 1, close - i - 1);
                const auto hit = std::find_if(values.begin(), values.end(),
                                              [&](const auto& entry) { return entry.first == name; });
                if (hit != values.end()) {
                    out += hit->second.text();
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text.at(i);
        ++i;
    }
    return out;
}

QString Strings::pluralKey(qint64 n, const QString& base) const
{
    if (language == AppLanguage::en)
        return base + (n == 1 ? QStringLiteral("_one") : QStringLiteral("_many"));
    const qint64 mod10 = nonNegativeMod(n, 10);
    const qint64 mod100 = nonNegativeMod(n, 100);
    if (mod10 == 1 && mod100 != 11)
        return base + QStringLiteral("_one");
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14))
        return base + QStringLiteral("_few");
    return base + QStringLiteral("_many");
}

QString Strings::countText(qint64 n, const QString& base) const
{
    return fill(pluralKey(n, base), QStringLiteral("n"), n);
}

QString Strings::rateLimited(std::optional<qint64> seconds) const
{
    if (!seconds || *seconds < 1)
        return get(QStringLiteral("trial_err_rate_limited"));
    return fill(QStringLiteral("trial_err_rate_limited_in"), QStringLiteral("n"), (*seconds + 59) / 60);
}

QString Strings::daysLeftStatus(qint64 n) const
{
    return countText(n, QStringLiteral("home_card_days_left"));
}

// The label families follow each language's own plural rule: English says
// "21 days", Russian "21 день".
QString Strings::daysLabel(qint64 n) const
{
    return countText(n, QStringLiteral("days"));
}

QString Strings::monthsLabel(qint64 n) const
{
    return countText(n, QStringLiteral("months"));
}

QString Strings::devicesLabel(qint64 n) const
{
    return countText(n, QStringLiteral("devices"));
}

QString Strings::daysLabelIn(qint64 n) const
{
    return countText(n, QStringLiteral("days"));
}

QString Strings::daysUnit(qint64 n) const
{
    QString label = daysLabel(n);
    const QString digits = QString::number(n);
    const qsizetype at = label.indexOf(digits);
    if (at >= 0)
        label.remove(at, digits.size());
    return label.trimmed();
}

QString Strings::trialLeftLine(qint64 days) const
{
    if (days < 1)
        return get(QStringLiteral("plans_trial_left_less"));
    return countText(days, QStringLiteral("plans_trial_left"));
}

QString Strings::pvTrialLeft(qint64 days) const
{
    if (days > 0)
        return countText(days, QStringLiteral("pv_trial_left"));
    return get(QStringLiteral("pv_trial_left_less"));
}

QString Strings::familyTitle(const QString& familyCode, const QString& fallback) const
{
    if (language != AppLanguage::ru && (familyCode == QLatin1String("personal") || familyCode == QLatin1String("family")))
        return get(QStringLiteral("plan_family_") + familyCode);
    return fallback;
}

QString Strings::planName(const QString& familyCode, const QString& title) const
{
    if (!title.trimmed().isEmpty())
        return familyTitle(familyCode, title);
    const QString key = QStringLiteral("plan_family_") + familyCode;
    if (has(key))
        return get(key);
    return familyCode;
}

QString Strings::date(const QDateTime& time) const
{
    return formatDate(time, language == AppLanguage::en);
}

QString Strings::plansStamp(const QDateTime& stamp, const QDateTime& now) const
{
    return formatDayMonth(stamp, language == AppLanguage::en, plansStampNeedsYear(stamp, now));
}

bool Strings::usableFigures(const PlanChangeFigures& p)
{
    return p.fromServer && p.expireAt && p.expireAt->isValid() && p.remainingDays && *p.remainingDays > 0 &&
           p.convertedDays;
}

QString Strings::planChangeLine(const PlanChangeFigures& p, const QString& oldTitle, const QString& newTitle) const
{
    if (usableFigures(p)) {
        if (p.samePlan)
            return fillAll(QStringLiteral("plan_change_same"),
                           {{"plan", newTitle},
                            {"date", date(*p.expireAt)},
                            {"left", countText(*p.remainingDays, QStringLiteral("plan_change_left_dat"))}});
        return fillAll(QStringLiteral("plan_change_upgrade"),
                       {{"from", oldTitle},
                        {"to", newTitle},
                        {"date", date(*p.expireAt)},
                        {"left", countText(*p.remainingDays, QStringLiteral("plan_change_left_acc"))},
                        {"m", daysLabelIn(*p.convertedDays)}});
    }
    if (p.samePlan)
        return get(QStringLiteral("plan_change_same_plain"));
    return fillAll(QStringLiteral("plan_change_other_plain"), {{"from", oldTitle}, {"to", newTitle}});
}

QString Strings::planChangeDowngradeBody(const PlanChangeFigures& p, const QString& oldTitle,
                                         const QString& newTitle) const
{
    if (!usableFigures(p))
        return fillAll(QStringLiteral("plan_change_other_plain"), {{"from", oldTitle}, {"to", newTitle}});
    QString left = countText(*p.remainingDays, QStringLiteral("plan_change_left_acc"));
    if (!left.isEmpty())
        left[0] = left.at(0).toLower();
    TextValues values{{"from", oldTitle},
                      {"to", newTitle},
                      {"date", date(*p.expireAt)},
                      {"left", left},
                      {"m", daysLabelIn(*p.convertedDays)}};
    if (p.fromDeviceLimit && p.toDeviceLimit && *p.fromDeviceLimit != *p.toDeviceLimit) {
        values.emplace_back("to_dev", *p.toDeviceLimit);
        values.emplace_back("from_dev", *p.fromDeviceLimit);
        return fillAll(QStringLiteral("plan_change_downgrade"), values);
    }
    return fillAll(QStringLiteral("plan_change_downgrade_no_devices"), values);
}

QString Strings::payRepeatBody(qint64 minutesAgo, const QString& planTitle,
                               const std::optional<QDateTime>& paidUntil) const
{
    const QString m = countText(minutesAgo, QStringLiteral("pay_repeat_minutes"));
    if (!paidUntil || !paidUntil->isValid())
        return fillAll(QStringLiteral("pay_repeat_body_no_date"), {{"plan", planTitle}, {"m", m}});
    return fillAll(QStringLiteral("pay_repeat_body"), {{"plan", planTitle}, {"m", m}, {"date", date(*paidUntil)}});
}

QString Strings::payDiscountApplied(qint64 serverRub, qint64 shownRub) const
{
    return fillAll(QStringLiteral("pay_discount_applied"),
                   {{"server", formatRub(serverRub)}, {"shown", formatRub(shownRub)}});
}

QString Strings::payOfferGone(const QString& key, const std::optional<QString>& newPrice) const
{
    if (!newPrice)
        return get(key);
    return get(key) + QLatin1Char(' ') + fill(QStringLiteral("pay_offer_new_price"), QStringLiteral("p"), *newPrice);
}

QString Strings::authCodeHint(const QString& email) const
{
    return fill(QStringLiteral("auth_code_hint"), QStringLiteral("email"), email);
}

QString Strings::authRequiredConnect(const QString& email) const
{
    return fill(QStringLiteral("auth_required_connect_email"), QStringLiteral("email"), email);
}

QString Strings::authVerifyBonus(qint64 days) const
{
    return fill(QStringLiteral("auth_verify_bonus"), QStringLiteral("n"), days);
}

namespace {

std::optional<QString> platformWord(const SessionDeviceText& device)
{
    const QString p = device.platform.value_or(QString());
    if (p == QLatin1String("android"))
        return QStringLiteral("Android");
    if (p == QLatin1String("windows"))
        return QStringLiteral("Windows");
    return std::nullopt;
}

QString withNote(const QString& text, std::initializer_list<std::optional<QString>> notes)
{
    QStringList present;
    for (const auto& note : notes)
        if (note)
            present << *note;
    const QString joined = present.join(QStringLiteral(", "));
    return joined.isEmpty() ? text : text + QStringLiteral(" (") + joined + QLatin1Char(')');
}

QString platformKey(const SessionDeviceText& device, const char* suffix)
{
    const QString p = device.platform.value_or(QString());
    const QString kind = p == QLatin1String("android")   ? QStringLiteral("android")
                         : p == QLatin1String("windows") ? QStringLiteral("windows")
                                                         : QStringLiteral("other");
    return QStringLiteral("session_dev_") + kind + QLatin1Char('_') + QLatin1String(suffix);
}

}  // namespace

QString Strings::deviceFrom(const SessionDeviceText& device) const
{
    if (device.deviceName)
        return withNote(fill(QStringLiteral("session_dev_named"), QStringLiteral("name"), *device.deviceName),
                        {platformWord(device)});
    return get(platformKey(device, "from"));
}

QString Strings::deviceOn(const SessionDeviceText& device, const std::optional<QDateTime>& now) const
{
    const std::optional<QString> note = now ? lastSeen(device.lastSeenAt, *now) : std::nullopt;
    if (device.deviceName)
        return withNote(fill(QStringLiteral("session_dev_named"), QStringLiteral("name"), *device.deviceName),
                        {platformWord(device), note});
    return withNote(get(platformKey(device, "on")), {note});
}

std::optional<QString> Strings::lastSeen(const std::optional<QDateTime>& seen, const QDateTime& now) const
{
    if (!seen || !seen->isValid())
        return std::nullopt;
    if (seen->msecsTo(now) < 3'600'000)
        return get(QStringLiteral("session_seen_now"));
    const qint64 days = calendarDaysBetween(seen->toLocalTime(), now.toLocalTime());
    if (days <= 0)
        return get(QStringLiteral("session_seen_today"));
    if (days == 1)
        return get(QStringLiteral("session_seen_yesterday"));
    return fill(QStringLiteral("session_seen_days"), QStringLiteral("days"), countText(days, QStringLiteral("days")));
}

QString Strings::joinWithAnd(const QStringList& items) const
{
    if (items.isEmpty())
        return QString();
    if (items.size() == 1)
        return items.first();
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QLatin1Char(' ') +
           get(QStringLiteral("session_list_and")) + QLatin1Char(' ') + items.last();
}

std::optional<std::pair<QString, QString>> Strings::revokedSignInParts(const RevocationText& r) const
{
    if (r.reason == QLatin1String("password_reset"))
        return std::pair{get(QStringLiteral("revoked_password_reset")), get(QStringLiteral("revoked_password_reset_sub"))};
    if (r.reason != QLatin1String("session_limit") && r.reason != QLatin1String("session_cap"))
        return std::nullopt;
    if (!r.by)
        return std::pair{get(QStringLiteral("revoked_over_limit")), get(QStringLiteral("revoked_sign_in_again"))};
    const QString title = fill(QStringLiteral("revoked_by"), QStringLiteral("device"), deviceFrom(*r.by));
    QStringList body;
    if (r.deviceLimit && r.reason == QLatin1String("session_limit"))
        body << fill(QStringLiteral("revoked_by_limit"), QStringLiteral("devices"),
                     countText(*r.deviceLimit, QStringLiteral("devices")));
    body << get(QStringLiteral("revoked_sign_in_again"));
    return std::pair{title, body.join(QLatin1Char(' '))};
}

QString Strings::endedSessionsBody(const EndedSessionsText& ended, const QDateTime& now) const
{
    const bool one = ended.devices.size() == 1;
    QString names;
    if (one) {
        names = deviceOn(ended.devices.first(), now);
    } else {
        QStringList parts;
        for (const auto& d : ended.devices)
            parts << deviceOn(d, std::nullopt);
        names = joinWithAnd(parts);
    }
    if (ended.reason == QLatin1String("session_limit")) {
        const QString lead = ended.deviceLimit
                                 ? fill(QStringLiteral("ended_plan_limit"), QStringLiteral("devices"),
                                        countText(*ended.deviceLimit, QStringLiteral("devices")))
                                 : get(QStringLiteral("ended_plan_limit_unknown"));
        return lead + QLatin1Char(' ') +
               fill(one ? QStringLiteral("ended_session_one") : QStringLiteral("ended_session_many"),
                    QStringLiteral("device"), names);
    }
    return get(QStringLiteral("ended_cap_lead")) + QLatin1Char(' ') +
           fill(one ? QStringLiteral("ended_cap_one") : QStringLiteral("ended_cap_many"), QStringLiteral("device"), names);
}

QString Strings::noticeAge(const QDateTime& time, const QDateTime& now) const
{
    const qint64 days = calendarDaysBetween(time, now);
    if (days < 1)
        return get(QStringLiteral("notices_today"));
    if (days == 1)
        return get(QStringLiteral("notices_yesterday"));
    return fill(QStringLiteral("notices_days_ago"), QStringLiteral("n"), days);
}

QStringList Strings::positiveCounts(std::initializer_list<std::pair<qint64, const char*>> counts) const
{
    QStringList parts;
    for (const auto& [n, base] : counts)
        if (n > 0)
            parts << countText(n, QString::fromLatin1(base));
    return parts;
}

QString Strings::bypassGroupCount(qint64 apps, qint64 sites) const
{
    return positiveCounts({{sites, "wl_preset_sites"}, {apps, "wl_server_apps"}}).join(QLatin1Char(' ') + get(QStringLiteral("wl_cat_and")) + QLatin1Char(' '));
}

QString Strings::bypassCategory(const QString& wireName) const
{
    return get(QStringLiteral("wl_cat_") + wireName);
}

QString Strings::bypassExamples(const QStringList& names) const
{
    if (names.size() <= 3)
        return names.join(QStringLiteral(", "));
    return names.mid(0, 3).join(QStringLiteral(", ")) + QLatin1Char(' ') +
           fill(QStringLiteral("wl_cat_more"), QStringLiteral("n"), names.size() - 3);
}

QString Strings::bypassListUpdated(const QDateTime& updated, const QDateTime& now) const
{
    const qint64 days = calendarDaysBetween(updated.toLocalTime(), now.toLocalTime());
    if (days <= 0)
        return get(QStringLiteral("wl_server_updated_today"));
    if (days == 1)
        return get(QStringLiteral("wl_server_updated_yesterday"));
    if (days > 30)
        return fill(QStringLiteral("wl_server_updated_date"), QStringLiteral("date"), date(updated));
    return fill(QStringLiteral("wl_server_updated_days"), QStringLiteral("days"), countText(days, QStringLiteral("days")));
}

QString Strings::serverListSummary(qint64 apps, qint64 sites) const
{
    const QStringList parts =
        QStringList{countText(sites, QStringLiteral("wl_preset_sites"))} + positiveCounts({{apps, "wl_server_apps"}});
    return parts.join(QStringLiteral(" · "));
}

QString Strings::presetComposition(qint64 apps, qint64 sites) const
{
    return positiveCounts({{apps, "wl_preset_apps"}, {sites, "wl_preset_sites"}}).join(QStringLiteral(" · "));
}
