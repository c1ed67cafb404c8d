// The double's run-time state that the control API and the inbound share:
// the outbounds with the selection of each group, and the book of proxied
// connections with their byte counts and the counters of the statistics line.
#pragma once

#include "double_config.h"

#include <QDateTime>
#include <QHash>
#include <QMap>

#include <functional>

class Outbounds {
public:
    Outbounds(QList<OutboundInfo> list, const Behaviour& behaviour);

    const OutboundInfo* find(const QString& tag) const;
    // The member a group currently uses; the tag itself for a plain outbound.
    QString now(const QString& tag) const;
    // The plain outbound a tag ends at after following every group's choice.
    QString leafOf(const QString& tag) const;
    // The chain the real core reports for a connection: leaf first, then each group.
    QStringList chainOf(const QString& tag) const;

    enum class SelectError { none, notFound, notSelector, unknownMember };
    SelectError select(const QString& group, const QString& member);

    Json proxyJson(const QString& tag) const;
    Json proxiesJson() const;
    // The tag traffic goes out through when the route names none: route.final,
    // else the first outbound, as in the real core.
    QString defaultTag(const QString& routeFinal) const;

    static QString displayType(const QString& type);

private:
    QList<OutboundInfo> list_;
    const Behaviour& behaviour_;
    QHash<QString, QString> selected_;
};

struct TrackedConnection {
    QString id;
    QString inboundType;
    QString inboundTag;
    QString sourceIp;
    quint16 sourcePort = 0;
    QString host;           // destination name ("" for an address)
    QString destinationIp;  // destination address ("" for a name)
    quint16 destinationPort = 0;
    QStringList chains;
    QDateTime start;
    qint64 upload = 0;
    qint64 download = 0;
    std::function<void()> close;
};

class TrafficBook {
public:
    QString open(TrackedConnection c);
    void setCloser(const QString& id, std::function<void()> close);
    void addUpload(const QString& id, qint64 n);
    void addDownload(const QString& id, qint64 n);
    void forget(const QString& id);
    // Closes every open connection (DELETE /connections); answers how many.
    int closeAll();
    bool closeOne(const QString& id);

    qint64 uploadTotal() const { return uploadTotal_; }
    qint64 downloadTotal() const { return downloadTotal_; }
    int openCount() const { return static_cast<int>(open_.size()); }
    Json connectionsJson() const;

    // Bytes since the previous call: the per-interval deltas of /traffic.
    std::pair<qint64, qint64> takeDelta();

    void noteDns(bool ok) { ok ? ++dnsOk_ : ++dnsFail_; }
    void noteConnection(bool ok) { ok ? ++connOk_ : ++connFail_; }
    // The statistics line text for the counters since the previous call.
    QString takeStatText();

private:
    QMap<QString, TrackedConnection> open_;
    qint64 uploadTotal_ = 0;
    qint64 downloadTotal_ = 0;
    qint64 reportedUp_ = 0;
    qint64 reportedDown_ = 0;
    int dnsOk_ = 0, dnsFail_ = 0, connOk_ = 0, connFail_ = 0;
};
