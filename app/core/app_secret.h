// The request-signing secret. It is configuration, not code: the environment
// variable TARNWICK_SIGNING_SECRET when set, else the build setting, whose
// default is empty (no request is signed).
#pragma once

#include <QString>

QString appHmacSecret();
