#include "HelperCore/config_sanitizer.h"

#include <nlohmann/json.hpp>

namespace helper::ConfigSanitizer {

Failure::Failure(FailureKind k, QString p) : std::runtime_error("ConfigSanitizer::Failure"), kind(k), payload(std::move(p)) {}

QString Failure::description() const
{
    switch (kind) {
    case FailureKind::forbiddenKey: return QStringLiteral("forbidden key ") + payload;
    case FailureKind::forbiddenInbound: return QStringLiteral("forbidden inbound ") + payload;
    case FailureKind::nonLoopbackListen: return QStringLiteral("non-loopback listen ") + payload;
    case FailureKind::badClashController: return QStringLiteral("clash_api.external_controller must be loopback: ") + payload;
    case FailureKind::notJSONObject: return QStringLiteral("config is not a JSON object");
    }
    return {};
}

QByteArray sanitize(const QByteArray& bytes)
{
    nlohmann::json doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw Failure(FailureKind::notJSONObject, {});
    return QByteArray::fromStdString(doc.dump());
}

bool isLoopbackHostPort(const QString&) { return false; }

}  // namespace helper::ConfigSanitizer
