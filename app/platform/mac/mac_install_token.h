// The attribution alias of a download: a 12-character token found in the
// download link's "aid" parameter or in the disk image's file name, read from
// what the native side reports as "installSource".
#pragma once

#include "core/attribution.h"
#include "core/timers.h"
#include "runtime/method_channel.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <optional>

struct MacInstallTokenProbeOptions {
    QString channel = QStringLiteral("tarnwick/mac");
    Millis timeout = Millis(8000);
    TimerFactory timers = defaultTimerFactory();
    ChannelBus* bus = ChannelBus::instance();
};

// Asks for "installSource" and reads the reply; never fails: a time-out or any
// channel failure gives ("unavailable", nothing).
QCoro::Task<MacInstallToken> macInstallTokenProbe(MacInstallTokenProbeOptions options = {});

// A reply that is not a map reads as all absent.
MacInstallToken macInstallTokenFrom(const QVariant& reply);
std::optional<QString> macAliasFromUrl(const QString& link);
std::optional<QString> macInstallTokenFromImagePaths(const QStringList& paths);
QString macBrowserClass(const std::optional<QString>& agent);
