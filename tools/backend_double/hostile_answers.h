// Answers a broken or hostile backend gives, for the tests that show the
// client survives them and for the program's --hostile switch:
//
//   nested         200, a JSON array nested 100,000 levels deep
//   huge           200, a 50 MB JSON document (a list of small objects)
//   huge-field     200, a JSON object with one 10 MB string field
//   endless        200, a chunked JSON list that never ends
//   trickle        200, a 4 KiB JSON object sent one byte per second
//   silent-accept  the connection and TLS are accepted, the request is read,
//                  and nothing ever comes back
//   many-links     200, a panel answer of 100,000 short share links
//
// Big bodies are made piece by piece as the client reads them, so the
// double holds no more than its socket's buffer of them.
#pragma once

#include "backend_double/backend_double.h"

#include <QString>

#include <optional>

namespace backend_double {

enum class HostileMode { nested, huge, hugeField, endless, trickle, silentAccept, manyLinks };

struct HostileSizes {
    int nestedDepth = 100'000;
    qint64 hugeBytes = 50'000'000;
    qint64 hugeFieldBytes = 10'000'000;
    qint64 trickleBytes = 4'096;
    Millis trickleEvery{1000};
    int manyLinks = 100'000;
};

QString hostileModeName(HostileMode mode);
std::optional<HostileMode> hostileModeNamed(const QString& name);
QList<HostileMode> allHostileModes();

Answer hostileAnswer(HostileMode mode, const HostileSizes& sizes = {});

// A body of `count` copies of `unit` between `head` and `tail`, made on
// demand (`unit` copies beyond `count` are never made; a negative count
// repeats for ever).
Answer::Producer repeatedBody(QByteArray head, QByteArray unit, qint64 count, QByteArray tail);
// The panel text of `count` short share links, one per line.
QByteArray manyLinksPanel(int count);

}  // namespace backend_double
