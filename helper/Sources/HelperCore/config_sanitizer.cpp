#include "HelperCore/config_sanitizer.h"

#include "HelperCore/wire.h"

#include <QStringList>

#include <vector>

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

// Names are compared case-folded: the core's reader may take "Services" or
// "log.Output" for the members these rules are about.
QString folded(const std::string& key) { return text(key).toCaseFolded(); }

bool named(const std::string& key, const char* name) { return folded(key) == QLatin1String(name); }

struct Member {
    std::string key;   // as written in the document
    Json* value;
};

// Every member of `parent` called `name` in any letter case.
std::vector<Member> members(Json& parent, const char* name)
{
    std::vector<Member> found;
    if (!parent.is_object())
        return found;
    for (auto it = parent.begin(); it != parent.end(); ++it)
        if (named(it.key(), name))
            found.push_back({it.key(), &it.value()});
    return found;
}

std::vector<Member> membersOfKind(Json& parent, const char* name, bool (Json::*kind)() const noexcept)
{
    std::vector<Member> found = members(parent, name);
    std::erase_if(found, [kind](const Member& m) { return !(m.value->*kind)(); });
    return found;
}

std::vector<Member> objects(Json& parent, const char* name) { return membersOfKind(parent, name, &Json::is_object); }
std::vector<Member> arrays(Json& parent, const char* name) { return membersOfKind(parent, name, &Json::is_array); }

void eraseAll(Json& object, const char* name)
{
    for (const Member& m : members(object, name))
        object.erase(m.key);
}

QString join(const QString& at, const std::string& key) { return at.isEmpty() ? text(key) : at + QLatin1Char('.') + text(key); }

QString indexed(const QString& at, size_t i) { return at + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'); }

// The recursive key check. The way down is kept as a list of keys and
// indexes; its text is put together only for the key that is reported, so
// the walk costs time in proportion to the document, whatever its depth.
class KeyScan {
public:
    explicit KeyScan(QString at) : at_(std::move(at)) {}

    void visit(const Json& value)
    {
        if ((value.is_object() || value.is_array()) && path_.size() >= static_cast<size_t>(Wire::maxNestingDepth))
            throw Failure(FailureKind::tooDeep, {});
        if (value.is_object()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                path_.push_back({&it.key(), 0});
                const QString name = folded(it.key());
                if ((name.endsWith(QLatin1String("_path")) || name.endsWith(QLatin1String("_directory"))) &&
                    !kPathKeysThatAreMatchers.contains(name))
                    throw Failure(FailureKind::forbiddenKey, location());
                if (name == QLatin1String("path") && !pathKeyAllowed())
                    throw Failure(FailureKind::forbiddenKey, location());
                visit(it.value());
                path_.pop_back();
            }
        } else if (value.is_array()) {
            for (size_t i = 0; i < value.size(); ++i) {
                path_.push_back({nullptr, i});
                visit(value[i]);
                path_.pop_back();
            }
        }
    }

private:
    struct Step {
        const std::string* key;   // none for a list element
        size_t index;
    };

    QString location() const
    {
        QString out = at_;
        for (const Step& step : path_)
            out = step.key ? join(out, *step.key) : indexed(out, step.index);
        return out;
    }

    bool keyAt(size_t i, const char* name) const { return path_[i].key && named(*path_[i].key, name); }

    // The places where a plain "path" key is the core's own business: a
    // transport's URL path, written by the app's generator, and the cache
    // file the rules set.
    bool pathKeyAllowed() const
    {
        if (!at_.isEmpty())
            return false;
        if (path_.size() == 3 && keyAt(0, "experimental") && keyAt(1, "cache_file"))
            return true;
        return path_.size() == 4 && keyAt(0, "outbounds") && !path_[1].key && keyAt(2, "transport");
    }

    QString at_;
    std::vector<Step> path_;
};

void checkControlApi(Json& clash)
{
    const std::vector<Member> controllers = members(clash, "external_controller");
    if (controllers.empty())
        throw Failure(FailureKind::badClashController, kMissing);
    for (const Member& controller : controllers) {
        if (!controller.value->is_string() || !isLoopbackHostPort(text(controller.value->get<std::string>())))
            throw Failure(FailureKind::badClashController, plainText(*controller.value));
    }
    const std::vector<Member> secrets = members(clash, "secret");
    if (secrets.empty())
        throw Failure(FailureKind::badClashSecret, {});
    for (const Member& secret : secrets) {
        if (!secret.value->is_string() || secret.value->get<std::string>().empty())
            throw Failure(FailureKind::badClashSecret, {});
    }
}

