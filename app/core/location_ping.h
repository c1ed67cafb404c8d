// The records of one round of location pings.
#pragma once

#include "core/json_read.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

// In this order; an intercepted ping is reported as "other".
enum class PingError { timeout, refused, unreach, reset, dns, other, intercepted };

QString wire(PingError error);

struct NodePing {
    QString host;
    std::optional<int> ms;
    std::optional<PingError> error;

    Json toJson() const;
};

struct CountryPing {
    QString code;
    QList<NodePing> nodes;

    // The fastest node's time, or nothing when no node answered.
    std::optional<int> ms() const;
    // Why no node answered; nothing when one did.
    std::optional<PingError> error() const;
    Json toJson() const;
};

struct PingRound {
    QMap<QString, CountryPing> countries;

    std::optional<CountryPing> operator[](const QString& code) const;
    // The index as read from loosely typed data: only a text is a key.
    std::optional<CountryPing> at(const QVariant& key) const;
};
