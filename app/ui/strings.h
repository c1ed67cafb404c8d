// Every UI text by key for one language, and the sentences composed from
// several texts, counts, names, prices and dates.
#pragma once

#include "core/text_lookup.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

enum class AppLanguage { ru, en };

// A placeholder value: integers in plain decimal digits, texts as they are.
class TextValue {
public:
    TextValue(QString text) : text_(std::move(text)) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    TextValue(T n) : text_(QString::number(n))
    {
    }
    const QString& text() const { return text_; }

private:
    QString text_;
};

// Placeholder name → value, in order.
using TextValues = std::vector<std::pair<QString, TextValue>>;

// What the session texts read of a device (name, platform word, last seen).
struct SessionDeviceText {
    std::optional<QString> deviceName;
    std::optional<QString> platform;
    std::optional<QDateTime> lastSeenAt;
};

// What the sign-in texts read of a revocation.
struct RevocationText {
    QString reason;
    std::optional<SessionDeviceText> by;
    std::optional<qint64> deviceLimit;
};

// What the dialog of ended sessions reads.
struct EndedSessionsText {
    QString reason;
    QList<SessionDeviceText> devices;
    std::optional<qint64> deviceLimit;
};

// What the plan-change sentences read of a preview.
struct PlanChangeFigures {
    bool samePlan = false;
    bool fromServer = false;
    std::optional<QDateTime> expireAt;
    std::optional<qint64> remainingDays;
    std::optional<qint64> convertedDays;
    std::optional<qint64> fromDeviceLimit;
    std::optional<qint64> toDeviceLimit;
};

namespace strings_detail {
// Reads a record field that may be held as an optional, a pointer, or a plain
// value whose empty state means "none".
template <class T>
std::optional<T> present(const std::optional<T>& v) { return v; }
template <class T>
std::optional<T> present(const std::shared_ptr<T>& v) { return v ? std::optional<T>(*v) : std::nullopt; }
template <class T>
std::optional<T> present(const T* v) { return v ? std::optional<T>(*v) : std::nullopt; }
inline std::optional<QString> present(const QString& v) { return v.isNull() ? std::nullopt : std::optional<QString>(v); }
inline std::optional<QDateTime> present(const QDateTime& v) { return v.isValid() ? std::optional<QDateTime>(v) : std::nullopt; }
template <std::integral T>
std::optional<T> present(T v) { return v; }

template <class V>
std::optional<qint64> count(const V& v)
{
    const auto p = present(v);
    return p ? std::optional<qint64>(static_cast<qint64>(*p)) : std::nullopt;
}

// Reads a named member of a record, whether the record keeps it as a public
// field or behind an accessor of the same name.
#define TARNWICK_STRINGS_MEMBER(member)                        \
    template <class R>                                         \
    decltype(auto) member(const R& r)                          \
        requires requires { r.member(); } || requires { r.member; } \
    {                                                          \
        if constexpr (requires { r.member(); })                \
            return r.member();                                 \
        else                                                   \
            return (r.member);                                 \
    }
TARNWICK_STRINGS_MEMBER(reason)
TARNWICK_STRINGS_MEMBER(by)
TARNWICK_STRINGS_MEMBER(deviceLimit)
TARNWICK_STRINGS_MEMBER(devices)
TARNWICK_STRINGS_MEMBER(deviceName)
TARNWICK_STRINGS_MEMBER(platform)
TARNWICK_STRINGS_MEMBER(lastSeenAt)
TARNWICK_STRINGS_MEMBER(kind)
TARNWICK_STRINGS_MEMBER(fromServer)
TARNWICK_STRINGS_MEMBER(expireAt)
TARNWICK_STRINGS_MEMBER(remainingDays)
TARNWICK_STRINGS_MEMBER(convertedDays)
TARNWICK_STRINGS_MEMBER(fromDeviceLimit)
TARNWICK_STRINGS_MEMBER(toDeviceLimit)
TARNWICK_STRINGS_MEMBER(minutesAgo)
#undef TARNWICK_STRINGS_MEMBER

template <class D>
SessionDeviceText deviceText(const D& d)
{
    return {present(deviceName(d)), present(platform(d)), present(lastSeenAt(d))};
}
}  // namespace strings_detail

class Strings : public TextLookup {
public:
    explicit Strings(AppLanguage language = AppLanguage::ru) : language(language) {}

    AppLanguage language;

    bool isRussian() const { return language == AppLanguage::ru; }

    // The text of `key`; Russian when the pair lacks this language; the key
    // itself when the table lacks it (so a missing key shows up on screen).
    QString get(const QString& key) const;
    // `get` with the first "{name}" replaced by the value.
    QString fill(const QString& key, const QString& name, const TextValue& value) const;
    // The same two as core asks for them.
    QString text(const QString& key) const override { return get(key); }
    QString textWith(const QString& key, const QString& name, const QString& value) const override
    {
        return fill(key, name, value);
    }
    // `get` with every "{name}" of each entry replaced by its value. Placeholders
    // are read from the table text only: braces inside an inserted value (a
    // device called "{n}") stay as they are.
    QString fillAll(const QString& key, const TextValues& values) const;
    // base + "_one", "_few" or "_many" by the language's plural rule.
    QString pluralKey(qint64 n, const QString& base) const;

