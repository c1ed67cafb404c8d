// Telemetry: the one event record every part of the client reports through,
// the forms an event takes on its way out (wire JSON, the stored element of
// the outbox, the batch body), the rules that make an event fit to leave the
// machine, and the queue that takes events in, keeps them across restarts in
// its outbox and sends them in batches.
//
// Every text that leaves goes through a redaction function first; the queue
// and the records are given it, so what counts as a secret is decided in one
// place (TelemetryRedactor for the app).
#pragma once

#include "core/backend_endpoints.h"
#include "core/http_result.h"
#include "core/iso_time.h"
#include "core/json_read.h"
#include "core/serial_chain.h"
#include "core/shared_task.h"
#include "core/telemetry_store.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// --- Levels and types ----------------------------------------------------

enum class TelemetryLevel { info, warning, error };

QString telemetryLevelWire(TelemetryLevel level);

// In declaration order; the wire word is the name split before each
// capital, lower-cased and joined with "_".
enum class TelemetryEventType {
    appStart, appStop, appUpdateInstalled, connectAttempt, connectSuccess, connectFail, disconnect, coreCrash,
    coreStartFail, driverInstallFailed, subFetchFail, subEmpty, trialRequestFail, authFail, invalidToken,
    updateCheckFail, updateDownloadFail, killSwitchTriggered, uncaughtException, appLog, envSnapshot, browserExt,
    tgProxy, tgProxyAdd, subNotice, broadcastNotice, chatAction, bypassState, connectVerified, nodeProbeFail,
    probeUnavailable, allNodesFailed, reconnectLoop, selfHeal, unsupportedTransport, updatePromptShown,
    updatePromptLater, updatePromptAccepted, subStateMismatch, uiScreen, uiClick, payStep, payFail, payResult,
    endpointSwitch, endpointBack, uninstallStarted, uninstallOfferShown, uninstallOfferSkipped, uninstallOfferTaken,
    uninstallOfferDeclined, uninstallCompleted,
};
inline constexpr int kTelemetryEventTypeCount = 52;

// The type's wire word ("connect_fail").
QString telemetryTypeWire(TelemetryEventType type);
// The first type, in declaration order, whose wire word is `wire`.
std::optional<TelemetryEventType> telemetryTypeOfWire(const QString& wire);
// The seven types whose losses are counted apart and which the queue and the
// outbox hold under limits of their own.
bool isCriticalTelemetryType(TelemetryEventType type);

// Turns a text into one that may leave the machine.
using TelemetryRedaction = std::function<QString(const QString&)>;

// --- The event -------------------------------------------------------------

inline constexpr qsizetype kTelemetryMessageMax = 500;

struct TelemetryEvent {
    TelemetryEventType type = TelemetryEventType::appLog;
    TelemetryLevel level = TelemetryLevel::info;
    MicroTime ts{};
    QString message;
    // A JSON object of details; absent when the event has none.
    std::optional<Json> data;

    // {"ts", "level", "type", "message", "data"}: the time in UTC, the message
    // redacted and then cut to 500 characters, "data" only when present.
    Json toJson(const TelemetryRedaction& redact) const;
};

// On whose behalf and from which installation events are sent. Only the
// device headers the backend reads are kept: "x-hwid", "x-device-os",
// "x-ver-os" and "x-device-model" in any letter case, with values of at most
// 1,024 characters and no line break.
class TelemetryContext {
public:
    using Headers = QList<std::pair<QString, QString>>;

    TelemetryContext(QString owner, QString app, QString os = {}, Headers headers = {});

    const QString& owner() const { return owner_; }
    const QString& app() const { return app_; }
    const QString& os() const { return os_; }
    const Headers& headers() const { return headers_; }

    // {"owner", "app", "os", "headers"}
    Json toJson() const;
    // The compact JSON text; two contexts are the same when their texts are.
    const QString& jsonText() const { return jsonText_; }
    // Nothing unless "owner" and "app" are texts of at most 256 characters
    // and "os" (when text) is at most 512; "os" of another kind reads empty.
    static std::optional<TelemetryContext> fromJson(const Json& value);

    bool operator==(const TelemetryContext& other) const { return jsonText_ == other.jsonText_; }

private:
    QString owner_;
    QString app_;
    QString os_;
    Headers headers_;
    QString jsonText_;
};

using TelemetryContextRef = std::shared_ptr<const TelemetryContext>;

