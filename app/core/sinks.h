// The hooks through which services report: a log sink for text lines and an
// event sink for named events with text fields. Event fields keep the order
// in which the service added them, because the backend and support read the
// fields of an event in that order. A sink that throws must never fail the
// service that called it.
#pragma once

#include "core/json_read.h"

#include <QString>

#include <functional>

// A JSON object of text fields, in the order they were added.
using EventData = Json;

using LogSink = std::function<void(const QString&)>;
using EventSink = std::function<void(const QString& name, const EventData& data)>;

void emitLog(const LogSink& sink, const QString& line) noexcept;
void emitEvent(const EventSink& sink, const QString& name, const EventData& data = EventData::object()) noexcept;

// Builds event data field by field: `eventData({{"from", "0"}, {"to", "2"}})`.
EventData eventData(std::initializer_list<std::pair<QString, QString>> fields);
