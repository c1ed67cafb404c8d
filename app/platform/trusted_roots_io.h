// Extra TLS root certificates every HTTPS connection of the app trusts, so an
// older system trust store does not lock the app out of the backend.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QSslConfiguration;

// The built-in roots, each as the base64 text of its DER encoding.
QStringList trustedRootsBase64();

// The standard PEM form: header, base64 in lines of 64, footer; each line ends
// with a line break.
QString pemFor(const QString& base64);

// Adds the built-in roots to `context`; the first failure stops and is returned.
std::optional<QString> installTrustedRootsInto(QSslConfiguration& context);

// Adds them to the process-wide default TLS configuration. Nothing on
// success, else "trusted roots: не добавились (<error>)".
std::optional<QString> installTrustedRoots();
