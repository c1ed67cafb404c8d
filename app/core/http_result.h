// What a backend call sends and gets back: request headers in their order,
// and an answer of any status with its headers keyed by lower-case name.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

// Request headers in the order they are sent. Setting a name that is
// already present (in any letter case) replaces its value in place, so a
// call's own header overrides a default of the same name.
class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<std::pair<QString, QString>> items);

    HttpHeaders& set(const QString& name, const QString& value);
    // Every header of `other`, set over these in its order.
    HttpHeaders& merge(const HttpHeaders& other);

    bool contains(const QString& name) const;
    std::optional<QString> value(const QString& name) const;
    const QList<std::pair<QString, QString>>& items() const { return items_; }

private:
    QList<std::pair<QString, QString>> items_;
};

struct HttpResult {
    int status = 0;
    QString body;
    QMap<QString, QString> headers;   // lower-case name -> value

    std::optional<QString> header(const QString& name) const;
};

struct HttpBytesResult {
    int status = 0;
    QByteArray body;
    QMap<QString, QString> headers;
};
