// Masks what must not leave the machine in diagnostic texts: proxy links,
// bearer tokens, keys, passwords and subscription URLs, and the names of the
// reserve API hosts.
#pragma once

#include <QString>
#include <QStringList>

// `apiHosts` is the built-in API host list in its order; the hosts at
// positions 2, 3 and 4 are the reserve ones and become "reserve-<position>".
// Works on any text, one line or many; never fails.
QString redactWireLine(const QString& text, const QStringList& apiHosts);

// The reserve-host half on its own (the same rule the endpoint list applies).
QString redactReserveHosts(const QString& text, const QStringList& apiHosts);

// The user's name in home-folder paths: "C:\\Users\\<name>", "/Users/<name>" and
// "/home/<name>" keep their folder part and the name becomes "<user>".
QString maskProfilePaths(const QString& text);

// Every occurrence of each non-empty value in `secrets` replaced whole by
// the mask "…secret", longest values first.
QString maskSecretValues(const QString& text, const QStringList& secrets);