// One event as the queue holds it and the outbox stores it. A cheap-to-copy
// immutable value; the encoded sizes are worked out once per event.
class StoredTelemetryEvent {
public:
    StoredTelemetryEvent(QString id, MicroTime created, TelemetryContextRef context, Json event,
                         std::optional<QString> source = std::nullopt, bool isDropSummary = false);

    const QString& id() const { return d_->id; }
    MicroTime created() const { return d_->created; }
    const TelemetryContextRef& context() const { return d_->context; }
    // The event's sanitized wire JSON.
    const Json& event() const { return d_->event; }
    bool isDropSummary() const { return d_->isDropSummary; }
    bool critical() const { return d_->critical; }

    // The compact UTF-8 JSON of the stored element, and its length.
    const QByteArray& encoded() const;
    qint64 encodedBytes() const { return encoded().size(); }
    // The UTF-8 length of the event's JSON.
    qint64 wireBytes() const;

    // Reads a stored element without judging its event (the queue sanitizes
    // it after loading).
    static std::optional<StoredTelemetryEvent> fromJson(const Json& value);
    // The same event with another wire JSON.
    StoredTelemetryEvent withEvent(Json event) const;

private:
    // {"id", "created", "context", "event", "source"?, "drop_summary"?}
    Json toJson() const;

    struct Data {
        QString id;
        MicroTime created;
        TelemetryContextRef context;
        Json event;
        std::optional<QString> source;
        bool isDropSummary = false;
        bool critical = false;
        mutable std::optional<QByteArray> encoded;
        mutable std::optional<qint64> wireBytes;
    };
    std::shared_ptr<const Data> d_;
};

// One send: the events of one context, oldest first.
struct TelemetryBatch {
    TelemetryContextRef context;
    QList<Json> events;
};

// The backend answered a batch with a status outside 200-299.
class TelemetrySendException : public std::runtime_error {
public:
    TelemetrySendException(int status, std::optional<Millis> retryAfter);
    int status() const { return status_; }
    const std::optional<Millis>& retryAfter() const { return retryAfter_; }

private:
    int status_;
    std::optional<Millis> retryAfter_;
};

// {"sentAt": now, "events": [...]} as compact JSON text.
QString telemetryBody(const QList<Json>& events, MicroTime now);

// --- Redaction -----------------------------------------------------------

// The app's redaction: the wire redactor with the API hosts, the whole
// values of the live secrets the app hands over (session token,
// subscription URL, control-API secret), the user's name in home-folder
// paths, and any other home folder of this user as "~". The function it
// gives shares the redactor's state, so later secrets apply to it too.
class TelemetryRedactor {
public:
    // `apiHosts` in the endpoints' order; an empty list means the app's own.
    TelemetryRedactor(QStringList apiHosts, QStringList homeFolders);
    // The API hosts of the app's endpoints and the home folders `appHome`
    // (the program's, AppPaths::home) and $HOME.
    static TelemetryRedactor forApp(const std::optional<QString>& appHome);

    void setLiveSecrets(QStringList secrets);
    TelemetryRedaction function() const;

private:
    struct State {
        std::optional<BackendEndpoints> endpoints;
        QStringList homeFolders;
        // One pattern per home folder, made once: every event and log line
        // passes through here.
        QList<QRegularExpression> homePatterns;
        QStringList secrets;
    };
    static QString apply(const State& state, const QString& text);
    std::shared_ptr<State> state_;
};

// --- The batch request ---------------------------------------------------

inline const QString kTelemetryPath = QStringLiteral("/app/v1/telemetry");

struct TelemetryRequest {
    HttpHeaders headers;
    QString body;
};

// The request of one batch: the context's headers; "x-hwid" with the device
// id when the context has none and the id is usable; "Content-Type";
// "X-Tw-App"; "X-Tw-OS" when the context has one; the bearer token unless
// the owner is "anonymous".
TelemetryRequest telemetryBatchRequest(const TelemetryBatch& batch, const std::optional<QString>& deviceId,
                                       const std::optional<QString>& sessionToken, MicroTime now);

// "retry-after" as whole seconds, else as an HTTP date (the time from `now`
// until then), else nothing.
std::optional<Millis> telemetryRetryAfter(const std::optional<QString>& header, const QDateTime& now);

