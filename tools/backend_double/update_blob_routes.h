// Update images served by the backend double under
// "/app/v1/update/blob/<name>", with byte ranges ("Range: bytes=N-" gives
// 206, a start at or past the end 416 "bytes */N") and the ways a download
// goes wrong, scripted per request: the range ignored, a wrong start, a
// short body, no length, a stall after some bytes, another status, a
// redirect.
#pragma once

#include "backend_double/backend_double.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace backend_double {

inline constexpr const char* kUpdateBlobPrefix = "/app/v1/update/blob/";

// How one request for a blob is answered; the default is the plain answer.
struct BlobTry {
    std::optional<int> status;              // answer only this status (no body)
    std::optional<QString> redirectTo;      // 302 to this location
    bool ignoreRange = false;               // 200 with the whole blob
    std::optional<qint64> wrongStart;       // 206 whose range starts here
    qint64 shortBy = 0;                     // announce the full length, send this many bytes fewer, close
    bool noLength = false;                  // no Content-Length; the end of the connection ends the body
    std::optional<qint64> stallAfter;       // send this many body bytes, then nothing more
};

class UpdateBlobs {
public:
    explicit UpdateBlobs(BackendDouble& server);

    // Serves `bytes` at the blob path of `name` on GET.
    void add(const QString& name, QByteArray bytes);
    // The next requests for `name` are answered like this, one each, in order.
    void script(const QString& name, BlobTry next);

    static QString pathOf(const QString& name) { return QString::fromLatin1(kUpdateBlobPrefix) + name; }

private:
    struct Blob {
        QByteArray bytes;
        std::deque<BlobTry> tries;
    };
    BackendDouble& server_;
    QHash<QString, std::shared_ptr<Blob>> blobs_;
};

}  // namespace backend_double
