// The double's attribution endpoints: POST "/app/v1/attribution/bind" answers
// 204 for the double's session token and 401 otherwise; POST
// "/app/v1/attribution/events" answers 200 {"accepted":true,...}, with
// "duplicate": true for an "Idempotency-Key" seen before. Every request is
// recorded; tests script the failures the client must classify.
#pragma once

#include "backend_double/backend_double.h"
#include "core/json_read.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace backend_double {

class AttributionEndpoints {
public:
    static inline const QString kBindPath = QStringLiteral("/app/v1/attribution/bind");
    static inline const QString kEventsPath = QStringLiteral("/app/v1/attribution/events");

    // Registers the endpoints on `server`, which must outlive this object.
    explicit AttributionEndpoints(BackendDouble& server);

    QString sessionToken = QStringLiteral("session-1");
    // The "attributed" flag of accepted event answers.
    bool attributed = true;

    QList<RecordedRequest> binds() const;
    QList<RecordedRequest> events() const;
    // The bodies of the event requests, in order.
    QList<Json> eventBodies() const;

    // The next answer of `path` only: 429 with a "Retry-After" header and/or
    // a body "retry_after_s", or any status with a body.
    void rateLimitOnce(const QString& path, std::optional<int> headerSeconds, std::optional<int> bodySeconds);
    void answerOnce(const QString& path, int status, QByteArray body = {});
    // Every answer of `path`, until recover().
    void refuseAll(const QString& path, int status);
    void recover();

private:
    BackendDouble& server_;
    QSet<QByteArray> seenKeys_;
    std::optional<int> standingEvents_;
    std::optional<int> standingBind_;
};

}  // namespace backend_double
