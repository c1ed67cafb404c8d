// The push link: between heartbeats the backend pushes small events over a
// WebSocket (new support messages or offers, "send a heartbeat now", a new
// subscription revision, a change of access). The link keeps one connection
// open while the app has both a client token and a push address, reconnects
// on a growing back-off (5, 15, 60, 300 s) after failures, and hands every
// text frame to the callback of its type. Staleness is a generation counter:
// a handshake, timer or frame of an older wanted pair does nothing.
#pragma once

#include "core/heartbeat.h"
#include "core/sinks.h"
#include "core/timers.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// ---- frames -----------------------------------------------------------------------

struct PushNoticesFrame {
    HeartbeatNotices notices;
};

struct PushPulseFrame {};

struct PushSubscriptionFrame {
    qint64 subRev = 0;
};

struct PushAccessFrame {
    QString state;
    std::optional<QString> expireAt;
    std::optional<QString> revokedAt;
};

using PushFrame = std::variant<PushNoticesFrame, PushPulseFrame, PushSubscriptionFrame, PushAccessFrame>;

// One text frame as a push frame; nothing when it is not JSON, not an
// object, of an unknown or missing "type", or lacks a required key.
std::optional<PushFrame> parsePushFrame(const QString& text);

// The offer id a "notices" frame reports: nothing when it reports none (no
// such frame, no "offerId" key, an unusable value); a report holding none
// for a null "offerId"; the trimmed text of 1..128 units otherwise.
std::optional<OfferIdField> pushNoticesOfferId(const QString& text);

// "local" or "server": who ended the connection, judged from the close frame.
QString pushCloseSource(std::optional<int> code, const std::optional<QString>& reason);
// "code=<code|-> reason=<one line of at most 80 code points|->".
QString pushCloseFields(std::optional<int> code, const std::optional<QString>& reason);

// ---- the socket port --------------------------------------------------------------

// One open push connection. Frames reach the one listener in order; the
// stream ends with either `error` or `done`, once.
class PushSocket {
public:
    struct Listener {
        std::function<void(const QString& text)> frame;
        std::function<void(std::exception_ptr error)> error;
        std::function<void()> done;
    };

    virtual ~PushSocket() = default;
    // Starts handing frames to `listener`; a second call replaces it.
    virtual void listen(Listener listener) = 0;
    // Stops handing anything to the listener.
    virtual void unlisten() = 0;
    // From the close frame the server sent; nothing when none came.
    virtual std::optional<int> closeCode() const = 0;
    virtual std::optional<QString> closeReason() const = 0;
    virtual QCoro::Task<> close() = 0;
};

// (URL, token) → an open socket; throws when the handshake fails.
using PushConnector = std::function<QCoro::Task<std::shared_ptr<PushSocket>>(QUrl url, QString token)>;

// ---- the link ---------------------------------------------------------------------

class PushLink {
public:
    struct Options {
        PushConnector connector;
        std::function<void(const HeartbeatNotices&)> onNotices;   // required
        std::function<void()> onPulse;
        std::function<void(const PushSubscriptionFrame&)> onSubscription;
        std::function<void(const PushAccessFrame&)> onAccess;
        std::function<void(const std::optional<QString>& offerId)> onOfferId;
        LogSink log;
        TimerFactory timers = defaultTimerFactory();
        WallClock clock = defaultWallClock();
    };

    explicit PushLink(Options options);
    ~PushLink();
    PushLink(const PushLink&) = delete;
    PushLink& operator=(const PushLink&) = delete;

    // The wanted token and address; an empty token counts as none, and
    // without a token there is no address. The same pair again does nothing.
    void setDesired(std::optional<QString> token, std::optional<QUrl> url);

private:
    static constexpr Millis kLadder[] = {Millis(5'000), Millis(15'000), Millis(60'000), Millis(300'000)};
    static constexpr Millis kStableOpen{60'000};
    static constexpr Millis kPulseGap{30'000};
    struct Alive;

    QCoro::Task<> connect(int generation);
    void linkDown(int generation, const QString& reason);
    void scheduleRetry(const QString& reason);
    void armRetry(Millis delay);
    void dropSocket();
    void forgetFailures();
    void onFrame(int generation, const QString& text);
    QString closeLine() const;
    void log(const QString& line) const;
    template <typename F>
    void guarded(const QString& subscriber, F&& call);

    Options options_;
    std::optional<QUrl> url_;
    std::optional<QString> token_;
    int generation_ = 0;
    std::shared_ptr<PushSocket> socket_;
    std::optional<QDateTime> connectedAt_;
    std::unique_ptr<OneShotTimer> retryTimer_;
    std::optional<QDateTime> lastPulseAt_;
    int failures_ = 0;
    std::optional<QUrl> failingUrl_;
    std::optional<QString> failingToken_;
    std::optional<QDateTime> retryAt_;
    bool quietReopen_ = false;
    // Lets running connects see that the link is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
