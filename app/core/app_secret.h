// The request-signing secret. It is configuration, not code: the build
// setting, whose default is empty (no request is signed); builds with the
// development overrides take TARNWICK_SIGNING_SECRET in its place when set.
#pragma once

#include <QString>

QString appHmacSecret();
