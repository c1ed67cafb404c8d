// The double's telemetry endpoint, POST "/app/v1/telemetry": batches are
// accepted with 200 and recorded; tests script the failures a real backend
// shows (429 with Retry-After in seconds or as a date, 401, 413, 5xx, an
// answer that never comes, a dropped connection), once or until recovered.
//
// The heartbeat, POST "/app/v1/heartbeat": every answer is the scripted
// lever object; a long poll (query "wait") is held for its wait on the
// double's timers, or until released; tests script 401, 429 with
// Retry-After, 503 and an answer that never comes.
#pragma once

#include "backend_double/backend_double.h"
#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace backend_double {

class TelemetryEndpoints {
public:
    static inline const QString kPath = QStringLiteral("/app/v1/telemetry");

    // Registers the endpoint on `server`, which must outlive this object.
    explicit TelemetryEndpoints(BackendDouble& server);

    // The batches answered 200, in order of arrival, and their events.
    const QList<RecordedRequest>& accepted() const { return accepted_; }
    QList<Json> acceptedEvents() const;
    // Every request to the endpoint, whatever its answer.
    int received() const;

    // The next answer only.
    void rateLimitOnce(int retryAfterSeconds);
    void rateLimitUntilOnce(const QDateTime& retryAt);
    void refuseOnce(int status);
    void hangOnce();
    void dropOnce();
    // Every answer, until recover().
    void refuseAll(int status);
    void hangAll();
    void recover();

private:
    void once(Answer answer);

    BackendDouble& server_;
    std::optional<Answer> standing_;   // none: accept
    QList<RecordedRequest> accepted_;
};

class HeartbeatEndpoint {
public:
    static inline const QString kPath = QStringLiteral("/app/v1/heartbeat");

    // What a request asked for: the long poll's "wait" and "since" (nothing
    // for a normal beat, or a key the request left out).
    struct Poll {
        std::optional<int> wait;
        std::optional<qint64> since;
    };

    // Registers the endpoint on `server`, which must outlive this object.
    explicit HeartbeatEndpoint(BackendDouble& server);

    // The object every later answer carries (default: {}).
    void setLevers(Json levers);
    // Every request to the endpoint, in order, and what it asked for.
    QList<RecordedRequest> requests() const;
    QList<Poll> polls() const;
    int received() const;

    // The next answer only.
    void refuseOnce(int status, std::optional<int> retryAfterSeconds = std::nullopt);
    void hangOnce();
    // Held long polls answer now with the levers.
    int releaseHeld();

private:
    BackendDouble& server_;
    Json levers_ = Json::object();
};

}  // namespace backend_double
