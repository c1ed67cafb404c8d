// What a subscription of many links costs the app on its one thread: the
// panel text parsed into links, the links sorted by what the core can run,
// and the core's configuration built from them, at the link cap and at a
// quarter of it. Prints the time per link of each size against a bare split
// of the same text into trimmed lines, and last the ratio of the per-link
// times of the two sizes: about 1 while the work grows linearly with the
// number of links.
#include "core/singbox_config.h"
#include "core/subscription.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int kRounds = 5;

QString panel(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        if (i % 2)
            lines << QStringLiteral("vless://11111111-2222-3333-4444-%1@n%2.example.com:443?security=tls&sni=n%2.example.com"
                                    "&type=ws&path=%2Fws#node-%2")
                         .arg(i, 12, 10, QLatin1Char('0'))
                         .arg(i);
        else
            lines << QStringLiteral("trojan://secret%1@t%1.example.com:443?type=grpc&serviceName=g#t-%1").arg(i);
    }
    return lines.join(QLatin1Char('\n'));
}

// Nanoseconds per link of parsing, sorting and building the configuration.
double appPerLinkNs(const QString& text, int count)
{
    ServiceHosts hosts;
    hosts.probeHost = QStringLiteral("probe.test.example");
    hosts.captiveHost = QStringLiteral("captive.test.example");
    hosts.probeIpv4 = QStringLiteral("198.51.100.7");
    hosts.webSiteUrl = QStringLiteral("https://web.test.example");
    hosts.serviceDomains = {QStringLiteral("web.test.example")};
    const SingboxConfigGenerator generator(QStringLiteral("127.0.0.1:9090"), QStringLiteral("0123456789abcdef"),
                                           hosts);
    qint64 total = 0;
    qint64 size = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const ParsedBody parsed = SubscriptionService::parseBodyDetailed(text);
        const SupportedLinkSet set = SingboxConfigGenerator::selectSupported(parsed.links);
        CoreConfigInputs in;
        in.links = set.supported();
        in.tunMtu = 1500;
        size += generator.buildJson(in).size();
        total += timer.nsecsElapsed();
        if (parsed.links.size() != count)
            std::fprintf(stderr, "parsed %lld links of %d\n", static_cast<long long>(parsed.links.size()), count);
    }
    if (size == 0)
        std::fprintf(stderr, "no configuration\n");
    return double(total) / kRounds / count;
}

double barePerLinkNs(const QString& text, int count)
{
    qint64 total = 0;
    qint64 kept = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const QString& line : text.split(QLatin1Char('\n')))
            kept += line.trimmed().size();
        total += timer.nsecsElapsed();
    }
    if (kept == 0)
        std::fprintf(stderr, "no lines\n");
    return double(total) / kRounds / count;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int full = kMaxSubscriptionLinks;
    const int quarter = kMaxSubscriptionLinks / 4;
    const QString fullText = panel(full);
    const QString quarterText = panel(quarter);
    appPerLinkNs(quarterText, quarter);   // warm up
    const double appQuarter = appPerLinkNs(quarterText, quarter);
    const double appFull = appPerLinkNs(fullText, full);
    const double bareQuarter = barePerLinkNs(quarterText, quarter);
    const double bareFull = barePerLinkNs(fullText, full);
    std::printf("%d links: %.1f us per link, %.0f x a bare line split\n", quarter, appQuarter / 1000.0,
                appQuarter / bareQuarter);
    std::printf("%d links: %.1f us per link, %.0f x a bare line split, %.1f ms in all\n", full, appFull / 1000.0,
                appFull / bareFull, appFull * full / 1e6);
    std::printf("per-link time at %d links / at %d links: %.2f\n", full, quarter, appFull / appQuarter);
    return 0;
}
