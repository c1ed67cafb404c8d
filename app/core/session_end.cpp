#include "core/session_end.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

const QStringList kRevocationReasons = {
    QStringLiteral("session_limit"), QStringLiteral("session_cap"), QStringLiteral("password_reset"),
    QStringLiteral("rotated"),       QStringLiteral("admin"),       QStringLiteral("other"),
};

bool isLimitReason(const QString& reason)
{
    return reason == QStringLiteral("session_limit") || reason == QStringLiteral("session_cap");
}

bool isSpace(char32_t c)
{
    return QChar::isSpace(c);
}

// Unicode-aware trim: every white-space code point counts, not only the blank.
QString trimUnicode(const QString& s)
{
    const QList<uint> cps = s.toUcs4();
    qsizetype begin = 0;
    qsizetype end = cps.size();
    while (begin < end && isSpace(cps[begin]))
        ++begin;
    while (end > begin && isSpace(cps[end - 1]))
        --end;
    QList<uint> kept = cps.mid(begin, end - begin);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

bool isDroppedFormat(char32_t c)
{
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF;
}

std::optional<QDateTime> parseIsoDate(const QString& raw)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QString text = trimUnicode(raw);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    if (m.hasCaptured(4)) {
        int ms = 0;
        if (m.hasCaptured(7))
            ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
        if (!time.isValid())
            return std::nullopt;
    }
    // Without a zone the fields are taken as UTC, never as local time.
    QDateTime result(date, time, Qt::UTC);
    if (m.hasCaptured(8)) {
        const QString zone = m.captured(8);
        if (zone.compare(QStringLiteral("z"), Qt::CaseInsensitive) != 0) {
            QString digits = zone.mid(1);
            digits.remove(QLatin1Char(':'));
            const int hours = digits.left(2).toInt();
            const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            const int offset = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
            result = result.addSecs(-offset);
        }
    }
    return result;
}

QString yesNo(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

bool hasEmail(const std::optional<QString>& email)
{
    return email && !trimUnicode(*email).isEmpty();
}

}  // namespace

namespace session_end_rules {

std::optional<QString> tag(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString t = trimUnicode(QString::fromStdString(value.get<std::string>())).toLower();
    static const QRegularExpression re(QStringLiteral("^[a-z0-9_.\\-]+$"));
    if (t.isEmpty() || t.size() > 24 || !re.match(t).hasMatch())
        return std::nullopt;
    return t;
}

std::optional<QString> platform(const Json& value)
{
    auto t = tag(value);
    if (!t)
        return std::nullopt;
    if (*t == QStringLiteral("modern") || *t == QStringLiteral("legacy"))
        return QStringLiteral("windows");
    if (*t == QStringLiteral("macos") || *t == QStringLiteral("macos-legacy"))
        return QStringLiteral("macos");
    return t;
}

std::optional<int> positiveInteger(const Json& value)
{
    if (!value.is_number())
        return std::nullopt;
    const auto n = json_read::integer(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!n || *n <= 0)
        return std::nullopt;
    return static_cast<int>(*n);
}

std::optional<QDateTime> date(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return parseIsoDate(QString::fromStdString(value.get<std::string>()));
}

}  // namespace session_end_rules

namespace rules = session_end_rules;

std::optional<QString> cleanServerText(const QString& value)
{
    QList<char32_t> out;
    for (char32_t c : value.toUcs4()) {
        if (c == U'"' || isDroppedFormat(c))
            continue;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            c = U' ';
        out.append(c);
    }
    // Split at white-space runs and join with single blanks.
    QList<char32_t> joined;
    bool pendingBlank = false;
    for (char32_t c : out) {
        if (isSpace(c)) {
            pendingBlank = !joined.isEmpty();
            continue;
        }
        if (pendingBlank)
            joined.append(U' ');
        pendingBlank = false;
        joined.append(c);
    }
    if (joined.isEmpty())
        return std::nullopt;
    if (joined.size() > 64) {
        joined = joined.mid(0, 64);
        while (!joined.isEmpty() && isSpace(joined.last()))
            joined.removeLast();
        joined.append(U'\u2026');
    }
    return QString::fromUcs4(joined.constData(), joined.size());
}

std::optional<QString> cleanServerText(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return cleanServerText(QString::fromStdString(value.get<std::string>()));
}

SessionDevice::SessionDevice(std::optional<QString> deviceName, std::optional<QString> platform,
                             std::optional<QDateTime> lastSeenAt)
    : deviceName_(std::move(deviceName)), platform_(std::move(platform)), lastSeenAt_(std::move(lastSeenAt))
{
}

std::optional<SessionDevice> SessionDevice::tryParse(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json* name = json_read::member(value, "deviceName");
    const Json* plat = json_read::member(value, "platform");
    const Json* seen = json_read::member(value, "lastSeenAt");
    return SessionDevice(name ? cleanServerText(*name) : std::nullopt, plat ? rules::platform(*plat) : std::nullopt,
                         seen ? rules::date(*seen) : std::nullopt);
}

