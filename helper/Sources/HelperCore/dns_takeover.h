// Takes over the system DNS while a tunnel runs, with a crash-safe restore.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace helper {

class DnsSettings;

class DnsTakeover {
public:
    static QStringList defaultServers() { return {QStringLiteral("8.8.8.8"), QStringLiteral("1.1.1.1")}; }

    DnsTakeover(std::unique_ptr<DnsSettings> settings, QString statePath, QStringList servers,
                std::function<void(const QString&)> log);
    ~DnsTakeover();

    const QString& statePath() const { return statePath_; }
    bool engaged() const;
    bool engage();
    bool release(const QString& reason);
    // Removes leftovers of an interrupted resolver rewrite, then undoes a
    // takeover that outlived an earlier helper process.
    void recoverAtStartup();

private:
    // Writes the restore file atomically; throws on failure.
    void write(const QByteArray& encoded);

    std::unique_ptr<DnsSettings> settings_;
    QString statePath_;
    QStringList servers_;
    std::function<void(const QString&)> log_;
};

}  // namespace helper
