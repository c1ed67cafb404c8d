// The identity headers that tell the backend which machine a request comes
// from, and the cleaning that makes machine-reported texts safe to send: only
// printable ASCII (Cyrillic transliterated), single blanks, bounded length.
#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Request headers in the order they are sent. Names compare without regard
// to letter case; putting a name again replaces the earlier value in place.
using HeaderList = QList<std::pair<QString, QString>>;

void putHeader(HeaderList& headers, const QString& name, const QString& value);
void putHeaders(HeaderList& headers, const HeaderList& more);
std::optional<QString> headerValue(const HeaderList& headers, const QString& name);

QString sanitizeDeviceHeader(const std::optional<QString>& text, int maxLength = 64);

// "Apple MacBookPro18,3" from a vendor and a model, dropping placeholders
// such as "To be filled by O.E.M." and a vendor the model already names.
QString composeDeviceModel(const std::optional<QString>& vendor, const std::optional<QString>& model);

// Whether a cleaned text is one of the firmware's placeholder names.
bool isPlaceholderDeviceText(const QString& cleaned);

namespace DeviceHeaders {
// "x-device-os", then "x-ver-os" and "x-device-model" when not empty.
HeaderList build(const QString& model, const QString& osVersion);
}  // namespace DeviceHeaders
