#include "platform/elevation_io.h"

QCoro::Task<bool> isElevated() { co_return true; }