// POSTs the batch with `http` (the telemetry transport's call) to `url`.
// A status of 200-299 completes; any other throws TelemetrySendException;
// failures of `http` pass through unchanged.
QCoro::Task<> sendTelemetryBatch(ApiHttpFunction http, QUrl url, TelemetryBatch batch,
                                 std::optional<QString> deviceId, std::optional<QString> sessionToken,
                                 WallClock clock = defaultWallClock());

// --- The uninstall-retention app's one-event posts ----------------------------

// The body of one retention event: level info, time `now`, an empty message,
// data "build" "modern", "version", "campaign_id" when known, then the
// caller's own data. It is sanitized like every queued event (redacted,
// bounded); nothing when it fails.
std::optional<QString> retentionTelemetryBody(TelemetryEventType type, const std::optional<QString>& campaignId,
                                              const Json& data, const TelemetryRedaction& redact, MicroTime now,
                                              const QString& appVersion);
HttpHeaders retentionTelemetryHeaders(const std::optional<QString>& sessionToken,
                                      const std::optional<QString>& deviceId, const QString& appVersion);
// Whether the stored settings let the retention app post: not when reading
// them failed or when "telemetry" is false; a missing document, or a missing
// or non-boolean "telemetry", allows it.
bool retentionTelemetryAllowed(bool readFailed, const std::optional<QString>& settingsDocument);
// Posts one event and waits at most 3 s; every failure and status is ignored.
// Nothing is posted when the event fails the sanitizer.
QCoro::Task<> postRetentionTelemetry(ApiHttpFunction http, QUrl url, TelemetryEventType type,
                                     std::optional<QString> campaignId, Json data,
                                     std::optional<QString> sessionToken, std::optional<QString> deviceId,
                                     TelemetryRedaction redact, TimerFactory timers = defaultTimerFactory(),
                                     WallClock clock = defaultWallClock());

// --- The queue -----------------------------------------------------------

using TelemetrySender = std::function<QCoro::Task<>(TelemetryBatch)>;

struct TelemetryQueueOptions {
    TimerFactory timers = defaultTimerFactory();
    WallClock clock = defaultWallClock();
    // Uniform over 0..4,294,967,295; the secure system source when unset.
    std::function<quint32()> random;
};

class TelemetryQueue : public QObject {
    Q_OBJECT
public:
    // `cancelTransport` ends the batch request in flight, if any.
    TelemetryQueue(TelemetrySender send, std::function<void()> cancelTransport, std::shared_ptr<TelemetryOutbox> store,
                   TelemetryRedaction redact, TelemetryQueueOptions options = {});
    ~TelemetryQueue() override;

    // Takes one event; never throws.
    void add(const TelemetryEvent& event);
    // Adds up to 100 events under `sourceId` so that adding the same source
    // again does not repeat them; true when every event is queued and saved.
    QCoro::Task<bool> addDurableBatch(QList<TelemetryEvent> events, QString sourceId);
    // Sets, changes or clears (none) the context; true when the queue and
    // the outbox are consistent for it.
    QCoro::Task<bool> configureContext(std::optional<TelemetryContext> context, bool keepLaunchBuffer = false);
    void setEnabled(bool enabled);
    void setDebugLogEnabled(bool enabled);
    QCoro::Task<> start();
    QCoro::Task<> flush();
    QCoro::Task<bool> persist();
    QCoro::Task<> shutdown();

    bool bulkBacklogged() const;
    Json localStatus() const;
    QString localStatusLine() const;

