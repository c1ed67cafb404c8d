// Whether this process holds the rights the proxy core needs.
#pragma once

#include <QCoro/QCoroTask>

// Always true here: the privileged helper, not App, starts the core.
QCoro::Task<bool> isElevated();
