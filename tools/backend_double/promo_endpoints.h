// The promo endpoints of the backend double: GET "/app/v1/promos" answers
// the scripted feed with its entity tag and content type (304 when the
// request's If-None-Match names that tag); POST "/app/v1/promos/events"
// records each batch and answers the scripted statuses in turn (200 once
// they run out); GET "/art/..." serves slide art. Tests script failures on
// top: a missing endpoint, a 429 with a body value or a "retry-after"
// header, any other status.
#pragma once

#include "backend_double/backend_double.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace backend_double {

class PromoEndpoints {
public:
    static constexpr auto kFeedPath = "/app/v1/promos";
    static constexpr auto kEventsPath = "/app/v1/promos/events";
    static constexpr auto kArtPrefix = "/art/";

    // Registers the endpoints on `server`, which must outlive this object.
    explicit PromoEndpoints(BackendDouble& server);

    // The feed, sent exactly as it stands.
    QByteArray feed = R"({"rev":1,"ttlS":3600,"slides":[]})";
    QByteArray contentType = "application/json";
    // The tag sent with a 200; none: the header is left out.
    std::optional<QByteArray> etag = QByteArray("\"p1\"");

    // Statuses for the next event uploads, in order.
    QList<int> eventStatuses;
    // Every uploaded batch's "events" array, in order.
    QList<nlohmann::ordered_json> batches;

    // Art served under "/art/<name>": a small WebP, a PNG, one of 262,145
    // bytes, and a 206 answer.
    static QByteArray webp(int size = 64);
    static QByteArray png();

    static Answer rateLimitedBody(const QByteArray& retryAfterS);
    static Answer rateLimitedHeader(const QByteArray& retryAfter);
    static Answer status(int status);

private:
    BackendDouble& server_;
};

}  // namespace backend_double
