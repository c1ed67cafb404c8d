#include "backend_double/hostile_answers.h"

#include <algorithm>
#include <limits>

namespace backend_double {

namespace {

struct ModeName {
    HostileMode mode;
    const char* name;
};

constexpr ModeName kModes[] = {
    {HostileMode::nested, "nested"},       {HostileMode::huge, "huge"},
    {HostileMode::hugeField, "huge-field"}, {HostileMode::endless, "endless"},
    {HostileMode::trickle, "trickle"},     {HostileMode::silentAccept, "silent-accept"},
    {HostileMode::manyLinks, "many-links"},
};

Answer streamed(Answer::Producer produce, std::optional<qint64> length)
{
    Answer a = Answer::json(200, {});
    a.kind = Answer::Kind::stream;
    a.produce = std::move(produce);
    a.streamLength = length;
    return a;
}

// A fixed-length body of repeated units between a head and a tail, about `bytes` long.
Answer repeatedTo(qint64 bytes, const QByteArray& head, const QByteArray& unit, const QByteArray& tail)
{
    const qint64 count = std::max<qint64>(0, (bytes - head.size() - tail.size()) / unit.size());
    return streamed(repeatedBody(head, unit, count, tail), head.size() + count * unit.size() + tail.size());
}

}  // namespace

QString hostileModeName(HostileMode mode)
{
    for (const ModeName& m : kModes)
        if (m.mode == mode)
            return QString::fromLatin1(m.name);
    return QString();
}

std::optional<HostileMode> hostileModeNamed(const QString& name)
{
    for (const ModeName& m : kModes)
        if (name == QLatin1String(m.name))
            return m.mode;
    return std::nullopt;
}

QList<HostileMode> allHostileModes()
{
    QList<HostileMode> out;
    for (const ModeName& m : kModes)
        out << m.mode;
    return out;
}

Answer::Producer repeatedBody(QByteArray head, QByteArray unit, qint64 count, QByteArray tail)
{
    // Whole units, copied from by offset: a piece costs one copy, whatever the unit.
    QByteArray block;
    while (block.size() < 64 * 1024)
        block += unit;
    const qint64 unitsEnd =
        count < 0 ? std::numeric_limits<qint64>::max() : head.size() + count * static_cast<qint64>(unit.size());
    return [head, unit, block, unitsEnd, tail](qint64 offset, qint64 max) {
        QByteArray out;
        qint64 pos = offset;
        while (out.size() < max) {
            const qint64 room = max - out.size();
            qint64 taken = 0;
            if (pos < head.size()) {
                taken = std::min<qint64>(room, head.size() - pos);
                out.append(head.constData() + pos, taken);
            } else if (pos < unitsEnd) {
                const qint64 phase = (pos - head.size()) % unit.size();
                taken = std::min<qint64>({room, static_cast<qint64>(block.size()) - phase, unitsEnd - pos});
                out.append(block.constData() + phase, taken);
            } else if (pos - unitsEnd < tail.size()) {
                const qint64 at = pos - unitsEnd;
                taken = std::min<qint64>(room, tail.size() - at);
                out.append(tail.constData() + at, taken);
            } else {
                break;
            }
            pos += taken;
        }
        return out;
    };
}

QByteArray manyLinksPanel(int count)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(count) * 48);
    for (int i = 0; i < count; ++i) {
        out += "ss://YWVzLTEyOC1nY206c2VjcmV0@10." + QByteArray::number((i >> 16) & 0xff) + '.' +
               QByteArray::number((i >> 8) & 0xff) + '.' + QByteArray::number(i & 0xff) + ":8388#n" +
               QByteArray::number(i) + '\n';
    }
    return out;
}

Answer hostileAnswer(HostileMode mode, const HostileSizes& sizes)
{
    switch (mode) {
    case HostileMode::nested:
        return Answer::json(200, QByteArray(sizes.nestedDepth, '[') + QByteArray(sizes.nestedDepth, ']'));
    case HostileMode::huge:
        return repeatedTo(sizes.hugeBytes, R"({"items":[)", R"({"id":12345,"name":"node","load":"low"},)",
                          R"({"id":0}]})");
    case HostileMode::hugeField:
        return repeatedTo(sizes.hugeFieldBytes, R"({"code":"x","detail":")", "a", R"("})");
    case HostileMode::endless:
        return streamed(repeatedBody("[", R"({"id":12345,"name":"node"},)", -1, {}), std::nullopt);
    case HostileMode::trickle: {
        const qint64 pad = std::max<qint64>(0, sizes.trickleBytes - 11);
        Answer a = Answer::json(200, R"({"pad":")" + QByteArray(pad, 'a') + R"("})");
        a.kind = Answer::Kind::trickle;
        a.trickleEvery = sizes.trickleEvery;
        return a;
    }
    case HostileMode::silentAccept:
        return Answer::of(Answer::Kind::hang);
    case HostileMode::manyLinks: {
        // Handed to the socket piece by piece like the big bodies: the
        // double shares the event loop with the client in tests, and one
        // write of the whole panel would stall both.
        const QByteArray body = manyLinksPanel(sizes.manyLinks);
        Answer a = Answer::text(200, {});
        a.kind = Answer::Kind::stream;
        a.produce = [body](qint64 offset, qint64 max) { return body.mid(offset, max); };
        a.streamLength = body.size();
        return a;
    }
    }
    return Answer::of(Answer::Kind::hang);
}

}  // namespace backend_double
