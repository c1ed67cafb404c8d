// The content endpoint of the backend double: GET "/app/v1/content" answers
// the scripted reply text for the asked language with its entity tag and
// content type, and 304 when the request's If-None-Match names that tag. Tests script failures on top:
// a 429 with "retry_after_s", any other status, or a request that hangs.
#pragma once

#include "backend_double/backend_double.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace backend_double {

class ContentEndpoints {
public:
    static constexpr auto kPath = "/app/v1/content";

    // Registers the endpoint on `server`, which must outlive this object.
    explicit ContentEndpoints(BackendDouble& server);

    // The reply text, sent exactly as it stands.
    QByteArray body = R"({"rev":1,"ttlS":3600,"docs":{}})";
    QByteArray contentType = "application/json";
    // The tag sent with a 200; none: the header is left out.
    std::optional<QByteArray> etag = QByteArray("\"c1\"");

    // The replies to requests asking for a language ("lang=en"), each with
    // its own tag as a real server keeps one per language; a language not
    // listed gets the reply above.
    struct Reply {
        QByteArray body;
        std::optional<QByteArray> etag;
    };
    QHash<QString, Reply> byLanguage;

    // A reply to look at in the window, in Russian or, for "en", in English:
    // documents for the TV, Telegram, second-device, site and home-promotion
    // places and one bell-list document, with buttons of every kind (filled,
    // outlined, with a link, text links with and without the outside-link mark).
    static QByteArray demoBody(QStringView lang = u"ru");
    // Answers with the demo replies above: Russian, and English to "lang=en".
    void useDemoDocuments();

    // Scripted refusals, used before the reply above.
    static Answer rateLimited(const QByteArray& retryAfterS);
    static Answer status(int status);

private:
    BackendDouble& server_;
};

}  // namespace backend_double
