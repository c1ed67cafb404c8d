// The core configuration the benchmarks start the core double with: one link,
// made as the app makes it, its control API on a fresh port.
#pragma once

#include "core/proxy_links.h"
#include "core/singbox_config.h"
#include "platform/clash_api_io.h"
#include "platform/mac/mac_core_config.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

namespace bench_core_config {

inline QCoro::Task<QString> freshConfig(QString secret, QString probeHost, QString captiveHost, QString probeIpv4)
{
    const QString controller = co_await allocateClashApiEndpoint();
    ServiceHosts hosts;
    hosts.probeHost = probeHost;
    hosts.captiveHost = captiveHost;
    hosts.probeIpv4 = probeIpv4;
    hosts.webSiteUrl = QStringLiteral("https://web.bench.example");
    hosts.serviceDomains = {QStringLiteral("web.bench.example")};
    CoreConfigInputs in;
    in.links = {ProxyLinks::parse(QStringLiteral("trojan://pw@t.example:443"))};
    in.tunMtu = 1500;
    co_return SingboxConfigGenerator(controller, secret, hosts).buildJson(in);
}

// The control API address written into `config`.
inline QString controllerOf(const QString& config)
{
    const nlohmann::json json = nlohmann::json::parse(config.toStdString());
    return QString::fromStdString(json["experimental"]["clash_api"]["external_controller"].get<std::string>());
}

}  // namespace bench_core_config
