// What the core double takes from its two inputs: the configuration document
// the client wrote (only the parts the double acts on) and the behaviour
// script a test leaves in the work folder. Both are outside input: every
// member is type-checked, nothing throws on a wrong type.
#pragma once

#include <nlohmann/json.hpp>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

using Json = nlohmann::ordered_json;

struct InboundUser {
    QString username;
    QString password;
};

struct InboundInfo {
    QString tag;
    QString type;     // "mixed", "socks", "http" or "tun"
    QString listen;   // empty for tun
    quint16 port = 0;
    QList<InboundUser> users;
};

struct OutboundInfo {
    QString tag;
    QString type;          // the configuration's word: "vless", "selector", "urltest", "direct", …
    QStringList members;   // groups only
    QString defaultMember; // selector "default"
    bool isGroup() const { return type == QLatin1String("selector") || type == QLatin1String("urltest"); }
};

struct DoubleConfig {
    QString controllerHost;
    quint16 controllerPort = 0;
    QString secret;
    QString logLevel = QStringLiteral("info");
    bool logTimestamp = true;
    bool logDisabled = false;
    QList<InboundInfo> inbounds;
    QList<OutboundInfo> outbounds;
    QString routeFinal;
};

// Parses the configuration text; on failure answers nothing and sets `error`
// to the reason in the core's wording (the text after "decode config at <path>: ").
std::optional<DoubleConfig> parseDoubleConfig(const QByteArray& text, QString* error);

struct OutboundBehaviour {
    std::optional<int> delayMs;   // answer of the delay test (and how long it takes)
    bool fail = false;            // delay test 503, connections refused
    bool hang = false;            // delay test never answers, connections never open
};

struct ScriptedLine {
    int afterMs = 0;
    QString kind;    // a failure kind (failure_lines.h), or empty for `text`
    QString level;   // level word of `text`
    QString text;
};

struct Behaviour {
    bool refuseStart = false;
    QString refuseKind;
    QString refuseLine;
    int refuseExitCode = 1;

    int startDelayMs = 0;

    std::optional<int> exitAfterMs;
    int exitCode = 0;
    std::optional<int> exitSignal;
    QString exitKind;

    bool ignoreSigterm = false;
    std::optional<int> holdPipesMs;

    QList<ScriptedLine> lines;
    QHash<QString, OutboundBehaviour> outbounds;
    // Proxied connections to loopback destinations leave from this address,
    // as a real exit node has an address of its own; empty: the system picks.
    QString outboundSource = QStringLiteral("127.0.0.9");
    int defaultDelayMs = 50;
    int statIntervalMs = 60'000;
    int trafficIntervalMs = 1'000;
    std::optional<int> trafficCloseAfterLines;
    QStringList trafficLines;          // scripted /traffic lines in place of the measured ones
    bool trafficEndlessLine = false;   // each /traffic stream is one line that never ends
    int connectionsDelayMs = 0;        // GET /connections answers after this time
    bool logRequests = false;          // one log line per control-API request
    // A "tun" inbound is served as a mixed inbound on 127.0.0.1 at this port
    // (there is no TUN device here), so traffic meant for the tunnel can be
    // sent through the core as a proxy.
    std::optional<quint16> tunStandIn;

    OutboundBehaviour forOutbound(const QString& tag) const;
};

// The behaviour script: an empty text is the default behaviour.
std::optional<Behaviour> parseBehaviour(const QByteArray& text, QString* error);
