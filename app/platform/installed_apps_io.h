// The platform's list of installed applications for the split-tunnel
// screens. Never fails: a scan that cannot be had is an empty list.
#pragma once

#include "platform/installed_apps.h"

#include <QList>

#include <QCoro/QCoroTask>

QCoro::Task<QList<InstalledApp>> listInstalledApps();
