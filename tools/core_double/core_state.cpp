#include "core_state.h"

#include <QUuid>

Outbounds::Outbounds(QList<OutboundInfo> list, const Behaviour& behaviour)
    : list_(std::move(list)), behaviour_(behaviour)
{
    for (const OutboundInfo& o : list_)
        if (o.type == QLatin1String("selector") && !o.members.isEmpty())
            selected_.insert(o.tag, o.members.contains(o.defaultMember) ? o.defaultMember : o.members.first());
}

const OutboundInfo* Outbounds::find(const QString& tag) const
{
    for (const OutboundInfo& o : list_)
        if (o.tag == tag)
            return &o;
    return nullptr;
}

QString Outbounds::now(const QString& tag) const
{
    const OutboundInfo* o = find(tag);
    if (!o || !o->isGroup() || o->members.isEmpty())
        return tag;
    if (o->type == QLatin1String("selector"))
        return selected_.value(tag, o->members.first());
    // urltest: the quickest member that answers, by the scripted delays.
    QString best;
    int bestDelay = std::numeric_limits<int>::max();
    for (const QString& m : o->members) {
        const OutboundBehaviour b = behaviour_.forOutbound(leafOf(m));
        if (b.fail || b.hang)
            continue;
        const int d = b.delayMs.value_or(behaviour_.defaultDelayMs);
        if (d < bestDelay) {
            bestDelay = d;
            best = m;
        }
    }
    return best.isEmpty() ? o->members.first() : best;
}

QString Outbounds::leafOf(const QString& tag) const
{
    QString current = tag;
    for (int depth = 0; depth < 16; ++depth) {
        const QString next = now(current);
        if (next == current)
            return current;
        current = next;
    }
    return current;
}

QStringList Outbounds::chainOf(const QString& tag) const
{
    QStringList chain{tag};
    QString current = tag;
    for (int depth = 0; depth < 16; ++depth) {
        const QString next = now(current);
        if (next == current)
            break;
        chain.prepend(next);
        current = next;
    }
    return chain;
}

Outbounds::SelectError Outbounds::select(const QString& group, const QString& member)
{
    const OutboundInfo* o = find(group);
    if (!o)
        return SelectError::notFound;
    if (o->type != QLatin1String("selector"))
        return SelectError::notSelector;
    if (!o->members.contains(member))
        return SelectError::unknownMember;
    selected_.insert(group, member);
    return SelectError::none;
}

QString Outbounds::displayType(const QString& type)
{
    static const QHash<QString, QString> names = {
        {"direct", "Direct"},        {"block", "Reject"},          {"selector", "Selector"},
        {"urltest", "URLTest"},      {"vless", "VLESS"},           {"vmess", "VMess"},
        {"trojan", "Trojan"},        {"shadowsocks", "Shadowsocks"}, {"hysteria2", "Hysteria2"},
        {"tuic", "TUIC"},            {"anytls", "AnyTLS"},         {"socks", "SOCKS"},
        {"http", "HTTP"},            {"dns", "DNS"},
    };
    return names.value(type, type);
}

Json Outbounds::proxyJson(const QString& tag) const
{
    const OutboundInfo* o = find(tag);
    Json j = Json::object();
    j["type"] = displayType(o ? o->type : QString()).toStdString();
    j["name"] = tag.toStdString();
    j["udp"] = o && o->type != QLatin1String("block");
    j["history"] = Json::array();
    if (o && o->isGroup()) {
        j["now"] = now(tag).toStdString();
        Json all = Json::array();
        for (const QString& m : o->members)
            all.push_back(m.toStdString());
        j["all"] = all;
    }
    return j;
}

Json Outbounds::proxiesJson() const
{
    Json proxies = Json::object();
    Json all = Json::array();
    for (const OutboundInfo& o : list_) {
        proxies[o.tag.toStdString()] = proxyJson(o.tag);
        all.push_back(o.tag.toStdString());
    }
    // The real core adds a global group over everything it knows.
    Json global = Json::object();
    global["type"] = "Fallback";
    global["name"] = "GLOBAL";
    global["udp"] = true;
    global["history"] = Json::array();
    global["all"] = all;
    global["now"] = list_.isEmpty() ? "" : list_.first().tag.toStdString();
    proxies["GLOBAL"] = global;
    return Json{{"proxies", proxies}};
}

