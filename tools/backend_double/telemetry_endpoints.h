// The double's telemetry endpoint, POST "/app/v1/telemetry": batches are
// accepted with 200 and recorded; tests script the failures a real backend
// shows (429 with Retry-After in seconds or as a date, 401, 413, 5xx, an
// answer that never comes, a dropped connection), once or until recovered.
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

}  // namespace backend_double
