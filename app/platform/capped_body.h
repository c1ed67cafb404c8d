// An answer's body, read from its reply as it arrives and held up to a cap.
// What would take it past the cap is never taken: the reader stops holding
// anything more and says so, and its owner aborts the reply, which closes
// the connection. The reply's own buffer is kept small too, so neither the
// client nor the reader ever holds more than the cap and one chunk.
#pragma once

#include "core/response_limits.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>

class QNetworkReply;

class CappedBody {
public:
    CappedBody(BodyKind kind, int64_t capBytes);

    // Bounds the reply's buffer; call before its first byte arrives.
    static void limitBuffer(QNetworkReply* reply);

    // A body read from `reply` as its bytes arrive: past the cap the reply is
    // aborted on the next turn of the loop (outside the reply's own signal),
    // which closes the connection.
    static std::shared_ptr<CappedBody> readFrom(QNetworkReply* reply, BodyKind kind, int64_t capBytes);

    // Takes what the reply has ready. False once the body has passed the cap;
    // from then on nothing more is taken.
    bool take(QNetworkReply* reply);

    bool overCap() const { return overCap_; }
    int64_t capBytes() const { return cap_; }
    QByteArray release() { return std::exchange(bytes_, QByteArray()); }

    // "<what>: answer body over the <kind> cap of <cap> bytes".
    QString overCapText(const QString& what) const;

private:
    // The most a reply's own buffer holds between two reads.
    static constexpr int64_t kReplyBufferBytes = 256 * 1024;
    BodyKind kind_;
    int64_t cap_;
    bool overCap_ = false;
    QByteArray bytes_;
};
