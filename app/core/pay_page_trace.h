// The step names a failed embedded payment page is reported under.
#pragma once

#include <QString>

// "page_open/inapp_engine_fail_timeout", "…_load", "…_resource" by the
// failure text's prefix, else "page_open/inapp_engine_fail".
QString payInAppFailSlug(const QString& failureText);