QString Outbounds::defaultTag(const QString& routeFinal) const
{
    if (!routeFinal.isEmpty() && find(routeFinal))
        return routeFinal;
    return list_.isEmpty() ? QStringLiteral("direct") : list_.first().tag;
}

QString TrafficBook::open(TrackedConnection c)
{
    c.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    c.start = QDateTime::currentDateTimeUtc();
    const QString id = c.id;
    open_.insert(id, std::move(c));
    return id;
}

void TrafficBook::setCloser(const QString& id, std::function<void()> close)
{
    auto it = open_.find(id);
    if (it != open_.end())
        it->close = std::move(close);
}

void TrafficBook::addUpload(const QString& id, qint64 n)
{
    uploadTotal_ += n;
    auto it = open_.find(id);
    if (it != open_.end())
        it->upload += n;
}

void TrafficBook::addDownload(const QString& id, qint64 n)
{
    downloadTotal_ += n;
    auto it = open_.find(id);
    if (it != open_.end())
        it->download += n;
}

void TrafficBook::forget(const QString& id)
{
    open_.remove(id);
}

int TrafficBook::closeAll()
{
    // Closing calls back into forget(): work on a copy of the closers.
    QList<std::function<void()>> closers;
    for (const TrackedConnection& c : std::as_const(open_))
        if (c.close)
            closers << c.close;
    for (auto& close : closers)
        close();
    return static_cast<int>(closers.size());
}

bool TrafficBook::closeOne(const QString& id)
{
    auto it = open_.find(id);
    if (it == open_.end())
        return false;
    auto close = it->close;
    if (close)
        close();
    else
        open_.erase(it);
    return true;
}

Json TrafficBook::connectionsJson() const
{
    Json list = Json::array();
    for (const TrackedConnection& c : open_) {
        Json meta = Json::object();
        meta["network"] = "tcp";
        meta["type"] = (c.inboundType + QLatin1Char('/') + c.inboundTag).toStdString();
        meta["sourceIP"] = c.sourceIp.toStdString();
        meta["destinationIP"] = c.destinationIp.toStdString();
        meta["sourcePort"] = QString::number(c.sourcePort).toStdString();
        meta["destinationPort"] = QString::number(c.destinationPort).toStdString();
        meta["host"] = c.host.toStdString();
        meta["dnsMode"] = "normal";
        meta["processPath"] = "";
        Json chains = Json::array();
        for (const QString& t : c.chains)
            chains.push_back(t.toStdString());
        list.push_back(Json{{"id", c.id.toStdString()},
                            {"metadata", meta},
                            {"upload", c.upload},
                            {"download", c.download},
                            {"start", c.start.toString(Qt::ISODateWithMs).toStdString()},
                            {"chains", chains},
                            {"rule", "final"},
                            {"rulePayload", ""}});
    }
    return Json{{"downloadTotal", downloadTotal_}, {"uploadTotal", uploadTotal_}, {"connections", list}, {"memory", 0}};
}

std::pair<qint64, qint64> TrafficBook::takeDelta()
{
    const std::pair<qint64, qint64> delta{uploadTotal_ - reportedUp_, downloadTotal_ - reportedDown_};
    reportedUp_ = uploadTotal_;
    reportedDown_ = downloadTotal_;
    return delta;
}

QString TrafficBook::takeStatText()
{
    // The double resolves names through the system; every failure is "other".
    const QString text = QStringLiteral("tarnwick_stat v=1 dns_ok=%1 dns_fail=%2 dns_pipe=0 dns_cancel=0 dns_timeout=0 "
                                        "dns_other=%2 conn_ok=%3 conn_fail=%4")
                             .arg(dnsOk_)
                             .arg(dnsFail_)
                             .arg(connOk_)
                             .arg(connFail_);
    dnsOk_ = dnsFail_ = connOk_ = connFail_ = 0;
    return text;
}
