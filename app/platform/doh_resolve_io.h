// Resolves one host name to an IPv4 address over DNS-over-HTTPS: a
// hand-written HTTP/1.1 GET over TLS straight to the provider's address,
// optionally leaving from a chosen local address. A second opinion only:
// every failure is "no answer", nothing throws.
#pragma once

#include "core/doh_answer.h"
#include "core/timers.h"

#include <QSslCertificate>

#include <QCoro/QCoroTask>

struct DohSettings {
    QList<DohProvider> providers = defaultDohProviders();
    // Trusted besides the system's roots (tests bring their own CA).
    QList<QSslCertificate> extraRootCertificates;
    Millis attemptLimit{2000};
    TimerFactory timers = defaultTimerFactory();
};

// `sources`: local addresses to leave from; only the IPv4 ones are used.
QCoro::Task<std::optional<QString>> resolveIpv4ViaDoh(QString host, QStringList sources, DohSettings settings = {});

// One attempt: the reply body, or nothing.
QCoro::Task<std::optional<QString>> dohFetchLive(DohProvider provider, std::optional<QString> source,
                                                 QString queryName, DohSettings settings = {});
