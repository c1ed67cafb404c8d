// Reading and changing the system's DNS servers, one "service" at a time.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace helper {

struct DnsServiceEntry {
    QString id;
    QString name;
    // The servers configured by hand; never an empty list.
    std::optional<QStringList> servers;
    bool operator==(const DnsServiceEntry&) const = default;
};

// Service id to its new manual servers; no list removes them.
using DnsChangeSet = std::map<QString, std::optional<QStringList>>;

class DnsSettings {
public:
    virtual ~DnsSettings() = default;
    virtual std::vector<DnsServiceEntry> eligibleServices() = 0;
    virtual void apply(const DnsChangeSet& changes) = 0;
    // Every service that exists now, eligible for a takeover or not: a
    // restore puts back each recorded one that is still there.
    virtual std::vector<DnsServiceEntry> existingServices() { return eligibleServices(); }
    // Removes what an interrupted change of our own left behind; the paths removed.
    virtual QStringList removeLeftovers() { return {}; }
};

}  // namespace helper

namespace helper {

// The system DNS of this platform: one service per resolver file, whose
// manual servers are its "nameserver" lines. Every other line of the file
// (search domains, options, comments) is kept as it is.
class SystemDnsSettings final : public DnsSettings {
public:
    static constexpr char defaultResolverPath[] = "/etc/resolv.conf";

    class Failure : public std::runtime_error {
    public:
        Failure(QString step, int status);
        QString step;
        int status;
        // The step, ": " and the system's text for the status.
        QString description() const;
    };

    // Moves the finished temporary file over the resolver file: rename(2),
    // unless a test gives its own.
    using ReplaceFile = std::function<int(const char* from, const char* to)>;

    explicit SystemDnsSettings(QString resolverPath = QString::fromLatin1(defaultResolverPath), int lockWaitMs = defaultLockWaitMs,
                               ReplaceFile replace = {});

    std::vector<DnsServiceEntry> eligibleServices() override;
    void apply(const DnsChangeSet& changes) override;
    // Temporary files of a rewrite cut short by a crash: "<file>.tarnwick-"
    // and six letters or digits beside the resolver file, owned by us.
    QStringList removeLeftovers() override;

private:
    static constexpr int defaultLockWaitMs = 2000;
    // The file a change goes to: the resolver file, or the file it links to.
    QString targetPath() const;
    // Takes the folder lock that serialises changes, waiting a bounded time; throws Failure.
    void lockFolder(int dirFd) const;

    QString resolverPath_;
    int lockWaitMs_;
    ReplaceFile replace_;
};

}  // namespace helper
