// The primary network state as the native side reads it from the system's
// dynamic store.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

struct MacNetworkState {
    std::optional<QString> ipv4Interface;
    std::optional<QString> ipv4Router;
    std::optional<QString> ipv6Interface;
    std::optional<QString> ipv6Router;
    QStringList ipv4Addresses;
    QStringList ipv6Addresses;
    QStringList dnsServers;
    std::optional<QString> hardware;

    // Wrong types are dropped, never an error.
    static MacNetworkState fromMap(const QVariantMap& reply);
};

// Calls a method of the native channel and yields its reply.
using MacInvoke = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

// Invokes `method` on "tarnwick/mac".
QCoro::Task<QVariant> invokeMac(QString method, QVariant arguments);

// Nothing when the native side cannot tell (no answer, an error, "ok" not true).
QCoro::Task<std::optional<MacNetworkState>> readMacNetworkState(MacInvoke invoke = invokeMac);
