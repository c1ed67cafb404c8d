// The one form of the core's control-API address: "127.0.0.1:<port>". Any
// other form could expose the controller beyond this machine.
#pragma once

#include <QString>

// Throws InvalidArgument("port", ...) for a port outside 1..65535.
QString clashApiControllerForPort(int port);
bool isValidClashApiController(const QString& text);
// The text itself, or InvalidArgument("clashApiController", ...).
QString requireValidClashApiController(const QString& text);
