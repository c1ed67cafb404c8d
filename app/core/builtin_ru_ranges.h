// The Russian IPv4 ranges that go direct while the backend's list has not
// arrived yet: a data file compiled into the library, one CIDR per line in
// ascending order. A fuller list replaces the file; no code reads its rows
// by position.
#pragma once

#include <QString>
#include <QStringList>

inline const QString kBuiltinRuRangesVersion = QStringLiteral("rir-20261030");

// The ranges of the built-in file, read once; blank lines and "#" comments
// are skipped.
const QStringList& builtinRuIpv4Ranges();
