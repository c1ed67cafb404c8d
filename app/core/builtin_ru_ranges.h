// The Russian IPv4 ranges that go direct while the backend's list has not
// arrived yet: a data file compiled into the library, one CIDR per line in
// ascending order. A fuller list replaces the file; no code reads its rows
// by position.
#pragma once

#include <QString>
#include <QStringList>

// The source and date of the file: the package release it was made from
// (tools/ru_ranges/make_ru_ranges.py checks that both name the same).
inline const QString kBuiltinRuRangesVersion = QStringLiteral("geo-whois-asn-country-2.3.2026061719");

// The ranges of the built-in file, read once; blank lines and "#" comments
// are skipped.
const QStringList& builtinRuIpv4Ranges();
