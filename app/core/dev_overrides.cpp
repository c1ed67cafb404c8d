#include "core/dev_overrides.h"

#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>

namespace {

std::optional<int> portOf(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

std::optional<HostPort> hostPortOf(const QString& text)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    const std::optional<int> port = portOf(text.mid(colon + 1));
    if (!port)
        return std::nullopt;
    return HostPort{text.left(colon), *port};
}

DevOverrides DevOverrides::read(const std::function<std::optional<QString>(const QString& name)>& lookup)
{
    DevOverrides out;
    auto get = [&](const char* name) -> std::optional<QString> {
        const QString key = QString::fromLatin1(name);
        auto value = lookup(key);
        if (!value || value->trimmed().isEmpty())
            return std::nullopt;
        out.activeNames.append(key);
        return value->trimmed();
    };
    if (const auto hosts = get("TARNWICK_API_HOSTS")) {
        for (const QString& item : hosts->split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
            const int colon = item.lastIndexOf(QLatin1Char(':'));
            const QString host = colon > 0 ? item.left(colon) : item;
            if (colon > 0 && !out.apiPort)
                out.apiPort = portOf(item.mid(colon + 1));
            out.apiHosts.append(host);
        }
    }
    out.extraCaFile = get("TARNWICK_EXTRA_CA");
    out.probeHost = get("TARNWICK_PROBE_HOST");
    out.probeIpv4 = get("TARNWICK_PROBE_IPV4");
    if (const auto port = get("TARNWICK_PROBE_PORT"))
        out.probePort = portOf(*port);
    out.captiveHost = get("TARNWICK_CAPTIVE_HOST");
    get("TARNWICK_MAIN_SITE");
    out.installDir = get("TARNWICK_INSTALL_DIR");
    get("TARNWICK_HELPER_UNIT");
    out.helperSocket = get("TARNWICK_HELPER_SOCKET");
    out.tunnelProxy = get("TARNWICK_TUNNEL_PROXY");
    out.loopbackNodes = get("TARNWICK_LOOPBACK_NODES") == QStringLiteral("1");
    get("TARNWICK_SIGNING_SECRET");
    return out;
}

std::optional<QString> devSigningSecret()
{
#ifdef TARNWICK_DEV_OVERRIDES
    if (qEnvironmentVariableIsSet("TARNWICK_SIGNING_SECRET"))
        return qEnvironmentVariable("TARNWICK_SIGNING_SECRET");
#endif
    return std::nullopt;
}

const DevOverrides& devOverrides()
{
    static const DevOverrides overrides = [] {
#ifdef TARNWICK_DEV_OVERRIDES
        return DevOverrides::read([](const QString& name) -> std::optional<QString> {
            if (!qEnvironmentVariableIsSet(name.toLatin1().constData()))
                return std::nullopt;
            return qEnvironmentVariable(name.toLatin1().constData());
        });
#else
        return DevOverrides{};
#endif
    }();
    return overrides;
}

std::optional<QString> devOverridesStartLine(const DevOverrides& overrides)
{
    if (overrides.activeNames.isEmpty())
        return std::nullopt;
    return QStringLiteral("dev_overrides: ") + overrides.activeNames.join(QStringLiteral(", "));
}

std::optional<QString> trustExtraCa(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("extra CA: cannot read ") + file;
    const auto certificates = QSslCertificate::fromData(in.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        return QStringLiteral("extra CA: no certificate in ") + file;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
    return std::nullopt;
}
