#include "HelperCore/dns_takeover.h"

#include "HelperCore/dns_settings.h"
#include "HelperCore/posix_io.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helper {

namespace {

using Json = nlohmann::json;

struct ServiceRecord {
    QString id;
    QString name;
    std::optional<QStringList> original;
};

struct State {
    QStringList servers;
    std::vector<ServiceRecord> services;
};

class StateError : public std::runtime_error {
public:
    explicit StateError(const QString& text) : std::runtime_error(("StateError: " + text).toStdString()), description(text) {}
    QString description;
};

QString errnoText(int e) { return QString::fromLocal8Bit(::strerror(e)); }

QString describe(const std::exception& e)
{
    if (const auto* f = dynamic_cast<const SystemDnsSettings::Failure*>(&e))
        return f->description();
    if (const auto* s = dynamic_cast<const StateError*>(&e))
        return s->description;
    return QString::fromUtf8(e.what());
}

std::optional<QStringList> textList(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    QStringList out;
    for (const Json& item : value) {
        if (!item.is_string())
            return std::nullopt;
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

Json encode(const State& state)
{
    Json services = Json::array();
    for (const ServiceRecord& s : state.services) {
        Json record{{"id", s.id.toStdString()}, {"name", s.name.toStdString()}};
        if (s.original) {
            Json original = Json::array();
            for (const QString& server : *s.original)
                original.push_back(server.toStdString());
            record["original"] = original;
        }
        services.push_back(record);
    }
    Json servers = Json::array();
    for (const QString& server : state.servers)
        servers.push_back(server.toStdString());
    return Json{{"schema", 1}, {"servers", servers}, {"services", services}};
}

State decode(const QByteArray& bytes)
{
    const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw StateError(QStringLiteral("not a JSON object"));
    const auto schema = doc.find("schema");
    if (schema == doc.end() || !schema->is_number_integer() || schema->get<std::int64_t>() != 1)
        throw StateError(QStringLiteral("corrupt file: schema is not 1"));
    State state;
    const auto servers = doc.find("servers");
    const auto list = servers != doc.end() ? textList(*servers) : std::nullopt;
    if (!list)
        throw StateError(QStringLiteral("corrupt file: servers"));
    state.servers = *list;
    const auto services = doc.find("services");
    if (services == doc.end() || !services->is_array())
        throw StateError(QStringLiteral("corrupt file: services"));
    for (const Json& item : *services) {
        const auto id = item.is_object() ? item.find("id") : item.end();
        const auto name = item.is_object() ? item.find("name") : item.end();
        if (!item.is_object() || id == item.end() || !id->is_string() || name == item.end() || !name->is_string())
            throw StateError(QStringLiteral("corrupt file: service"));
        ServiceRecord record{QString::fromStdString(id->get<std::string>()), QString::fromStdString(name->get<std::string>()), std::nullopt};
        if (const auto original = item.find("original"); original != item.end()) {
            record.original = textList(*original);
            if (!record.original)
                throw StateError(QStringLiteral("corrupt file: original"));
        }
        state.services.push_back(std::move(record));
    }
    return state;
}

}  // namespace

DnsTakeover::DnsTakeover(std::unique_ptr<DnsSettings> settings, QString statePath, QStringList servers,
                         std::function<void(const QString&)> log)
    : settings_(std::move(settings)), statePath_(std::move(statePath)), servers_(std::move(servers)), log_(std::move(log))
{
}

DnsTakeover::~DnsTakeover() = default;

bool DnsTakeover::engaged() const { return QFileInfo::exists(statePath_); }

void DnsTakeover::write(const QByteArray& encoded)
{
    if (!makePrivateFolders(QFileInfo(statePath_).absolutePath()))
        throw StateError(QStringLiteral("mkdir: ") + errnoText(errno));
    const QByteArray target = QFile::encodeName(statePath_);
    const QByteArray temp = target + ".tmp";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StateError(QStringLiteral("write: ") + errnoText(errno));
    const bool ok = ::fchmod(fd, 0600) == 0 && writeFully(fd, encoded) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.constData());
        throw StateError(QStringLiteral("write: ") + errnoText(writeError));
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int e = errno;
        ::unlink(temp.constData());
        throw StateError(QStringLiteral("rename: errno %1").arg(e));
    }
}

