// Decides whether a diagnostic package may be made and sent, builds it,
// keeps it in the spool until the server has answered, uploads it, and
// applies the answer to a local quota that survives restarts. Packages that
// a network error left in the spool are retried later. A change of consent
// or owner makes every waiting package unusable at once.
//
// Everything waits on the one event loop; a counter (the generation) is
// re-checked after every wait that comes before an upload, so an
// invalidation or a shutdown during collection or spooling stops the upload.
#pragma once

#include "core/diag_package.h"
#include "core/diag_upload.h"
#include "core/sinks.h"
#include "core/timers.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// ---- What the service keeps packages and quota in ----

// One package waiting in the spool, as its metadata describes it.
struct DiagSpooled {
    QString name;       // the package's file name, the key for read and remove
    QString kind;
    QString attempt;    // as given, not clipped
    MicroTime tsClient{};
    QString summary;    // as given, not clipped
    QString appVersion;
    QString appBuild;
    qint64 bytes = 0;   // the ZIP's size
    QString ownerScope; // empty when the package had none

    // Nothing unless the metadata has a valid "kind", a non-empty "attempt"
    // and a "ts_client" that reads as a time; `zipBytes` is the ZIP's size.
    static std::optional<DiagSpooled> fromMetaJson(const QString& name, const Json& meta, qint64 zipBytes);
};

class DiagSpoolLifecycle {
public:
    virtual ~DiagSpoolLifecycle() = default;
    // Stores the package; gives its name.
    virtual QCoro::Task<QString> put(DiagUploadRequest request) = 0;
    // The valid packages, oldest first.
    virtual QCoro::Task<QList<DiagSpooled>> list() = 0;
    // Nothing when the package is gone.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString name) = 0;
    virtual QCoro::Task<> remove(QString name) = 0;
    // A new epoch and no packages; true when all of it succeeded.
    virtual QCoro::Task<bool> invalidate() = 0;
    virtual QCoro::Task<> close() = 0;
};

class DiagQuotaStore {
public:
    virtual ~DiagQuotaStore() = default;
    virtual QCoro::Task<DiagQuotaState> load() = 0;
    virtual QCoro::Task<> save(DiagQuotaState state) = 0;
};

// ---- The service ----

struct DiagSendReport {
    QString outcome;   // "sent", "net_error", "skipped_quota", ...
    std::optional<QString> id;
    QString detail;

    friend bool operator==(const DiagSendReport&, const DiagSendReport&) = default;
};

class DiagService {
public:
    using Collect = std::function<QCoro::Task<DiagCollection>(DiagCollectInput)>;
    // The gate in front of the uploader: fails when the package's owner is
    // no longer the current one.
    using Upload = std::function<QCoro::Task<DiagUploadDecision>(DiagUploadRequest)>;

    struct Options {
        Collect collect;
        Upload upload;
        std::shared_ptr<DiagQuotaStore> quotaStore;
        std::shared_ptr<DiagSpoolLifecycle> spool;
        LogSink log;
        std::function<bool()> leverAllowed;   // the server's diagnostic-upload lever
        std::function<bool()> telemetryOn;    // the user's telemetry switch
        DiagClock now = defaultDiagClock();
        QString appVersion;
        QString appBuild;
        QString osVersion;
        // Nothing while a purge is pending, else "anonymous" or "account:<id>".
        std::function<std::optional<QString>()> ownerScope;
        // Ends the upload on the wire, if any.
        std::function<void()> cancel;
        TimerFactory timers = defaultTimerFactory();
        UptimeClock uptime = defaultUptimeClock();
    };

    static constexpr Micros kSpoolMaxAge{604'800'000'000LL};
    static constexpr Millis kCloseLimit{3'000};

    explicit DiagService(Options options);
    ~DiagService();
    DiagService(const DiagService&) = delete;
    DiagService& operator=(const DiagService&) = delete;

    // Never fails; every path ends in a report.
    QCoro::Task<DiagSendReport> maybeSend(QStringList attemptLines, QString attempt, std::optional<QString> coreLog,
                                          EnvReport env, QString kind, QString summary);
    // Uploads what a network error left in the spool, oldest first, until the
    // next network error. Never fails.
    QCoro::Task<> retryPending();
    // True when the spool was invalidated; a failure is repeated before the
    // next send or retry.
    QCoro::Task<bool> invalidatePending();
    QCoro::Task<> shutdown();

    struct State;

private:
    std::shared_ptr<State> state_;
};
