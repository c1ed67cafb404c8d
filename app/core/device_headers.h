// The identity headers that tell the backend which machine a request comes
// from, and the cleaning that makes machine-reported texts safe to send: only
// printable ASCII (Cyrillic transliterated), single blanks, bounded length.
#pragma once

#include "core/http_result.h"

#include <QString>

#include <optional>

QString sanitizeDeviceHeader(const std::optional<QString>& text, int maxLength = 64);

// "Apple MacBookPro18,3" from a vendor and a model, dropping placeholders
// such as "To be filled by O.E.M." and a vendor the model already names.
QString composeDeviceModel(const std::optional<QString>& vendor, const std::optional<QString>& model);

// Whether a cleaned text is one of the firmware's placeholder names.
bool isPlaceholderDeviceText(const QString& cleaned);

namespace DeviceHeaders {
// "x-device-os", then "x-ver-os" and "x-device-model" when not empty.
HttpHeaders build(const QString& model, const QString& osVersion);
}  // namespace DeviceHeaders

// The header sets of the request kinds, each starting from the device
// profile headers; a value that is empty or unknown leaves its header out.
namespace RequestHeaders {
// Billing, promo and content clients, and the devices client's base:
// "X-Tw-App", and "x-hwid" when the device id is known.
HttpHeaders apiDevice(const HttpHeaders& profile, const QString& appTag, const QString& hwid);
// Heartbeat, telemetry batches and diagnostic uploads.
HttpHeaders pulse(const HttpHeaders& profile, const QString& appTag, const QString& osHeader, const QString& hwid,
                 const QString& sessionToken, bool jsonBody);
// The subscription fetch; the location is "auto" when none is asked for.
HttpHeaders subscriptionFetch(const HttpHeaders& profile, const QString& appTag, const QString& hwid,
                             const QString& location);
}  // namespace RequestHeaders
