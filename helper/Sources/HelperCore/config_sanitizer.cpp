#include "HelperCore/config_sanitizer.h"

#include <QRegularExpression>
#include <QStringList>

namespace helper::ConfigSanitizer {

namespace {

using Json = nlohmann::json;

const QStringList kAllowedInboundTypes{QStringLiteral("tun"), QStringLiteral("socks"), QStringLiteral("http"), QStringLiteral("mixed")};
const QStringList kLoopbackHosts{QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("localhost")};
const QStringList kPathKeysThatAreMatchers{QStringLiteral("process_path"), QStringLiteral("process_path_regex")};
const char* const kRemovedControllerKeys[] = {"external_ui", "external_ui_download_url", "external_ui_download_detour"};
// What a missing value prints as in a rejection.
const QString kMissing = QStringLiteral("нет");

QString text(const std::string& s) { return QString::fromStdString(s); }

// The plain text of a value: a text as it stands, anything else as JSON.
QString plainText(const Json& value) { return value.is_string() ? text(value.get<std::string>()) : text(value.dump()); }

QString join(const QString& at, const std::string& key) { return at.isEmpty() ? text(key) : at + QLatin1Char('.') + text(key); }

// The places where a plain "path" key is the core's own business: a transport's
// URL path, written by the app's generator, and the cache file the rules below set.
bool pathKeyAllowedAt(const QString& location)
{
    static const QRegularExpression transport(QStringLiteral("^outbounds\\[\\d+\\]\\.transport\\.path$"));
    return location == QLatin1String("experimental.cache_file.path") || transport.match(location).hasMatch();
}

Json* memberObject(Json& parent, const char* key)
{
    if (!parent.is_object())
        return nullptr;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
}

Json* memberArray(Json& parent, const char* key)
{
    if (!parent.is_object())
        return nullptr;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

Failure::Failure(FailureKind k, QString p) : std::runtime_error("ConfigSanitizer::Failure"), kind(k), payload(std::move(p))
{
    what_ = ("ConfigSanitizer::Failure: " + description()).toStdString();
}

const char* Failure::what() const noexcept { return what_.c_str(); }

QString Failure::description() const
{
    switch (kind) {
    case FailureKind::forbiddenKey: return QStringLiteral("forbidden key ") + payload;
    case FailureKind::forbiddenInbound: return QStringLiteral("forbidden inbound ") + payload;
    case FailureKind::nonLoopbackListen: return QStringLiteral("non-loopback listen ") + payload;
    case FailureKind::badClashController: return QStringLiteral("clash_api.external_controller must be loopback: ") + payload;
    case FailureKind::notJSONObject: return QStringLiteral("config is not a JSON object");
    case FailureKind::badClashSecret: return QStringLiteral("clash_api.secret must be a non-empty text");
    }
    return {};
}

void scan(const Json& value, const QString& at)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString location = join(at, it.key());
            const QString lower = text(it.key()).toLower();
            if ((lower.endsWith(QLatin1String("_path")) || lower.endsWith(QLatin1String("_directory"))) &&
                !kPathKeysThatAreMatchers.contains(lower))
                throw Failure(FailureKind::forbiddenKey, location);
            if (lower == QLatin1String("path") && !pathKeyAllowedAt(location))
                throw Failure(FailureKind::forbiddenKey, location);
            scan(it.value(), location);
        }
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i)
            scan(value[i], at + QStringLiteral("[%1]").arg(i));
    }
}

QByteArray sanitize(const QByteArray& bytes)
{
    Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw Failure(FailureKind::notJSONObject, {});
    if (doc.contains("services"))
        throw Failure(FailureKind::forbiddenKey, QStringLiteral("services"));
    if (Json* log = memberObject(doc, "log"))
        log->erase("output");
    Json* experimental = memberObject(doc, "experimental");
    if (experimental && experimental->contains("v2ray_api"))
        throw Failure(FailureKind::forbiddenKey, QStringLiteral("experimental.v2ray_api"));
    if (Json* cache = experimental ? memberObject(*experimental, "cache_file") : nullptr)
        (*cache)["path"] = "cache.db";
    Json* clash = experimental ? memberObject(*experimental, "clash_api") : nullptr;
    if (clash) {
        for (const char* key : kRemovedControllerKeys)
            clash->erase(key);
    }
    // The core's control API must be present, on loopback and behind a secret.
    const Json* controller = clash && clash->contains("external_controller") ? &clash->at("external_controller") : nullptr;
    if (!controller)
        throw Failure(FailureKind::badClashController, kMissing);
    if (!controller->is_string() || !isLoopbackHostPort(text(controller->get<std::string>())))
        throw Failure(FailureKind::badClashController, plainText(*controller));
    const auto secret = clash->find("secret");
    if (secret == clash->end() || !secret->is_string() || secret->get<std::string>().empty())
        throw Failure(FailureKind::badClashSecret, {});

    if (Json* inbounds = memberArray(doc, "inbounds")) {
        for (size_t i = 0; i < inbounds->size(); ++i) {
            const Json& inbound = (*inbounds)[i];
            if (!inbound.is_object())
                continue;
            const auto type = inbound.find("type");
            const QString typeText = type != inbound.end() && type->is_string() ? text(type->get<std::string>()) : QString();
            if (!kAllowedInboundTypes.contains(typeText))
                throw Failure(FailureKind::forbiddenInbound, QStringLiteral("inbounds[%1] type=%2").arg(QString::number(i), typeText));
            if (typeText == QLatin1String("tun"))
                continue;
            const auto listen = inbound.find("listen");
            if (listen == inbound.end())
                throw Failure(FailureKind::nonLoopbackListen, QStringLiteral("inbounds[%1] listen=%2").arg(QString::number(i), kMissing));
            if (!listen->is_string() || !kLoopbackHosts.contains(text(listen->get<std::string>())))
                throw Failure(FailureKind::nonLoopbackListen, QStringLiteral("inbounds[%1] listen=%2").arg(QString::number(i), plainText(*listen)));
        }
    }
    if (Json* route = memberObject(doc, "route")) {
        if (Json* ruleSets = memberArray(*route, "rule_set")) {
            for (size_t i = 0; i < ruleSets->size(); ++i) {
                const Json& set = (*ruleSets)[i];
                if (!set.is_object())
                    continue;
                const auto type = set.find("type");
                if ((type != set.end() && *type == "local") || set.contains("path"))
                    throw Failure(FailureKind::forbiddenKey, QStringLiteral("route.rule_set[%1].path").arg(i));
            }
        }
    }
    if (Json* dns = memberObject(doc, "dns")) {
        if (Json* servers = memberArray(*dns, "servers")) {
            for (size_t i = 0; i < servers->size(); ++i) {
                if ((*servers)[i].is_object() && (*servers)[i].contains("path"))
                    throw Failure(FailureKind::forbiddenKey, QStringLiteral("dns.servers[%1].path").arg(i));
            }
        }
    }
    scan(doc, QString());
    // nlohmann's default object keeps its keys sorted, so the dump is in ascending key order.
    return QByteArray::fromStdString(doc.dump());
}

bool isLoopbackHostPort(const QString& value)
{
    QString host;
    if (value.startsWith(QLatin1Char('['))) {
        const qsizetype close = value.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = value.mid(1, close - 1);
        if (!value.mid(close).startsWith(QLatin1String("]:")))
            return false;
    } else {
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return false;
        host = value.left(colon);
    }
    const QStringList pieces = value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.last().isEmpty())
        return false;
    bool ok = false;
    const int port = pieces.last().toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return false;
    return kLoopbackHosts.contains(host);
}

}  // namespace helper::ConfigSanitizer
