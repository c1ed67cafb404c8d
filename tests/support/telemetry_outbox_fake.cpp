#include "telemetry_outbox_fake.h"

namespace {

QString textAt(const Json& wire, const char* key)
{
    const auto it = wire.find(key);
    return it != wire.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

std::optional<TelemetryEvent> telemetryEventOfWire(const Json& wire)
{
    if (!wire.is_object())
        return std::nullopt;
    const std::optional<TelemetryEventType> type = telemetryTypeOfWire(textAt(wire, "type"));
    const std::optional<MicroTime> ts = parseIsoDateTime(textAt(wire, "ts"));
    std::optional<TelemetryLevel> level;
    for (TelemetryLevel candidate : {TelemetryLevel::info, TelemetryLevel::warning, TelemetryLevel::error})
        if (telemetryLevelWire(candidate) == textAt(wire, "level"))
            level = candidate;
    if (!type || !ts || !level)
        return std::nullopt;
    TelemetryEvent out{*type, *level, *ts, textAt(wire, "message"), std::nullopt};
    if (const auto data = wire.find("data"); data != wire.end() && data->is_object())
        out.data = *data;
    return out;
}

QList<TelemetryEvent> RecordingTelemetryOutbox::events() const
{
    QList<TelemetryEvent> out;
    for (const StoredTelemetryEvent& stored : ever)
        if (std::optional<TelemetryEvent> e = telemetryEventOfWire(stored.event()))
            out << *e;
    return out;
}