void checkInbound(Json& inbound, const QString& at)
{
    QStringList types;
    for (const Member& type : members(inbound, "type"))
        types << (type.value->is_string() ? text(type.value->get<std::string>()) : QString());
    if (types.isEmpty())
        types << QString();
    for (const QString& type : types) {
        if (!kAllowedInboundTypes.contains(type))
            throw Failure(FailureKind::forbiddenInbound, at + QStringLiteral(" type=") + type);
    }
    if (types.count(QStringLiteral("tun")) == types.size())
        return;
    const std::vector<Member> listens = members(inbound, "listen");
    if (listens.empty())
        throw Failure(FailureKind::nonLoopbackListen, at + QStringLiteral(" listen=") + kMissing);
    for (const Member& listen : listens) {
        if (!listen.value->is_string() || !kLoopbackHosts.contains(text(listen.value->get<std::string>())))
            throw Failure(FailureKind::nonLoopbackListen, at + QStringLiteral(" listen=") + plainText(*listen.value));
    }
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
    case FailureKind::tooDeep: return QStringLiteral("config nests deeper than %1 levels").arg(Wire::maxNestingDepth);
    }
    return {};
}

void scan(const Json& value, const QString& at) { KeyScan(at).visit(value); }

QByteArray sanitize(const QByteArray& bytes)
{
    // Measured on the text first: a deep document is refused before the
    // parser builds it and before anything walks it.
    if (Wire::nestsDeeperThan(bytes, Wire::maxNestingDepth))
        throw Failure(FailureKind::tooDeep, {});
    Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw Failure(FailureKind::notJSONObject, {});
    for (const Member& services : members(doc, "services"))
        throw Failure(FailureKind::forbiddenKey, text(services.key));
    for (const Member& log : objects(doc, "log"))
        eraseAll(*log.value, "output");
    const std::vector<Member> experimentals = objects(doc, "experimental");
    for (const Member& experimental : experimentals) {
        for (const Member& api : members(*experimental.value, "v2ray_api"))
            throw Failure(FailureKind::forbiddenKey, join(text(experimental.key), api.key));
    }
    std::vector<Member> clashes;
    for (const Member& experimental : experimentals) {
        for (const Member& cache : objects(*experimental.value, "cache_file")) {
            eraseAll(*cache.value, "path");
            (*cache.value)["path"] = "cache.db";
        }
        for (const Member& clash : objects(*experimental.value, "clash_api")) {
            for (const char* key : kRemovedControllerKeys)
                eraseAll(*clash.value, key);
            clashes.push_back(clash);
        }
    }
    // The core's control API must be present, on loopback and behind a
    // secret, in every spelling the core might read.
    if (clashes.empty())
        throw Failure(FailureKind::badClashController, kMissing);
    for (const Member& clash : clashes)
        checkControlApi(*clash.value);

    for (const Member& inbounds : arrays(doc, "inbounds")) {
        for (size_t i = 0; i < inbounds.value->size(); ++i) {
            Json& inbound = (*inbounds.value)[i];
            if (inbound.is_object())
                checkInbound(inbound, indexed(text(inbounds.key), i));
        }
    }
    for (const Member& route : objects(doc, "route")) {
        for (const Member& ruleSets : arrays(*route.value, "rule_set")) {
            for (size_t i = 0; i < ruleSets.value->size(); ++i) {
                Json& set = (*ruleSets.value)[i];
                if (!set.is_object())
                    continue;
                bool local = false;
                for (const Member& type : members(set, "type"))
                    local = local || *type.value == "local";
                if (local || !members(set, "path").empty())
                    throw Failure(FailureKind::forbiddenKey, indexed(join(text(route.key), ruleSets.key), i) + QStringLiteral(".path"));
            }
        }
    }
    for (const Member& dns : objects(doc, "dns")) {
        for (const Member& servers : arrays(*dns.value, "servers")) {
            for (size_t i = 0; i < servers.value->size(); ++i) {
                if (!members((*servers.value)[i], "path").empty())
                    throw Failure(FailureKind::forbiddenKey, indexed(join(text(dns.key), servers.key), i) + QStringLiteral(".path"));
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
