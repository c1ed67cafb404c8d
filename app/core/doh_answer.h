// The platform-neutral half of the DNS-over-HTTPS resolver: providers and
// attempts, the query name, the request text, the reading of an HTTP/1.1
// reply (plain, sized or chunked, with size caps) and of the JSON answer.
// Nothing here throws; every failure is "no answer".
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

inline constexpr int kDohMaxReplyBytes = 65'536;

struct DohProvider {
    QString address;   // an IP address: the system resolver takes no part
    QString tlsName;   // TLS server name and Host header
    QString path;
    quint16 port = 443;

    QString query(const QString& name) const;
    bool operator==(const DohProvider&) const = default;
};

// The two public resolvers, in the order they are asked.
QList<DohProvider> defaultDohProviders();

struct DohAttempt {
    std::optional<QString> source;   // local address to leave from
    DohProvider provider;
};

// Up to two distinct sources, each with every provider in order; no source
// gives one round without binding.
QList<DohAttempt> dohAttempts(const QStringList& sources, const QList<DohProvider>& providers = defaultDohProviders());

bool isIpv4Literal(const QString& text);
std::optional<QString> dohQueryName(const QString& name);
std::optional<QString> parseDohAnswer(const QString& body);
QByteArray dohRequestText(const DohProvider& provider, const QString& queryName);

struct DohBody {
    std::optional<QString> body;
    bool done = false;   // false: wait for more bytes
};
DohBody dohHttpBody(const QByteArray& bytes, bool ended);

struct DohChunks {
    std::optional<QByteArray> data;
    bool complete = false;   // false with no data: wait for more bytes
};
DohChunks dohUnchunk(const QByteArray& bytes, qsizetype start, qsizetype end);

// One attempt's transport: the reply body, or nothing.
using DohFetch = std::function<QCoro::Task<std::optional<QString>>(DohProvider provider,
                                                                    std::optional<QString> source, QString queryName)>;

QCoro::Task<std::optional<QString>> dohAsk(QString name, QStringList sources, DohFetch fetch,
                                           QList<DohProvider> providers = defaultDohProviders());
