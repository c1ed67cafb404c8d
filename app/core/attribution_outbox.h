// Install attribution on top of the store and the API client: the install
// identity (made once per installation, with the download's token when the
// first-touch capture found one), the first-open event reported exactly once,
// the bind of the installation to each new session, and the funnel events
// staged under their deduplication rules and delivered oldest first.
#pragma once

#include "core/attribution.h"
#include "core/serial_chain.h"
#include "core/shared_task.h"
#include "core/sinks.h"
#include "core/timers.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// The pause before attempt + 1: 5 s doubling per attempt up to 900 s, plus
// up to a quarter more by `random` (clamped to [0, 1]); a longer server wait
// wins. Throws InvalidArgument ("attempt") below 1.
Millis attributionRetryDelay(int attempt, std::optional<Millis> serverWait, double random);

// The attribution facts kept on disk: the install identity, the pending
// first-open event and its done marker, the funnel state and the pending
// funnel events. The program hands in the store on the application-support
// folder (platform/attribution_store_io).
class AttributionStore {
public:
    virtual ~AttributionStore() = default;

    virtual QCoro::Task<std::optional<AttributionIdentity>> readIdentity() = 0;
    virtual QCoro::Task<std::optional<AttributionIdentity>> writeIdentityIfAbsent(AttributionIdentity identity) = 0;
    virtual QCoro::Task<std::optional<AttributionFirstOpenEvent>> readPendingFirstOpen() = 0;
    virtual QCoro::Task<std::optional<AttributionFirstOpenEvent>> writePendingFirstOpenIfAbsent(
        AttributionFirstOpenEvent event) = 0;
    virtual QCoro::Task<bool> isFirstOpenDone(QString installId) = 0;
    // Writes the done marker (once) before the pending file goes.
    virtual QCoro::Task<> markFirstOpenTerminal(AttributionFirstOpenEvent event, AttributionDelivery delivery,
                                                MicroTime at) = 0;
    // Moves the pending first-open file aside as damaged.
    virtual QCoro::Task<> quarantinePendingFirstOpen() = 0;
    virtual QCoro::Task<AttributionFunnelState> readFunnelState() = 0;
    virtual QCoro::Task<> writeFunnelState(AttributionFunnelState state) = 0;
    // Oldest client time first; equal times in the text order of the ids.
    virtual QCoro::Task<QList<AttributionFunnelEvent>> readPendingFunnelEvents() = 0;
    virtual QCoro::Task<bool> appendPendingFunnelEvent(AttributionFunnelEvent event) = 0;
    virtual QCoro::Task<> removePendingFunnelEvent(QString eventId) = 0;
};

// What the outbox reads of the world, so tests run it on fake time.
struct AttributionOutboxFunctions {
    std::function<QString()> newEventId;
    std::function<MicroTime()> now;
    std::function<QCoro::Task<>(Millis)> wait;
    std::function<double()> random;
    // Bounds the install-source probe.
    TimerFactory timers;

    // Secure ids and jitter, the system clock and real timers.
    static AttributionOutboxFunctions system();
};

class AttributionOutbox {
public:
    using InstallSourceProbe = std::function<QCoro::Task<MacInstallToken>()>;

    AttributionOutbox(std::shared_ptr<AttributionStore> store,
                      std::shared_ptr<AttributionApiClient> client, LogSink log,
                      AttributionOutboxFunctions functions = AttributionOutboxFunctions::system());

    // One capture per outbox; later calls get the first call's answer.
    QCoro::Task<QString> captureFirstTouch(InstallSourceProbe probe);

    QCoro::Task<AttributionOutboxOutcome> stageFirstOpen(AttributionFirstOpenContext context);
    QCoro::Task<AttributionOutboxOutcome> flushFirstOpen();
    QCoro::Task<AttributionBindOutcome> bindAuthenticated(QString bearer);
    // "none", "ad", "organic" or "unknown" (the store failed).
    QCoro::Task<QString> identityKind();
    QCoro::Task<std::optional<QString>> payInstallId();
    void deviceHwid(std::optional<QString> hwid) { client_->setDeviceHwid(std::move(hwid)); }

    QCoro::Task<AttributionOutboxOutcome> recordFunnelEvent(AttributionFunnelKind kind,
                                                            AttributionFirstOpenContext context,
                                                            std::optional<QString> campaignId);
    QCoro::Task<AttributionOutboxOutcome> flushFunnelEvents();
    QCoro::Task<bool> plansViewedEver();

private:
    static constexpr Millis kProbeLimit{8'000};
    static constexpr int kMaxPendingFunnelEvents = 256;
    // Pending funnel events older than this are dropped before a pass, so
    // one event the server keeps refusing cannot block the funnel for good.
    static constexpr std::chrono::hours kFunnelEventMaxAge{24 * 30};

    void log(const QString& line) const { emitLog(log_, line); }
    void noteKind(const std::optional<AttributionIdentity>& identity);
    QCoro::Task<QString> runCapture(InstallSourceProbe probe);
    QCoro::Task<std::optional<AttributionIdentity>> resolveIdentity();
    QCoro::Task<AttributionOutboxOutcome> runStage(AttributionFirstOpenContext context);
    QCoro::Task<AttributionOutboxOutcome> stageSteps(AttributionFirstOpenContext context);
    QCoro::Task<AttributionOutboxOutcome> runFlush();
    QCoro::Task<AttributionOutboxOutcome> runRecord(AttributionFunnelKind kind, AttributionFirstOpenContext context,
                                                    std::optional<QString> campaignId);
    QCoro::Task<AttributionOutboxOutcome> recordSteps(AttributionFunnelKind kind, AttributionFirstOpenContext context,
                                                      std::optional<QString> campaignId);
    QCoro::Task<AttributionOutboxOutcome> runFunnelFlush();

    std::shared_ptr<AttributionStore> store_;
    std::shared_ptr<AttributionApiClient> client_;
    LogSink log_;
    AttributionOutboxFunctions fn_;
    SharedTask<QString> firstTouch_;
    std::optional<QString> firstTouchResult_;
    std::optional<QString> cachedIdentityKind_;
    SharedTask<AttributionOutboxOutcome> firstOpenRun_;
    SerialChain recordChain_;
    SerialChain flushChain_;
};
