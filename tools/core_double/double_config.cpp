#include "double_config.h"

#include "failure_lines.h"

#include <QHostAddress>

#include <limits>

namespace {

const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QString> text(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<bool> flag(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

// Whole numbers only, clamped into [lo, hi]; anything else is absent.
std::optional<int> whole(const Json& object, const char* key, int lo, int hi)
{
    const Json* v = member(object, key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(hi) ? hi : std::max(lo, static_cast<int>(u));
    }
    const auto n = v->get<std::int64_t>();
    return static_cast<int>(std::clamp<std::int64_t>(n, lo, hi));
}

QStringList texts(const Json& object, const char* key)
{
    QStringList out;
    const Json* v = member(object, key);
    if (!v || !v->is_array())
        return out;
    for (const Json& e : *v)
        if (e.is_string())
            out << QString::fromStdString(e.get_ref<const std::string&>());
    return out;
}

// "host:port" with an IPv6 host in brackets.
bool splitHostPort(const QString& address, QString* host, quint16* port)
{
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString h = address.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    bool ok = false;
    const uint p = address.mid(colon + 1).toUInt(&ok);
    if (!ok || p == 0 || p > 65535 || h.isEmpty())
        return false;
    *host = h;
    *port = static_cast<quint16>(p);
    return true;
}

const QStringList kLevels = {"trace", "debug", "info", "warn", "error", "fatal", "panic"};

}  // namespace

std::optional<DoubleConfig> parseDoubleConfig(const QByteArray& text_, QString* error)
{
    const Json doc = Json::parse(text_.constData(), text_.constData() + text_.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        *error = QStringLiteral("invalid character in JSON document");
        return std::nullopt;
    }
    DoubleConfig config;

    if (const Json* log = member(doc, "log")) {
        if (auto level = text(*log, "level")) {
            if (!kLevels.contains(*level)) {
                *error = QStringLiteral("log.level: unknown log level: ") + *level;
                return std::nullopt;
            }
            config.logLevel = *level;
        }
        config.logTimestamp = flag(*log, "timestamp").value_or(true);
        config.logDisabled = flag(*log, "disabled").value_or(false);
    }

    const Json* clash = member(doc, "experimental") ? member(*member(doc, "experimental"), "clash_api") : nullptr;
    if (clash) {
        const QString controller = text(*clash, "external_controller").value_or(QString());
        if (!controller.isEmpty() && !splitHostPort(controller, &config.controllerHost, &config.controllerPort)) {
            *error = QStringLiteral("experimental.clash_api.external_controller: invalid address: ") + controller;
            return std::nullopt;
        }
        config.secret = text(*clash, "secret").value_or(QString());
    }

    if (const Json* inbounds = member(doc, "inbounds"); inbounds && inbounds->is_array()) {
        int index = 0;
        for (const Json& in : *inbounds) {
            InboundInfo info;
            info.type = text(in, "type").value_or(QString());
            info.tag = text(in, "tag").value_or(info.type + QStringLiteral("-in"));
            if (info.type == QLatin1String("mixed") || info.type == QLatin1String("socks")
                || info.type == QLatin1String("http")) {
                info.listen = text(in, "listen").value_or(QStringLiteral("127.0.0.1"));
                info.port = static_cast<quint16>(whole(in, "listen_port", 0, 65535).value_or(0));
                if (info.port == 0) {
                    *error = QStringLiteral("inbounds[%1].listen_port: missing").arg(index);
                    return std::nullopt;
                }
                if (const Json* users = member(in, "users"); users && users->is_array())
                    for (const Json& u : *users)
                        info.users.append({text(u, "username").value_or(QString()), text(u, "password").value_or(QString())});
            } else if (info.type != QLatin1String("tun")) {
                *error = QStringLiteral("inbounds[%1]: unknown inbound type: %2").arg(index).arg(info.type);
                return std::nullopt;
            }
            config.inbounds.append(info);
            ++index;
        }
    }

    if (const Json* outbounds = member(doc, "outbounds"); outbounds && outbounds->is_array()) {
        int index = 0;
        for (const Json& out : *outbounds) {
            OutboundInfo info;
            info.type = text(out, "type").value_or(QString());
            info.tag = text(out, "tag").value_or(QString());
            if (info.type.isEmpty() || info.tag.isEmpty()) {
                *error = QStringLiteral("outbounds[%1]: missing type or tag").arg(index);
                return std::nullopt;
            }
            info.members = texts(out, "outbounds");
            info.defaultMember = text(out, "default").value_or(QString());
            config.outbounds.append(info);
            ++index;
        }
    }
    // Group members must name outbounds of the document, as the real core insists.
    for (const OutboundInfo& o : config.outbounds)
        for (const QString& m : o.members) {
            bool known = false;
            for (const OutboundInfo& other : config.outbounds)
                known = known || other.tag == m;
            if (!known) {
                *error = QStringLiteral("outbound/%1[%2]: outbound not found: %3").arg(o.type, o.tag, m);
                return std::nullopt;
            }
        }
    if (config.outbounds.isEmpty())
        config.outbounds.append({QStringLiteral("direct"), QStringLiteral("direct"), {}, {}});

    if (const Json* route = member(doc, "route"))
        config.routeFinal = text(*route, "final").value_or(QString());
    return config;
}

OutboundBehaviour Behaviour::forOutbound(const QString& tag) const
{
    return outbounds.value(tag);
}

std::optional<Behaviour> parseBehaviour(const QByteArray& text_, QString* error)
{
    Behaviour b;
    if (text_.trimmed().isEmpty())
        return b;
    const Json doc = Json::parse(text_.constData(), text_.constData() + text_.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    constexpr int kMaxMs = std::numeric_limits<int>::max();
    auto knownKind = [&](const QString& kind) {
        if (kind.isEmpty() || !failureLinesFor(kind).isEmpty())
            return true;
        *error = QStringLiteral("unknown failure kind \"%1\" (known: %2)").arg(kind, failureKindNames().join(QStringLiteral(", ")));
        return false;
    };

    if (const Json* refuse = member(doc, "refuseStart")) {
        if (refuse->is_boolean()) {
            b.refuseStart = refuse->get<bool>();
        } else if (refuse->is_object()) {
            b.refuseStart = true;
            b.refuseKind = text(*refuse, "kind").value_or(QString());
            b.refuseLine = text(*refuse, "line").value_or(QString());
            b.refuseExitCode = whole(*refuse, "exitCode", 0, 255).value_or(1);
            if (!knownKind(b.refuseKind))
                return std::nullopt;
        }
    }
    b.startDelayMs = whole(doc, "startDelayMs", 0, kMaxMs).value_or(0);

    if (const Json* exit = member(doc, "exit"); exit && exit->is_object()) {
        b.exitAfterMs = whole(*exit, "afterMs", 0, kMaxMs).value_or(0);
        b.exitCode = whole(*exit, "code", 0, 255).value_or(0);
        b.exitSignal = whole(*exit, "signal", 1, 64);
        b.exitKind = text(*exit, "kind").value_or(QString());
        if (!knownKind(b.exitKind))
            return std::nullopt;
    }
    b.ignoreSigterm = flag(doc, "ignoreSigterm").value_or(false);
    if (const Json* hold = member(doc, "holdPipes")) {
        if (hold->is_boolean() && hold->get<bool>())
            b.holdPipesMs = 5'000;
        else if (hold->is_object())
            b.holdPipesMs = whole(*hold, "ms", 0, kMaxMs).value_or(5'000);
    }

    if (const Json* lines = member(doc, "lines"); lines && lines->is_array()) {
        for (const Json& l : *lines) {
            ScriptedLine line;
            line.afterMs = whole(l, "afterMs", 0, kMaxMs).value_or(0);
            line.kind = text(l, "kind").value_or(QString());
            line.level = text(l, "level").value_or(QStringLiteral("INFO")).toUpper();
            line.text = text(l, "text").value_or(QString());
            if (!knownKind(line.kind))
                return std::nullopt;
            b.lines.append(line);
        }
    }
    if (const Json* outbounds = member(doc, "outbounds"); outbounds && outbounds->is_object()) {
        for (auto it = outbounds->begin(); it != outbounds->end(); ++it) {
            OutboundBehaviour ob;
            ob.delayMs = whole(it.value(), "delayMs", 0, kMaxMs);
            ob.fail = flag(it.value(), "fail").value_or(false);
            ob.hang = flag(it.value(), "hang").value_or(false);
            b.outbounds.insert(QString::fromStdString(it.key()), ob);
        }
    }
    if (const Json* source = member(doc, "outboundSource")) {
        const std::optional<QString> value = text(doc, "outboundSource");
        const QHostAddress address(value.value_or(QString()));
        const bool loopbackIpv4 = address.protocol() == QAbstractSocket::IPv4Protocol && address.isLoopback();
        if (!source->is_string() || (!value->isEmpty() && !loopbackIpv4)) {
            *error = QStringLiteral("outboundSource must be a loopback IPv4 address or empty");
            return std::nullopt;
        }
        b.outboundSource = value->isEmpty() ? QString() : address.toString();
    }
    b.defaultDelayMs = whole(doc, "defaultDelayMs", 0, kMaxMs).value_or(b.defaultDelayMs);
    b.statIntervalMs = whole(doc, "statIntervalMs", 10, kMaxMs).value_or(b.statIntervalMs);
    b.trafficIntervalMs = whole(doc, "trafficIntervalMs", 10, kMaxMs).value_or(b.trafficIntervalMs);
    b.trafficCloseAfterLines = whole(doc, "trafficCloseAfterLines", 0, kMaxMs);
    if (const Json* lines = member(doc, "trafficLines"); lines && lines->is_array()) {
        for (const Json& l : *lines) {
            if (!l.is_string() || l.get_ref<const std::string&>().find('\n') != std::string::npos) {
                *error = QStringLiteral("trafficLines holds only single-line texts");
                return std::nullopt;
            }
            b.trafficLines.append(QString::fromStdString(l.get<std::string>()));
        }
    }
    b.trafficEndlessLine = flag(doc, "trafficEndlessLine").value_or(false);
    b.connectionsDelayMs = whole(doc, "connectionsDelayMs", 0, kMaxMs).value_or(0);
    b.logRequests = flag(doc, "logRequests").value_or(false);
    if (const Json* tun = member(doc, "tunStandIn")) {
        const std::optional<int> port = whole(doc, "tunStandIn", 0, 65536);
        if (!port || *port < 1 || *port > 65535 || !tun->is_number_integer()) {
            *error = QStringLiteral("tunStandIn must be a port number from 1 to 65535");
            return std::nullopt;
        }
        b.tunStandIn = static_cast<quint16>(*port);
    }
    return b;
}
