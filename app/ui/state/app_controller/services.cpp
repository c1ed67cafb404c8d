#include "ui/state/app_controller/services.h"

#include "platform/api_http_io.h"
#include "platform/diag_store_io.h"
#include "platform/public_cache_io.h"
#include "platform/telemetry_store_io.h"
#include "platform/subscription_fetch_io.h"
#include "ui/promo/promo_center.h"

AppControllerServices AppControllerServices::withDefaults(AppControllerServices s)
{
    if (!s.endpoints)
        s.endpoints = &BackendEndpoints::instance();
    if (!s.serverClock)
        s.serverClock = &ServerClock::instance();
    if (!s.apiHttp)
        s.apiHttp = [](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            return ::apiHttp(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
    if (!s.apiHttpBytes)
        s.apiHttpBytes = [](QString method, QUrl url, std::optional<QByteArray> body, HttpHeaders headers) {
            return ::apiHttpBytes(std::move(method), std::move(url), std::move(body), std::move(headers));
        };
    if (!s.resetApiHttpClient)
        s.resetApiHttpClient = [] { ::resetApiHttpClient(); };
    if (!s.fetchSubscription)
        s.fetchSubscription = [](QUrl url, HttpHeaders headers, LogSink log) {
            return ::fetchSubscription(std::move(url), std::move(headers), std::move(log));
        };
    if (!s.publicCacheStorage)
        s.publicCacheStorage = []() -> std::shared_ptr<SecureStorage> { return buildPublicCacheStorage(); };
    if (!s.telemetryOutbox)
        s.telemetryOutbox = [] { return createTelemetryOutbox(); };
    if (!s.attributionStore)
        s.attributionStore = [] { return createAttributionStore(); };
    if (!s.diagSpool)
        s.diagSpool = [] { return createDiagSpool(); };
    if (!s.diagQuotaStore)
        s.diagQuotaStore = [] { return createDiagQuotaStore(); };
    if (!s.promoCenter)
        s.promoCenter = [](TimerFactory timers, WallClock clock) {
            SidebarPromoCenter::Options options;
            options.timers = std::move(timers);
            options.clock = std::move(clock);
            return std::make_unique<SidebarPromoCenter>(std::move(options));
        };
    return s;
}
