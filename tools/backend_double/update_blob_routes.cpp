#include "backend_double/update_blob_routes.h"

#include <QRegularExpression>

namespace backend_double {

namespace {

std::optional<qint64> rangeStart(const RecordedRequest& request)
{
    const auto range = request.header("Range");
    if (!range)
        return std::nullopt;
    static const QRegularExpression re(QStringLiteral(R"(^bytes=(\d+)-$)"));
    const auto m = re.match(QString::fromLatin1(range->trimmed()));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

// An answer written byte by byte, for the shapes the double's own writer
// never produces (a wrong length, no length, a body that stops).
Answer rawAnswer(int status, const HeaderList& headers, std::optional<qint64> length, const QByteArray& body,
                 bool hold)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + (status == 206 ? " Partial Content" : " OK") + "\r\n";
    for (const auto& [n, v] : headers)
        head += n + ": " + v + "\r\n";
    if (length)
        head += "Content-Length: " + QByteArray::number(*length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    Answer a = Answer::of(hold ? Answer::Kind::rawHold : Answer::Kind::raw);
    a.body = head + body;
    return a;
}

}  // namespace

UpdateBlobs::UpdateBlobs(BackendDouble& server) : server_(server) {}

void UpdateBlobs::script(const QString& name, BlobTry next)
{
    if (auto blob = blobs_.value(name))
        blob->tries.push_back(std::move(next));
}

void UpdateBlobs::add(const QString& name, QByteArray bytes)
{
    auto blob = std::make_shared<Blob>();
    blob->bytes = std::move(bytes);
    blobs_.insert(name, blob);
    server_.answerWith(QStringLiteral("GET"), pathOf(name), [blob](const RecordedRequest& request) {
        BlobTry now;
        if (!blob->tries.empty()) {
            now = std::move(blob->tries.front());
            blob->tries.pop_front();
        }
        if (now.status)
            return Answer::empty(*now.status);
        if (now.redirectTo)
            return Answer::empty(302).withHeader("Location", now.redirectTo->toUtf8());
        const qint64 size = blob->bytes.size();
        std::optional<qint64> start = now.ignoreRange ? std::nullopt : rangeStart(request);
        if (start && *start >= size && !now.wrongStart)
            return Answer::empty(416).withHeader("Content-Range", "bytes */" + QByteArray::number(size));
        if (now.wrongStart)
            start = now.wrongStart;
        const qint64 from = start.value_or(0);
        const QByteArray body = blob->bytes.mid(from);
        const int status = start ? 206 : 200;
        HeaderList headers{{"Content-Type", "application/octet-stream"}};
        if (start)
            headers.append({"Content-Range", "bytes " + QByteArray::number(from) + '-' + QByteArray::number(size - 1) +
                                                 '/' + QByteArray::number(size)});
        if (now.stallAfter)
            return rawAnswer(status, headers, body.size(), body.left(*now.stallAfter), true);
        if (now.shortBy > 0)
            return rawAnswer(status, headers, body.size(), body.left(body.size() - now.shortBy), false);
        if (now.noLength)
            return rawAnswer(status, headers, std::nullopt, body, false);
        Answer a = Answer::text(status, body, "application/octet-stream");
        if (start)
            a.withHeader("Content-Range", headers.last().second);
        return a;
    });
}

}  // namespace backend_double
