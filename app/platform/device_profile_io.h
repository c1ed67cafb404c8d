// The device profile headers every backend request starts from: the OS word,
// version and model of this machine (read once per process) and the user agent.
#pragma once

#include "core/device_headers.h"

HttpHeaders deviceProfileHeaders(const QString& userAgent);

// The given profile plus "user-agent" (cleaned, at most 128 characters) when that is not empty.
HttpHeaders withUserAgent(HttpHeaders profile, const QString& userAgent);
