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

void emitEvent(const EventSink& sink, const QString& name, const QMap<QString, QString>& data) noexcept
{
    if (!sink)
        return;
    try {
        sink(name, data);
    } catch (...) {
    }
}
