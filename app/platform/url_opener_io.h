// Opening outside pages (payment page, support contacts, promotions, content
// links) in the user's browser or mail program.
#pragma once

#include "platform/mac/mac_open.h"

enum class UrlOpenOutcome { opened, shellOnly, failed, rejected };

struct UrlOpenResult {
    UrlOpenOutcome outcome = UrlOpenOutcome::failed;
};

UrlOpenResult urlOpenResultFromMac(const MacOpenResult& result);

// Only http, https and mailto links without blanks, quotes or control
// characters are handed on; anything else is `rejected` without starting the tool.
QCoro::Task<UrlOpenResult> openUrlDetailed(QString url, std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());
QCoro::Task<bool> openUrl(QString url, std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());
