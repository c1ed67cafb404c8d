#include "core/support_gate.h"

#include "core/iso_time.h"
#include "core/text_cut.h"


#include <cmath>

namespace {

void readTexts(SupportGate& gate, const Json& object, const WallClock& clock)
{
    static const Json kNull;
    const auto field = [&object](const char* key) -> const Json& {
        const Json* v = json_read::member(object, key);
        return v ? *v : kNull;
    };
    gate.title = SupportGate::tidy(field("title"), SupportGate::kTitleLimit);
    gate.message = SupportGate::tidy(field("message"), SupportGate::kMessageLimit);
    gate.until = SupportGate::parseUntil(field("until"), clock ? clock() : QDateTime::currentDateTimeUtc());
}

}  // namespace

std::optional<SupportGate> SupportGate::parse(const Json& answer, const WallClock& clock)
{
    const Json* support = json_read::object(answer, "support");
    if (!support)
        return std::nullopt;
    SupportGate gate;
    gate.enabled = json_read::boolean(*support, "enabled").value_or(true);
    gate.allowRead = json_read::boolean(*support, "allowRead").value_or(true);
    if (const auto rev = json_read::number(*support, "rev"); rev && *rev > 0)
        gate.rev = static_cast<qint64>(std::min(std::trunc(*rev), 9.0e15));
    readTexts(gate, *support, clock);
    return gate;
}

SupportGate SupportGate::fromErrorContext(const Json& context, const WallClock& clock)
{
    SupportGate gate;
    gate.enabled = false;
    if (context.is_object())
        readTexts(gate, context, clock);
    return gate;
}

bool SupportGate::differs(const std::optional<SupportGate>& previous, const SupportGate& next)
{
    // Equality compares `until` as instants (QDateTime compares moments).
    return !previous || !(*previous == next);
}

std::optional<QString> SupportGate::tidy(const Json& value, qsizetype limit)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).simplified();
    if (text.isEmpty())
        return std::nullopt;
    if (text.size() <= limit)
        return text;
    // Cut at the last blank past half the limit, so that no word is split.
    const qsizetype blank = cutUtf16(text, limit).lastIndexOf(QLatin1Char(' '));
    return cutWithEllipsis(text, blank > limit / 2 ? blank : limit);
}

std::optional<QDateTime> SupportGate::parseUntil(const Json& value, const QDateTime& now)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const std::optional<MicroTime> at = parseIsoDateTime(text);
    if (!at)
        return std::nullopt;
    const QDateTime utc = dateTimeOf(*at);
    if (utc <= now)
        return std::nullopt;
    return utc;
}