    // Composition.
    QString rateLimited(std::optional<qint64> seconds) const;
    QString daysLeftStatus(qint64 n) const;
    QString daysLabel(qint64 n) const;
    QString monthsLabel(qint64 n) const;
    QString devicesLabel(qint64 n) const;
    QString daysLabelIn(qint64 n) const;
    QString daysUnit(qint64 n) const;
    QString trialLeftLine(qint64 days) const;
    QString pvTrialLeft(qint64 days) const;
    QString familyTitle(const QString& familyCode, const QString& fallback) const;
    QString planName(const QString& familyCode, const QString& title) const;
    QString date(const QDateTime& time) const;
    QString plansStamp(const QDateTime& stamp, const QDateTime& now = QDateTime::currentDateTime()) const;

    template <class Preview>
        requires requires(const Preview& p) { strings_detail::kind(p); strings_detail::remainingDays(p); }
    QString planChangeLine(const Preview& preview, const QString& oldTitle, const QString& newTitle) const
    {
        return planChangeLine(figuresOf(preview), oldTitle, newTitle);
    }
    template <class Preview>
        requires requires(const Preview& p) { strings_detail::kind(p); strings_detail::remainingDays(p); }
    QString planChangeDowngradeBody(const Preview& preview, const QString& oldTitle, const QString& newTitle) const
    {
        return planChangeDowngradeBody(figuresOf(preview), oldTitle, newTitle);
    }

    template <class RecentPay>
        requires requires(const RecentPay& r) { strings_detail::minutesAgo(r); }
    QString payRepeatBody(const RecentPay& recent, const QString& planTitle,
                          const std::optional<QDateTime>& paidUntil) const
    {
        return payRepeatBody(static_cast<qint64>(strings_detail::minutesAgo(recent)), planTitle, paidUntil);
    }
    QString payDiscountApplied(qint64 serverRub, qint64 shownRub) const;
    QString payOfferGone(const QString& key, const std::optional<QString>& newPrice) const;
    QString authCodeHint(const QString& email) const;
    QString authRequiredConnect(const QString& email) const;
    QString authVerifyBonus(qint64 days) const;

    // (title, body), or nothing for reasons that need no sign-in texts.
    template <class Revocation>
        requires requires(const Revocation& r) {
            strings_detail::reason(r);
            strings_detail::by(r);
            strings_detail::deviceLimit(r);
        }
    std::optional<std::pair<QString, QString>> revokedSignInParts(const Revocation& r) const
    {
        using namespace strings_detail;
        RevocationText t{QString(reason(r)), std::nullopt, count(deviceLimit(r))};
        if (const auto by = present(strings_detail::by(r)))
            t.by = strings_detail::deviceText(*by);
        return revokedSignInParts(t);
    }
    template <class Ended>
        requires requires(const Ended& e) {
            strings_detail::reason(e);
            strings_detail::devices(e);
            strings_detail::deviceLimit(e);
        }
    QString endedSessionsBody(const Ended& e, const QDateTime& now) const
    {
        using namespace strings_detail;
        EndedSessionsText t{QString(reason(e)), {}, count(deviceLimit(e))};
        for (const auto& d : strings_detail::devices(e))
            t.devices.append(strings_detail::deviceText(d));
        return endedSessionsBody(t, now);
    }

    QString noticeAge(const QDateTime& time, const QDateTime& now) const;
    QString bypassGroupCount(qint64 apps, qint64 sites) const;
    // The category by its wire name ("bank", "gov", …).
    QString bypassCategory(const QString& wireName) const;
    QString bypassExamples(const QStringList& names) const;
    QString bypassListUpdated(const QDateTime& updated, const QDateTime& now) const;
    QString serverListSummary(qint64 apps, qint64 sites) const;
    QString presetComposition(qint64 apps, qint64 sites) const;

private:
    template <class Preview>
    static PlanChangeFigures figuresOf(const Preview& p)
    {
        using namespace strings_detail;
        using Kind = std::remove_cvref_t<decltype(kind(p))>;
        return {kind(p) == Kind::same,
                static_cast<bool>(fromServer(p)),
                present(expireAt(p)),
                count(remainingDays(p)),
                count(convertedDays(p)),
                count(fromDeviceLimit(p)),
                count(toDeviceLimit(p))};
    }

    // Whether the table has `key`.
    static bool has(const QString& key);
    QString planChangeLine(const PlanChangeFigures& preview, const QString& oldTitle, const QString& newTitle) const;
    QString planChangeDowngradeBody(const PlanChangeFigures& preview, const QString& oldTitle,
                                    const QString& newTitle) const;
    QString payRepeatBody(qint64 minutesAgo, const QString& planTitle, const std::optional<QDateTime>& paidUntil) const;
    std::optional<std::pair<QString, QString>> revokedSignInParts(const RevocationText& revocation) const;
    QString endedSessionsBody(const EndedSessionsText& ended, const QDateTime& now) const;

    QString countText(qint64 n, const QString& base) const;
    // The count texts of the families whose count is above 0, in order.
    QStringList positiveCounts(std::initializer_list<std::pair<qint64, const char*>> counts) const;
    QString deviceFrom(const SessionDeviceText& device) const;
    QString deviceOn(const SessionDeviceText& device, const std::optional<QDateTime>& now) const;
    std::optional<QString> lastSeen(const std::optional<QDateTime>& seen, const QDateTime& now) const;
    QString joinWithAnd(const QStringList& items) const;
    static bool usableFigures(const PlanChangeFigures& p);
};
