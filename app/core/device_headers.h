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

// The header sets of the request kinds, each starting from the device
// profile headers; a value that is empty or unknown leaves its header out.
namespace RequestHeaders {
// Billing, promo and content clients, and the devices client's base:
// "X-Tw-App", and "x-hwid" when the device id is known.
HeaderList apiDevice(const HeaderList& profile, const QString& appTag, const QString& hwid);
// Heartbeat, telemetry batches and diagnostic uploads.
HeaderList pulse(const HeaderList& profile, const QString& appTag, const QString& osHeader, const QString& hwid,
                 const QString& sessionToken, bool jsonBody);
// The subscription fetch; the location is "auto" when none is asked for.
HeaderList subscriptionFetch(const HeaderList& profile, const QString& appTag, const QString& hwid,
                             const QString& location);
}  // namespace RequestHeaders
