// One proxy server as the client holds it, whatever the share-link scheme it
// came in: a value record covering all seven protocols, plus the text
// operations its parsers share.
#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// A malformed share link. The message never quotes the link: links carry ids
// and passwords.
class VlessParseException : public std::runtime_error {
public:
    explicit VlessParseException(QString message);
    // The message alone, without the type name that what() leads with.
    const QString& message() const { return message_; }

protected:
    VlessParseException(const QString& typeName, QString message);

private:
    QString message_;
};

// A well-formed link asking for a transport, security or option the core
// cannot run; counted apart from broken links so the user can be told why.
class UnsupportedTransportException : public VlessParseException {
public:
    UnsupportedTransportException(QString network, QString security, QString protocol = QStringLiteral("vless"),
                                  std::optional<QString> option = std::nullopt);

    // "vless" unless the link's parser named its own protocol word.
    const QString& protocol() const { return protocol_; }
    QString label() const;

private:
    QString network_;
    QString security_;
    QString protocol_;
    std::optional<QString> option_;
};

// An ordered list of (field name, value) pairs.
using LinkFieldList = std::vector<std::pair<QString, QVariant>>;

// Fields a protocol does not use hold the empty text, 0, false or the empty
// list. Built by the parsers and never changed afterwards.
struct VlessLink {
    QString protocol;
    QString uuid;
    QString host;
    int port = 0;
    QString security = QStringLiteral("none");
    QString sni;
    QString fp;
    QString pbk;
    QString sid;
    QString type = QStringLiteral("tcp");
    QString serviceName;
    QString mode;
    QString spx;
    QString remark;
    QString flow;
    QString path;
    QString hostHeader;
    QStringList alpn;
    QString headerType;
    QString encryption = QStringLiteral("none");
    bool allowInsecure = false;
    QString password;
    QString method;
    int alterId = 0;
    QString vmessSecurity;
    QString obfs;
    QString obfsPassword;
    QString congestionControl;
    QString udpRelayMode;

    bool operator==(const VlessLink& other) const;
    bool operator!=(const VlessLink& other) const { return !(*this == other); }
    size_t hashCode() const;

    // The bare uuid for vless, else "<protocol>:<uuid or password>"; secret too.
    QString nodeIdentity() const;
    // "<host>:<port>#<nodeIdentity>": how failover, diffs and profiles name a
    // node. It carries the uuid or password, so it is a key, never log text.
    QString nodeKey() const;

    LinkFieldList connectionFields() const;
    bool sameConnectionAs(const VlessLink& other) const;
    QStringList differingFields(const VlessLink& other) const;
    // What the core log forwarder must hide: the non-empty uuid, pbk, sid,
    // password and obfsPassword.
    QStringList secretValues() const;
    QString transportLabel() const;
    bool isUdpBased() const;
    // Safe to log: name, host and port only.
    QString toString() const;

    // --- the vless parser and the text operations every parser shares ---
    static VlessLink parse(const QString& link);
    static bool hasScheme(const QString& text);
    static std::optional<QString> schemeOf(const QString& text);
    // Keys decoded, trimmed and lower-cased; the last of equal keys wins.
    static std::vector<std::pair<QString, QString>> parseQuery(const QString& query);
    static QString decodeStrict(const QString& text);
    // Percent-decoding that keeps the text as written when it fails.
    static QString decodeLenient(const QString& text);
    static bool isTruthy(const std::optional<QString>& value);
    static QStringList splitAlpn(const std::optional<QString>& value);
    static QString normalizeNetwork(const QString& network);
    static QString normalizeSecurity(const QString& security);
    static bool isSupportedNetwork(const QString& network);
    static bool isSupportedSecurity(const QString& security);

    // Cuts "#fragment" and then "?query" off `rest`: the leniently decoded
    // remark and the raw query text.
    struct Tail {
        QString remark;
        QString query;
    };
    static Tail cutTail(QString& rest);
};

size_t qHash(const VlessLink& link, size_t seed = 0);

// A query map with the lookups the parsers need.
class LinkQuery {
public:
    LinkQuery() = default;
    explicit LinkQuery(std::vector<std::pair<QString, QString>> items) : items_(std::move(items)) {}

    std::optional<QString> get(const QString& key) const;
    // The value of the first of `keys` that is present.
    std::optional<QString> first(std::initializer_list<const char*> keys) const;
    QString text(const QString& key) const { return get(key).value_or(QString()); }
    bool contains(const QString& key) const { return get(key).has_value(); }

private:
    std::vector<std::pair<QString, QString>> items_;
};
