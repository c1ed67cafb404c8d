#include "platform/capped_body.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>

CappedBody::CappedBody(BodyKind kind, int64_t capBytes) : kind_(kind), cap_(capBytes) {}

void CappedBody::limitBuffer(QNetworkReply* reply)
{
    // The client stops reading from the connection while this much waits
    // unread, so a fast sender cannot pile the answer up ahead of the reader.
    reply->setReadBufferSize(kReplyBufferBytes);
}

std::shared_ptr<CappedBody> CappedBody::readFrom(QNetworkReply* reply, BodyKind kind, int64_t capBytes)
{
    auto capped = std::make_shared<CappedBody>(kind, capBytes);
    QPointer<QNetworkReply> guard(reply);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [guard, capped]() {
        if (!guard || capped->take(guard))
            return;
        QMetaObject::invokeMethod(
            guard, [guard]() {
                if (guard && !guard->isFinished())
                    guard->abort();
            },
            Qt::QueuedConnection);
    });
    return capped;
}

bool CappedBody::take(QNetworkReply* reply)
{
    if (overCap_)
        return false;
    for (;;) {
        const qint64 ready = reply->bytesAvailable();
        if (ready <= 0)
            return true;
        // Looked at before it is read: an answer past the cap is refused
        // without its excess ever being held.
        if (static_cast<int64_t>(bytes_.size()) + ready > cap_) {
            overCap_ = true;
            bytes_.clear();
            bytes_.squeeze();
            return false;
        }
        const QByteArray chunk = reply->read(std::min<qint64>(ready, kReplyBufferBytes));
        if (chunk.isEmpty())
            return true;
        bytes_.append(chunk);
    }
}

QString CappedBody::overCapText(const QString& what) const
{
    return QStringLiteral("%1: answer body over the %2 cap of %3 bytes").arg(what, bodyKindName(kind_)).arg(cap_);
}
