#include "core/sinks.h"

void emitLog(const LogSink& sink, const QString& line) noexcept
{
    if (!sink)
        return;
    try {
        sink(line);
    } catch (...) {
        // A broken log must not break the service that logs.
    }
}

void emitEvent(const EventSink& sink, const QString& name, const EventData& data) noexcept
{
    if (!sink)
        return;
    try {
        sink(name, data);
    } catch (...) {
    }
}

EventData eventData(std::initializer_list<std::pair<QString, QString>> fields)
{
    EventData data = EventData::object();
    for (const auto& [key, value] : fields)
        data[key.toStdString()] = value.toStdString();
    return data;
}
