#include "HelperCore/wire.h"

namespace helper {

namespace Wire {

QByteArray encode(const WireJson& object)
{
    std::string text;
    try {
        text = object.dump(-1, ' ', false, WireJson::error_handler_t::strict);
    } catch (const std::exception&) {
        return QByteArrayLiteral("{\"ok\":false,\"error\":\"encode_failed\"}\n");
    }
    // A "/" can only occur inside strings in JSON text, so escaping every one
    // of them keeps the document valid.
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()) + 16);
    for (char c : text) {
        if (c == '/')
            out.append("\\/");
        else
            out.append(c);
    }
    out.append('\n');
    return out;
}

std::optional<WireJson> decode(const QByteArray& bytes)
{
    WireJson value = WireJson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

}  // namespace Wire

std::vector<QByteArray> LineBuffer::append(const QByteArray& bytes)
{
    std::vector<QByteArray> lines;
    if (overflowed_ && overflow_ == Overflow::stop)
        return lines;
    pending_.append(bytes);
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = pending_.indexOf('\n', start);
        if (nl < 0)
            break;
        QByteArray line = pending_.mid(start, nl - start);
        if (!line.isEmpty() && line.back() == '\r')
            line.chop(1);
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    if (start > 0)
        pending_.remove(0, start);
    if (pending_.size() > limit_) {
        if (overflow_ == Overflow::truncate) {
            lines.push_back(pending_.left(limit_) + QByteArray(kTruncationMark));
        } else {
            overflowed_ = true;
        }
        pending_.clear();
    }
    return lines;
}

std::optional<QByteArray> LineBuffer::flush()
{
    if (pending_.isEmpty())
        return std::nullopt;
    QByteArray rest = std::move(pending_);
    pending_.clear();
    return rest;
}

}  // namespace helper
