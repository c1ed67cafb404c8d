// The hooks through which services report: a log sink for text lines and an
// event sink for named events with string fields. A sink that throws must
// never fail the service that called it.
#pragma once

#include <QMap>
#include <QString>

#include <functional>

using LogSink = std::function<void(const QString&)>;
using EventSink = std::function<void(const QString& name, const QMap<QString, QString>& data)>;

void emitLog(const LogSink& sink, const QString& line) noexcept;
void emitEvent(const EventSink& sink, const QString& name, const QMap<QString, QString>& data = {}) noexcept;