SessionRevocation::SessionRevocation(QString reason, std::optional<SessionDevice> by, std::optional<int> deviceLimit)
    : reason_(std::move(reason)), by_(std::move(by)), deviceLimit_(deviceLimit)
{
}

std::optional<SessionRevocation> SessionRevocation::fromErrorBody(const QString& body)
{
    const auto parsed = json_read::parse(body.toUtf8());
    if (!parsed)
        return std::nullopt;
    return fromErrorBody(*parsed);
}

std::optional<SessionRevocation> SessionRevocation::fromErrorBody(const Json& body)
{
    if (!body.is_object())
        return std::nullopt;
    const Json* context = json_read::member(body, "context");
    return context ? tryParse(*context) : std::nullopt;
}

std::optional<SessionRevocation> SessionRevocation::tryParse(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json* rawReason = json_read::member(value, "reason");
    std::optional<QString> reason = rawReason ? rules::tag(*rawReason) : std::nullopt;
    if (!reason || !kRevocationReasons.contains(*reason))
        reason = QStringLiteral("other");
    std::optional<SessionDevice> by;
    std::optional<int> limit;
    if (isLimitReason(*reason)) {
        if (const Json* b = json_read::member(value, "by"))
            by = SessionDevice::tryParse(*b);
        if (const Json* l = json_read::member(value, "deviceLimit"))
            limit = rules::positiveInteger(*l);
    }
    return SessionRevocation(*reason, std::move(by), limit);
}

QString SessionRevocation::encode() const
{
    Json out = Json::object();
    out["reason"] = jsonText(reason_);
    if (by_) {
        Json device = Json::object();
        if (by_->deviceName())
            device["deviceName"] = jsonText(*by_->deviceName());
        if (by_->platform())
            device["platform"] = jsonText(*by_->platform());
        out["by"] = std::move(device);
    }
    if (deviceLimit_)
        out["deviceLimit"] = *deviceLimit_;
    return jsonCompact(out);
}

std::optional<SessionRevocation> SessionRevocation::decode(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const auto parsed = json_read::parse(text.toUtf8());
    if (!parsed)
        return std::nullopt;
    return tryParse(*parsed);
}

QString SessionRevocation::logLine() const
{
    const QString platform = by_ && by_->platform() ? *by_->platform() : QStringLiteral("?");
    return QStringLiteral("session revoked reason=") + reason_ + QStringLiteral(" by=") + platform;
}

EndedSessions::EndedSessions(QString reason, QList<SessionDevice> devices, std::optional<int> deviceLimit)
    : reason_(std::move(reason)), devices_(std::move(devices)), deviceLimit_(deviceLimit)
{
}

std::optional<EndedSessions> EndedSessions::tryParse(const Json& value)
{
    const Json* list = json_read::array(value, "devices");
    if (!list)
        return std::nullopt;
    QList<SessionDevice> devices;
    for (const Json& item : *list) {
        if (auto d = SessionDevice::tryParse(item))
            devices.append(*d);
    }
    if (devices.isEmpty())
        return std::nullopt;
    const Json* rawReason = json_read::member(value, "reason");
    std::optional<QString> reason = rawReason ? rules::tag(*rawReason) : std::nullopt;
    const Json* rawLimit = json_read::member(value, "deviceLimit");
    return EndedSessions(reason.value_or(QStringLiteral("?")), std::move(devices),
                         rawLimit ? rules::positiveInteger(*rawLimit) : std::nullopt);
}

QString EndedSessions::logLine() const
{
    return QStringLiteral("ended_sessions shown reason=") + reason_ + QStringLiteral(" n=") +
           QString::number(devices_.size()) + QStringLiteral(" limit=") +
           (deviceLimit_ ? QString::number(*deviceLimit_) : QStringLiteral("?"));
}

RevokeAction revokeActionFor(std::optional<QString> email, std::optional<QString> planStatus)
{
    if (!hasEmail(email) && planStatus != QStringLiteral("active"))
        return RevokeAction::freshTrial;
    return RevokeAction::signIn;
}

QString revokeDecisionLine(RevokeAction action, std::optional<QString> email, std::optional<QString> planStatus)
{
    const QString sentence = action == RevokeAction::signIn
                                 ? QStringLiteral("session revoked (401) \u2014 sign-in required, no /trial")
                                 : QStringLiteral("session revoked (401) \u2014 anonymous account without payment, "
                                                  "/trial allowed");
    const QString status = planStatus && !planStatus->isEmpty() ? *planStatus : QStringLiteral("?");
    return sentence + QStringLiteral(" (email=") + yesNo(hasEmail(email)) + QStringLiteral(" paid=") +
           yesNo(planStatus == QStringLiteral("active")) + QStringLiteral(" status=") + status + QStringLiteral(")");
}
