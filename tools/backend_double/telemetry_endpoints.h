// The double's telemetry endpoint, POST "/app/v1/telemetry": batches are
// accepted with 200 and recorded; tests script the failures a real backend
// shows (429 with Retry-After in seconds or as a date, 401, 413, 5xx, an
// answer that never comes, a dropped connection), once or until recovered.
//
// The heartbeat, POST "/app/v1/heartbeat": every answer is the scripted
// lever object; a long poll (query "wait") is held for its wait on the
// double's timers, or until released; tests script 401, 429 with
// Retry-After, 503 and an answer that never comes. The last beat of each
// install (by its "x-hwid") is kept, as the service keeps it for the
// account's list of app installs.
//
// The diagnostic endpoint, POST "/app/v1/diag": the multipart form is read
// strictly (the boundary of the Content-Type, the six text fields in their
// order, then the file part) and kept, so a test can read the ZIP back; a
// package is acknowledged with 201 {"id":"diag_<n>","bytes":<ZIP length>}.
#pragma once

#include "backend_double/backend_double.h"
#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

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

    // The last beat of one install: when it came, what it said, who sent it.
    struct Beat {
        QDateTime at;
        Json snapshot = Json::object();
        RecordedRequest request;
    };
    // The installs that beat, each with its last beat, in the order they first beat.
    QList<Beat> lastBeats() const;

private:
    BackendDouble& server_;
    Json levers_ = Json::object();
    QList<Beat> beats_;
};

// The installs that beat, as the service lists them to the install `caller`
// ("/app/v1/app-devices"): each install's id, name and versions from its
// device headers, online when it beat within `onlineWindowS` of `now`, its
// connection state, session traffic and uptime from its last beat, and the
// caller's own install marked as current.
QList<Json> appInstallsOf(const QList<HeartbeatEndpoint::Beat>& beats, const RecordedRequest& caller,
                          const QDateTime& now, int onlineWindowS);

// One diagnostic upload as the double read it.
struct DiagUpload {
    QString boundary;
    QList<QPair<QString, QString>> fields;   // the text fields, in order
    QString fileName;
    QString fileContentType;
    QByteArray zip;
    RecordedRequest request;
};

class DiagEndpoints {
public:
    static inline const QString kPath = QStringLiteral("/app/v1/diag");

    // Registers the endpoint on `server`, which must outlive this object.
    explicit DiagEndpoints(BackendDouble& server);

    // Every well-formed upload, whatever its answer, in order of arrival.
    const QList<DiagUpload>& received() const { return received_; }
    // The uploads answered with an acknowledgement, and their ids.
    const QList<DiagUpload>& stored() const { return stored_; }
    QStringList storedIds() const { return storedIds_; }
    // Every request to the endpoint, well-formed or not.
    int requests() const;

    // The next answer only: the acknowledgement with another status (200
    // makes it one the client cannot trust), a refusal with a JSON body,
    // or no answer at all.
    void acknowledgeWithStatusOnce(int status);
    void refuseOnce(int status, QByteArray body = R"({"error":"refused"})");
    void hangOnce();
    // Every answer, until recover().
    void acknowledgeWithStatusAll(int status);
    void refuseAll(int status, QByteArray body = R"({"error":"refused"})");
    void recover();

private:
    struct Script {
        enum class Kind { acknowledge, refuse, hang } kind = Kind::acknowledge;
        int status = 201;
        QByteArray body;
    };
    Answer answerTo(const RecordedRequest& request);

    BackendDouble& server_;
    QList<Script> once_;
    std::optional<Script> standing_;   // none: acknowledge with 201
    QList<DiagUpload> received_;
    QList<DiagUpload> stored_;
    QStringList storedIds_;
};

// The multipart form of a diagnostic upload, read strictly; nothing when it
// is not exactly the text fields, the file part and the closing line.
std::optional<DiagUpload> parseDiagUpload(const RecordedRequest& request);

}  // namespace backend_double
