// Starting one of the known browsers, optionally on a page and in a profile.
#pragma once

#include "platform/mac/mac_open.h"

// False for a browser outside the known table (nothing is started); otherwise
// true when the tool opened it or was still running at its limit.
QCoro::Task<bool> startBrowser(QString browser, QString address = {}, QString profile = {},
                               std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());
