// The server's lever for the transport of the core's "remote" DNS server.
#pragma once

#include "core/json_read.h"

#include <QString>

#include <optional>

enum class RemoteDnsMode { tcp, doh };

QString wire(RemoteDnsMode mode);
// The mode whose name is exactly `value`; nothing for any other text.
std::optional<RemoteDnsMode> parseRemoteDnsMode(const QString& value);
// Nothing for a value that is not a text, too.
std::optional<RemoteDnsMode> parseRemoteDnsMode(const Json& value);