bool DnsTakeover::engage()
{
    if (engaged()) {
        release(QStringLiteral("stale"));
        // The restore file is the only record of the user's own servers: a
        // new takeover never writes over it while it still waits to be undone.
        if (engaged()) {
            log_(QStringLiteral("dns takeover: stale state not released, not engaging"));
            return false;
        }
    }
    std::vector<DnsServiceEntry> services;
    try {
        services = settings_->eligibleServices();
    } catch (const std::exception& e) {
        log_(QStringLiteral("dns takeover: services unavailable: ") + describe(e));
        return false;
    }
    if (services.empty()) {
        log_(QStringLiteral("dns takeover: no eligible services"));
        return false;
    }
    State state;
    state.servers = servers_;
    for (const DnsServiceEntry& s : services)
        state.services.push_back({s.id, s.name, s.servers});
    try {
        write(QByteArray::fromStdString(encode(state).dump()));
    } catch (const std::exception& e) {
        log_(QStringLiteral("dns takeover: state not saved, not engaging: ") + describe(e));
        return false;
    }
    DnsChangeSet changes;
    for (const DnsServiceEntry& s : services)
        changes[s.id] = servers_;
    try {
        settings_->apply(changes);
    } catch (const std::exception& e) {
        log_(QStringLiteral("dns takeover: apply failed, nothing changed: ") + describe(e));
        // After a failed activation the servers may be stored though not yet
        // active: the record stays so that the next release puts them back.
        const auto* failure = dynamic_cast<const SystemDnsSettings::Failure*>(&e);
        if (!failure || failure->step != QLatin1String("apply"))
            ::unlink(QFile::encodeName(statePath_).constData());
        return false;
    }
    QStringList descriptions;
    for (const DnsServiceEntry& s : services)
        descriptions << s.name + QLatin1Char('=') + (s.servers ? s.servers->join(QLatin1Char('+')) : QStringLiteral("dhcp"));
    log_(QStringLiteral("dns takeover: engaged %1 on %2 services (%3)")
             .arg(servers_.join(QLatin1Char(',')), QString::number(services.size()),
                  descriptions.join(QStringLiteral(", "))));
    return true;
}

bool DnsTakeover::release(const QString& reason)
{
    if (!engaged())
        return true;
    State state;
    try {
        QFile file(statePath_);
        if (!file.open(QIODevice::ReadOnly))
            throw StateError(file.errorString());
        state = decode(file.readAll());
    } catch (const std::exception& e) {
        log_(QStringLiteral("dns takeover: state unreadable (%1), dropping it").arg(describe(e)));
        ::unlink(QFile::encodeName(statePath_).constData());
        return false;
    }
    std::vector<DnsServiceEntry> current;
    try {
        current = settings_->existingServices();
    } catch (const std::exception& e) {
        log_(QStringLiteral("dns takeover: release(%1) services unavailable: %2").arg(reason, describe(e)));
        return false;
    }
    DnsChangeSet changes;
    QStringList leftAlone;
    for (const ServiceRecord& record : state.services) {
        const auto found = std::find_if(current.begin(), current.end(), [&](const DnsServiceEntry& s) { return s.id == record.id; });
        if (found == current.end())
            continue;
        if (found->servers && *found->servers == state.servers)
            changes[record.id] = record.original;
        else
            leftAlone << record.name;
    }
    try {
        settings_->apply(changes);
    } catch (const std::exception& e) {
        log_(QStringLiteral("dns takeover: release(%1) apply failed, will retry: %2").arg(reason, describe(e)));
        return false;
    }
    ::unlink(QFile::encodeName(statePath_).constData());
    QString line = QStringLiteral("dns takeover: released (%1) on %2 services").arg(reason, QString::number(changes.size()));
    if (!leftAlone.isEmpty())
        line += QStringLiteral("; changed by someone else, left as is: ") + leftAlone.join(QStringLiteral(", "));
    log_(line);
    return true;
}

void DnsTakeover::recoverAtStartup()
{
    for (const QString& path : settings_->removeLeftovers())
        log_(QStringLiteral("dns takeover: removed leftover ") + path);
    if (!engaged())
        return;
    log_(QStringLiteral("dns takeover: leftover state found at startup — restoring"));
    release(QStringLiteral("startup"));
}

}  // namespace helper
