#include "core/core_run.h"

#include <algorithm>
#include <cstring>

CoreRunTailBuffer::CoreRunTailBuffer() : bytes_(kCapacity, '\0') {}

void CoreRunTailBuffer::add(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype size = bytes.size();
    if (size > kCapacity) {
        written_ += size - kCapacity;
        data += size - kCapacity;
        size = kCapacity;
    }
    while (size > 0) {
        const qsizetype at = static_cast<qsizetype>(written_ % kCapacity);
        const qsizetype piece = std::min(size, kCapacity - at);
        std::memcpy(bytes_.data() + at, data, static_cast<size_t>(piece));
        written_ += piece;
        data += piece;
        size -= piece;
    }
}

QString CoreRunTailBuffer::snapshot(bool incomplete) const
{
    const qsizetype kept = static_cast<qsizetype>(std::min<qint64>(written_, kCapacity));
    const qsizetype from = static_cast<qsizetype>((written_ - kept) % kCapacity);
    QByteArray ordered;
    ordered.reserve(kept);
    const qsizetype first = std::min(kept, kCapacity - from);
    ordered.append(bytes_.constData() + from, first);
    ordered.append(bytes_.constData(), kept - first);

    QString text;
    if (written_ > kCapacity)
        text = QStringLiteral("[core tail truncated bytes=%1]\n").arg(written_ - kCapacity);
    text += QString::fromUtf8(ordered);
    if (incomplete)
        text += QStringLiteral("\n[core log drain incomplete]");
    return text;
}
