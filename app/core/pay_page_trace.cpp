#include "core/pay_page_trace.h"

#include <utility>

QString payInAppFailSlug(const QString& failureText)
{
    static const std::pair<const char*, const char*> kSlugs[] = {
        {"timeout:", "page_open/inapp_engine_fail_timeout"},
        {"controller:", "page_open/inapp_engine_fail_load"},
        {"load:", "page_open/inapp_engine_fail_load"},
        {"resource:", "page_open/inapp_engine_fail_resource"},
    };
    for (const auto& [prefix, slug] : kSlugs) {
        if (failureText.startsWith(QLatin1String(prefix)))
            return QLatin1String(slug);
    }
    return QStringLiteral("page_open/inapp_engine_fail");
}
