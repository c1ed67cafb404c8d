// Reading and changing the system's DNS servers, one "service" at a time.
#pragma once

#include <QString>
#include <QStringList>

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
};

}  // namespace helper
