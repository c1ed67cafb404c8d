// Whether Telegram Desktop reaches its own servers or goes around this app
// through a proxy of its own: address parsing, CIDR matching, the built-in
// address lists, the summary of Telegram's TCP connections into a verdict,
// the debounce of verdicts and the texts the controller logs and sends.
#pragma once

#include "core/sinks.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

// The TCP states a platform port reports. Only three groups matter: the
// first value (established), the second (a SYN sent without an answer yet),
// and everything after them.
enum class TelegramTcpState {
    established,
    synSent,
    synReceived,
    finWait1,
    finWait2,
    timeWait,
    closed,
    closeWait,
    lastAck,
    listen,
    closing,
};

struct TelegramConnection {
    QString remoteAddress;
    int remotePort = 0;
    TelegramTcpState state = TelegramTcpState::established;
};

enum class TelegramProxyVerdict { none, direct, proxy, unknown };

QString telegramProxyVerdictName(TelegramProxyVerdict verdict);

struct TelegramProxySnapshot {
    TelegramProxyVerdict verdict = TelegramProxyVerdict::none;
    int foreign = 0;
    int telegram = 0;
    int syn = 0;

    bool operator==(const TelegramProxySnapshot&) const = default;
    QString toString() const;
};

size_t qHash(const TelegramProxySnapshot& snapshot, size_t seed = 0) noexcept;

// Debounce: one `proxy` verdict may be a passing connection; two in a row
// are taken as Telegram using a foreign proxy.
class TelegramProxyWatch {
public:
    // True exactly when the flag changed.
    bool observe(TelegramProxyVerdict verdict);
    void reset();

    bool usesForeignProxy() const { return flag_; }

private:
    static constexpr int kNeeded = 2;
    int streak_ = 0;
    bool flag_ = false;
};

// Address bytes: 4 for IPv4, 16 for IPv6. An IPv4-mapped IPv6 address is
// read as its IPv4 address.
std::optional<QByteArray> parseIpAddress(const QString& text);

class IpCidr {
public:
    static std::optional<IpCidr> tryParse(const QString& text);

    bool contains(const QByteArray& address) const;

private:
    IpCidr(QByteArray bytes, int prefix) : bytes_(std::move(bytes)), prefix_(prefix) {}

    QByteArray bytes_;
    int prefix_ = 0;
};

const std::vector<IpCidr>& telegramRanges();
const std::vector<IpCidr>& neutralRanges();

bool isTelegramAddress(const QString& text);
// An address that does not parse (a host name) counts as neutral.
bool isNeutralAddress(const QString& text);

TelegramProxySnapshot summarizeTelegramConnections(const QList<TelegramConnection>& connections, int localSocksPort);

QString telegramProxyWireLine(const TelegramProxySnapshot& snapshot);
EventData telegramProxyEventData(const TelegramProxySnapshot& snapshot);

// The SOCKS port Telegram already knocks on (21080..21089 on loopback), so
// the server can start on exactly that port; 0 when there is none.
int telegramKnockedSocksPort(const QList<TelegramConnection>& connections);
