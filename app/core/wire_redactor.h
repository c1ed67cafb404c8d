// Masks what must not leave the machine in diagnostic texts: proxy links,
// bearer tokens, keys, passwords and subscription URLs, and the names of the
// reserve API hosts.
#pragma once

#include "core/backend_endpoints.h"

#include <QString>
#include <QStringList>

// Works on any text, one line or many; never fails. Credentials are found
// both as "name=value" and in JSON form ("name": "value"); the reserve hosts
// are hidden by `endpoints.redactHosts`.
QString redactWireLine(const QString& text, const BackendEndpoints& endpoints = BackendEndpoints::instance());

// The user's name in home-folder paths: "C:\\Users\\<name>", "/Users/<name>" and
// "/home/<name>" keep their folder part and the name becomes "<user>".
QString maskProfilePaths(const QString& text);

// Every occurrence of each non-empty value in `secrets` replaced whole by
// the mask "…secret", longest values first.
QString maskSecretValues(const QString& text, const QStringList& secrets);
