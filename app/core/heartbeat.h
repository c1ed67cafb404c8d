// The heartbeat: a small report of the client's state posted to the backend
// on a timer, and the server's answer read back as revisions, levers,
// notices, the support gate, an update flag and the push address.
//
// Three ways of beating share one timer: the normal beat every interval
// (120 s unless the server says 30-1,800 s), long polls 250 ms apart while
// the app wants fast news (the server holds each for its long-poll time), and
// the fast key poll (normal beats 3 s apart) while the app waits for the
// server to issue the subscription. The HTTP exchange is the owner's: the
// pulse is given a sender for normal beats and one for long polls, and this
// file holds the wire pieces both use.
#pragma once

#include "core/broadcast_notice.h"
#include "core/core_log_stream.h"
#include "core/dns_remote.h"
#include "core/http_result.h"
#include "core/json_read.h"
#include "core/key_poll.h"
#include "core/sinks.h"
#include "core/sub_notices.h"
#include "core/support_gate.h"
#include "core/timers.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// ---- the request -------------------------------------------------------------

enum class AppPulseState { idle, connecting, connected };
enum class AccessKeySource { none, manual, server };

// The value's name.
QString wire(AppPulseState state);
QString wire(AccessKeySource source);

// The first 16 hex digits of the SHA-256 of the trimmed key; "" for an empty key.
QString accessKeyFingerprint(const QString& key);

struct HeartbeatSnapshot {
    AppPulseState state = AppPulseState::idle;
    qint64 sinceS = 0;
    qint64 uptimeS = 0;
    qint64 launchSeq = 0;
    std::optional<QString> node;
    qint64 sessionUp = 0;
    qint64 sessionDown = 0;
    QString keyFp;
    AccessKeySource keySource = AccessKeySource::none;

    // "state", "sinceS", "uptimeS", "launchSeq", "node" (when not empty),
    // "sessionUp", "sessionDown", "keyFp" (when not empty), "keySource".
    Json toJson() const;
};

// One long poll: the server holds it for `wait`; the pulse gives up after `timeout`.
struct HeartbeatWaitRequest {
    Millis wait{0};
    Millis timeout{0};             // wait + 15 s
    std::optional<qint64> since;   // subRev when the plan was made

    // "wait" in whole seconds, then "since" when known.
    QList<std::pair<QString, QString>> query() const;
    // "wait=25 since=7".
    QString toString() const;
};

inline const QString kHeartbeatPath = QStringLiteral("/app/v1/heartbeat");

// `apiBase` + "/app/v1/heartbeat", with the long poll's query when given.
QUrl heartbeatUrl(const QString& apiBase, const HeartbeatWaitRequest* plan = nullptr);

// A normal beat answered with a status above 299.
class HeartbeatHttpError : public std::runtime_error {
public:
    HeartbeatHttpError(int status, std::optional<Millis> retryAfter);

    // The first "retry-after" header as whole seconds; nothing when negative
    // or not a number.
    static HeartbeatHttpError fromResponse(int status, const QMap<QString, QString>& headers);

    int status() const { return status_; }
    const std::optional<Millis>& retryAfter() const { return retryAfter_; }
    // "heartbeat HTTP 401".
    QString toString() const;

private:
    int status_;
    std::optional<Millis> retryAfter_;
};

// A long poll answered with a status above 299: "heartbeat wait HTTP 503".
class HeartbeatWaitHttpError : public std::runtime_error {
public:
    explicit HeartbeatWaitHttpError(int status);
};

// The answer belongs to a session that ended while the request ran.
class HeartbeatStaleAnswer : public std::runtime_error {
public:
    HeartbeatStaleAnswer() : std::runtime_error("HeartbeatStaleAnswer") {}
};

// The answer of a 2xx reply: nothing for an empty body or JSON that is not
// an object; FormatException for text that is not JSON.
std::optional<Json> readHeartbeatAnswer(const HttpResult& reply);
// The same after the status check: above 299 a normal beat throws
// HeartbeatHttpError, a long poll HeartbeatWaitHttpError.
std::optional<Json> heartbeatReply(const HttpResult& reply, bool longPoll);

// ---- the answer's records ----------------------------------------------------------

// A change of subRev, questRev or contentRev.
struct HeartbeatSubRevChange {
    qint64 newRev = 0;
    std::optional<qint64> oldRev;   // none for the first of a run
    QString source;                 // "пульс", "ожидание" or "сокет"