    // The acceptance rules of an event's wire JSON: a new cleaned map, or
    // nothing when the map is not an acceptable event.
    static std::optional<Json> sanitize(const Json& event, const TelemetryRedaction& redact);

private:
    static constexpr Millis kFlushInterval{30'000};
    static constexpr Millis kAckPause{6'000};
    static constexpr int kBatchEvents = 100;
    static constexpr qint64 kBatchBytes = 245'760;
    static constexpr int kMaxFailures = 8;
    static constexpr Millis kMaxBackoff{900'000};
    static constexpr Millis kMaxRetryAfter{24 * 3600 * 1000};
    static constexpr int kLaunchBufferEvents = 256;
    static constexpr qint64 kLaunchBufferBytes = 1'048'576;
    static constexpr int kUnsavedEvents = 256;
    static constexpr qint64 kUnsavedBytes = 1'048'576;
    static constexpr qsizetype kIncomingMessageMax = 65'536;
    static constexpr Micros kMaxAge{604'800'000'000};
    static constexpr int kOrdinaryEvents = 4'000;
    static constexpr qint64 kOrdinaryBytes = 4'194'304;
    static constexpr int kCriticalEvents = 1'000;
    static constexpr qint64 kCriticalBytes = 2'097'152;
    static constexpr int kDurableBatchEvents = 100;
    static constexpr qsizetype kSourceIdMax = 256;
    static constexpr int kBacklogEvents = 500;
    static constexpr Millis kShutdownLimit{3'000};

    // The last acceptance check of a cleaned map.
    static std::optional<TelemetryEvent> decode(const Json& event);
    // The sum of the queued events' encodedBytes.
    qint64 pendingBytes() const;
    std::optional<MicroTime> oldestPending() const;
    bool memoryOnly() const;
    QDateTime now() const;
    void recordDrop(TelemetryLossReason reason, TelemetryLossClass cls);
    void resetLossScope();
    std::optional<StoredTelemetryEvent> enqueue(const Json& map, bool countRejection = true,
                                                bool isDropSummary = false,
                                                std::optional<QString> localId = std::nullopt,
                                                std::optional<QString> sourceId = std::nullopt);
    void drop(const QString& id, std::optional<TelemetryLossReason> reason);
    // Every change of `queue_` goes through these, so the per-class sums stay right.
    void appendQueued(const StoredTelemetryEvent& e);
    void clearQueued();
    void tally(const StoredTelemetryEvent& e, int sign);
    void dropAppLogEvents();
    void trim();
    void armTimer();
    void startDiscard();
    void checkDropSummary();
    QCoro::Task<> waitForSave();
    QCoro::Task<bool> joinSave();
    QCoro::Task<bool> runSave();
    QCoro::Task<> joinFlush();
    QCoro::Task<> runFlush();
    QCoro::Task<bool> queueContextStep(int generation, std::optional<TelemetryContext> context, bool keepLaunchBuffer);
    QCoro::Task<bool> persistLoop();
    QCoro::Task<> flushOnce();
    QCoro::Task<bool> applyContext(int generation, std::optional<TelemetryContext> context, bool keepLaunchBuffer);
    QCoro::Task<> discard(int generation, std::optional<QString> owner);
    QCoro::Task<> saveThenFlush();
    static QCoro::Task<> closeOutbox(QPointer<TelemetryQueue> self, std::shared_ptr<TelemetryOutbox> store);

    TelemetrySender send_;
    std::function<void()> cancelTransport_;
    std::shared_ptr<TelemetryOutbox> store_;
    TelemetryOutboxSchedule* schedule_ = nullptr;
    TelemetryOutboxDiagnostics* diagnostics_ = nullptr;
    TelemetryRedaction redact_;
    TimerFactory timers_;
    WallClock clock_;
    std::function<quint32()> random_;

    bool enabled_ = true;
    bool started_ = false;
    bool closed_ = false;
    TelemetryContextRef context_;
    // The owner whose events the queue and the outbox hold; survives the
    // moment a context change clears `context_`.
    std::optional<QString> heldOwner_;
    bool contextSettled_ = false;
    // Context changes whose second half has not finished: the events taken
    // meanwhile wait in the launch buffer for the new context.
    int contextChangesRunning_ = 0;
    int generation_ = 0;
    QList<StoredTelemetryEvent> queue_;
    struct ClassTally {
        qsizetype events = 0;
        qint64 bytes = 0;
    };
    ClassTally ordinaryTally_;
    ClassTally criticalTally_;
    QList<Json> launchBuffer_;
    qint64 launchBufferBytes_ = 0;
    QSet<QString> unsavedIds_;
    QSet<QString> savedIds_;
    QString launchId_;
    qint64 nextSeq_ = 0;
    bool debugLog_ = true;
    bool purgePending_ = false;
    bool purgeRunning_ = false;
    bool persistRequested_ = false;
    SharedTask<bool> persisting_;
    SharedTask<void> flushing_;
    SerialChain serial_;
    std::optional<QDateTime> pauseUntil_;
    int failures_ = 0;
    bool authPaused_ = false;
    std::optional<QDateTime> lastTransportAck_;
    bool storageFailed_ = false;
    TelemetryLossCounters losses_;
    TelemetryLossCounters loadLosses_;
    qint64 reportedDropped_ = 0;
    qint64 reportedCorrupt_ = 0;
    std::unique_ptr<OneShotTimer> timer_;
};
