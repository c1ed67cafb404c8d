#include "HelperCore/dns_takeover.h"

#include "HelperCore/dns_settings.h"

#include <QFileInfo>

namespace helper {

DnsTakeover::DnsTakeover(std::unique_ptr<DnsSettings> settings, QString statePath, QStringList servers,
                         std::function<void(const QString&)> log)
    : settings_(std::move(settings)), statePath_(std::move(statePath)), servers_(std::move(servers)), log_(std::move(log))
{
}

DnsTakeover::~DnsTakeover() = default;

bool DnsTakeover::engaged() const { return QFileInfo::exists(statePath_); }
bool DnsTakeover::engage() { return false; }
bool DnsTakeover::release(const QString&) { return true; }
void DnsTakeover::recoverAtStartup() {}

}  // namespace helper