    // "subRev 3 → 4 (пульс)", "subRev — → 4 (сокет)".
    QString toString() const;
};

struct HeartbeatBypassRevChange {
    QString newRev;
    std::optional<QString> oldRev;
    QString source;
    // "bypassRev a → b (пульс)".
    QString toString() const;
};

struct HeartbeatIpRangesRevChange {
    QString newRev;
    std::optional<QString> oldRev;
    QString source;
    // "ipRangesRev a → b (пульс)".
    QString toString() const;
};

struct HeartbeatNotices {
    std::optional<qint64> supportUnread;
    std::optional<qint64> supportLastMessageId;
    std::optional<QString> supportPreview;   // tidied, at most 120 units
    bool offerPending = false;
    std::optional<QString> offerCampaignId;

    // Nothing unless "supportUnread" is a number or "offerPending" is true.
    static std::optional<HeartbeatNotices> parse(const Json& answer);

    friend bool operator==(const HeartbeatNotices&, const HeartbeatNotices&) = default;
};

struct HeartbeatPush {
    QUrl ws;

    using SameBackend = std::function<bool(const QString&, const QString&)>;
    // The answer's "push" address when it is a "wss" URL on the reference's
    // backend and port (443 when the reference names none); a refused
    // address is logged with its reason.
    static std::optional<HeartbeatPush> parse(const Json* answer, const LogSink& log, const QUrl& reference,
                                              const SameBackend& sameBackend);

    friend bool operator==(const HeartbeatPush&, const HeartbeatPush&) = default;
};

struct HeartbeatUpdateFlag {
    QString version;   // trimmed, non-empty
    bool mandatory = false;

    static std::optional<HeartbeatUpdateFlag> parse(const Json& answer);
    // "update 0.2.0", "update 0.2.0 (mandatory)".
    QString toString() const;
};

// The offer id an answer carries; `offerId` none clears it.
struct OfferIdField {
    std::optional<QString> offerId;
};

// No "offerId" or an unusable value: nothing (no change). Null: a record
// that clears the id. A text of 1-128 characters once trimmed: that text.
std::optional<OfferIdField> parseOfferIdField(const Json& answer);

// ---- the pulse ----------------------------------------------------------------------

class HeartbeatPulse {
public:
    // Answer senders: nothing for "no answer" (an empty body, no consent);
    // they throw HeartbeatHttpError, HeartbeatStaleAnswer, network errors.
    using Sender = std::function<QCoro::Task<std::optional<Json>>(Json body)>;
    using WaitSender = std::function<QCoro::Task<std::optional<Json>>(HeartbeatWaitRequest plan, Json body)>;

    struct Callbacks {
        Sender send;
        WaitSender wait;
        std::function<HeartbeatSnapshot()> snapshot;
        LogSink log;
        // The answer log: the line and its throttling key.
        std::function<void(const QString& text, const QString& key)> logRepeat;

        // The answer's consumers; each is called in its own guard.
        std::function<void(const HeartbeatUpdateFlag&)> updateFlag;
        std::function<void(const HeartbeatNotices&)> pulseNotices;
        std::function<void(const QList<ServiceNotice>&)> serviceNotices;
        std::function<void(const QList<BroadcastNotice>&, bool fromPulse, const QString& source)> broadcasts;
        std::function<void(const SupportGate&)> supportGate;
        std::function<void(const std::optional<HeartbeatPush>&)> push;
        std::function<void(bool debugLog, bool diagUpload)> diagnosticLevers;
        std::function<void(CoreLogMode mode, int ratePerMinute)> coreLogLevers;
        std::function<void(RemoteDnsMode)> dnsRemote;
        std::function<void(const HeartbeatSubRevChange&)> subRev;
        std::function<void(const HeartbeatSubRevChange&)> questRev;
        std::function<void(const HeartbeatSubRevChange&)> contentRev;
        std::function<void(const HeartbeatBypassRevChange&)> bypassRev;
        std::function<void(const HeartbeatIpRangesRevChange&)> ipRangesRev;
        std::function<void()> trialOfferChanged;
        std::function<void(const std::optional<QString>& offerId, const QString& source)> offerId;

        // Whether two hosts are the same backend (the push address check).
        HeartbeatPush::SameBackend sameBackend;
        TimerFactory timers = defaultTimerFactory();
        WallClock clock = defaultWallClock();
    };

