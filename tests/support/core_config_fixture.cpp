#include "support/core_config_fixture.h"

#include "core/proxy_links.h"
#include "core/singbox_config.h"

QString generatedCoreConfig(const QString& controller)
{
    ServiceHosts hosts;
    hosts.probeHost = "probe.test.example";
    hosts.captiveHost = "captive.test.example";
    hosts.probeIpv4 = "198.51.100.7";
    hosts.webSiteUrl = "https://web.test.example";
    hosts.serviceDomains = {"web.test.example"};
    CoreConfigInputs in;
    in.links = {ProxyLinks::parse("trojan://pw@t.example:443")};
    in.tunMtu = 1500;
    return SingboxConfigGenerator(controller, "0123456789abcdef0123456789abcdef", hosts).buildJson(in);
}
