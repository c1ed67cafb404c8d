// What the controller is built over besides its ports: the backend host
// list, the server clock, the backend pipeline, the subscription fetch, the
// public file cache and the factories of the engine objects. The defaults are
// the app's own; tests hand in their doubles.
#pragma once

#include "core/api_http_bytes.h"
#include "core/backend_endpoints.h"
#include "core/diag_service.h"
#include "core/http_result.h"
#include "core/server_time.h"
#include "core/sinks.h"
#include "core/subscription.h"
#include "core/telemetry_store.h"
#include "core/timers.h"
#include "core/trial_api.h"
#include "platform/attribution_store_io.h"
#include "platform/diagnostic_http_io.h"
#include "core/secure_storage.h"
#include "ui/state/app_controller/engine_ports.h"

#include <QByteArray>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class SidebarPromoCenter;

// The subscription panel's GET: the URL, the request headers and the log.
using SubscriptionFetchFunction = std::function<QCoro::Task<FetchResult>(QUrl url, HttpHeaders headers, LogSink log)>;

struct AppControllerServices {
    BackendEndpoints* endpoints = nullptr;   // BackendEndpoints::instance() when null
    ServerClock* serverClock = nullptr;      // ServerClock::instance() when null
    ApiHttpFunction apiHttp;                 // the app's backend pipeline when empty
    ApiHttpBytesFunction apiHttpBytes;
    // Drops the pipeline's pooled client, so the next call opens fresh connections.
    std::function<void()> resetApiHttpClient;
    SubscriptionFetchFunction fetchSubscription;
    // The file store of the "cache" folder, or null when there is no such folder.
    std::function<std::shared_ptr<SecureStorage>()> publicCacheStorage;
    EngineFactories engine;
    // Where queued telemetry is kept across runs.
    std::function<std::shared_ptr<TelemetryOutbox>()> telemetryOutbox;
    // Where the install attribution is kept (the program-data store).
    std::function<std::shared_ptr<ProgramDataAttributionStore>()> attributionStore;
    // Adjusts the options of both diagnostic transports (tests point them at a double).
    std::function<void(DiagnosticHttpOptions&)> diagnosticHttp;
    // Where diagnostic packages wait for their upload and where their quota is kept.
    std::function<std::shared_ptr<DiagSpoolLifecycle>()> diagSpool;
    std::function<std::shared_ptr<DiagQuotaStore>()> diagQuotaStore;
    // Sends a package that passed the owner check; the uploader over the
    // diagnostic transport when empty.
    DiagService::Upload diagUpload;
    // Builds the sidebar promo center on the controller's timers and clock,
    // at its first use. The app's own reaches the backend and the keychain
    // through the promo slots the program entry fills.
    std::function<std::unique_ptr<SidebarPromoCenter>(TimerFactory timers, WallClock clock)> promoCenter;

    // Fills every service left empty with the app's own.
    static AppControllerServices withDefaults(AppControllerServices services);
};