    // `apiBase` is the primary API origin ("https://host"), the reference of
    // the push address check.
    HeartbeatPulse(Callbacks callbacks, QString apiBase);
    ~HeartbeatPulse();
    HeartbeatPulse(const HeartbeatPulse&) = delete;
    HeartbeatPulse& operator=(const HeartbeatPulse&) = delete;

    // Arms the timer and beats at once (when enabled).
    void start();
    // On: the timer may run (armed, no beat now). Off: timer and key poll stop.
    void setEnabled(bool on);
    // The app wants long polls; turning it on beats at once when a plan exists.
    void setWaiting(bool on);
    // One beat; never fails. Ignored when disabled or while a beat runs.
    QCoro::Task<> beat();
    // Starts the fast key poll; false when disabled, one runs, or subRev is
    // known and not 0.
    bool startKeyPoll(const QString& reason);
    void stopKeyPoll(const QString& word);
    // The session changed: the subRev of the old one means nothing.
    void forgetSubRev();

    void noteSubRev(qint64 value, const QString& source);
    void noteQuestRev(qint64 value, const QString& source);
    void noteContentRev(qint64 value, const QString& source);

    bool enabled = true;

    // The server's revisions and levers (the owner writes the stored levers
    // back at start-up).
    std::optional<qint64> subRev;
    std::optional<qint64> questRev;
    std::optional<qint64> contentRev;
    bool trialOffer = true;
    bool debugLog = true;
    bool diagUpload = true;
    CoreLogMode coreLog = CoreLogMode::redacted;
    int coreLogRate = kDefaultCoreLogRate;
    RemoteDnsMode dnsRemote = RemoteDnsMode::tcp;

private:
    static constexpr Millis kDefaultInterval{120'000};
    static constexpr Millis kMinInterval{30'000};
    static constexpr Millis kMaxInterval{1'800'000};
    static constexpr Millis kMinLongPoll{5'000};
    static constexpr Millis kMaxLongPoll{55'000};
    static constexpr Millis kLongPollGap{250};
    static constexpr Millis kLongPollGrace{15'000};
    static constexpr Millis kShortRetry{60'000};
    static constexpr Millis kInstantAnswer{2'000};
    // A normal beat the server never answers would hold the pulse forever.
    static constexpr Millis kBeatLimit{60'000};
    static constexpr int kDefaultCoreLogRate = 120;

    void noteBypassRev(const QString& value, const QString& source);
    void noteIpRangesRev(const QString& value, const QString& source);
    void noteTrialOffer(bool value, const QString& source);

    struct Outcome;

    // The long poll the next beat would make, if any.
    std::optional<HeartbeatWaitRequest> waitPlan() const;
    void arm();
    void onTick();
    void applyAnswer(const std::optional<Json>& answer, const std::optional<HeartbeatWaitRequest>& plan,
                     const QDateTime& startedAt, std::optional<int> usedKeyPoll, Outcome& outcome);
    void applyFailure(std::exception_ptr failure, bool normal, bool answered, std::optional<int> usedKeyPoll);
    void applyServerLevers(const Json& answer, bool fromPulse, const QString& source);
    void noteWaitAnswer(const QDateTime& startedAt, std::optional<qint64> oldSubRev);
    void noteWaitFailure(const QString& reason);
    bool keyPollIsCurrent(std::optional<int> used) const;
    void log(const QString& line) const;
    QDateTime now() const;

    Callbacks callbacks_;
    QUrl apiBase_;
    // The list revisions of the last answers; a change is handed on.
    std::optional<QString> bypassRev_;
    std::optional<QString> ipRangesRev_;
    // Beats check it after every wait: the pulse may be gone by then.
    std::shared_ptr<char> life_ = std::make_shared<char>();

    bool started_ = false;
    bool inFlight_ = false;
    Millis interval_ = kDefaultInterval;
    std::optional<Millis> longPoll_;
    bool waiting_ = false;
    int waitFailures_ = 0;
    int beatsBeforeWait_ = 0;
    int instantRounds_ = 0;
    bool longPollOff_ = false;
    bool fallbackLogged_ = false;
    bool pushSeen_ = false;
    bool shortRetry_ = false;
    int answers_ = 0;
    std::optional<KeyPollSession> keyPoll_;
    int keyPollSerial_ = 0;   // tells a beat whether its key poll is still the current one
    std::unique_ptr<OneShotTimer> timer_;
};
