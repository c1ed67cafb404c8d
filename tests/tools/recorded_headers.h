// What the wire tests compare of a request the backend double recorded: the
// headers the client chose to send, in their order, and a network check
// that always finds a network.
#pragma once

#include "backend_double/backend_double.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

using HeaderItems = QList<std::pair<QString, QString>>;

// The request's headers in the order they were sent, without the ones the
// HTTP client adds by itself.
inline HeaderItems sentHeaders(const backend_double::RecordedRequest& r)
{
    static const QStringList kTransport = {"host", "connection", "accept-encoding", "accept-language",
                                           "content-length"};
    HeaderItems out;
    for (const auto& [name, value] : r.headers) {
        if (!kTransport.contains(QString::fromLatin1(name).toLower()))
            out.append({QString::fromLatin1(name), QString::fromUtf8(value)});
    }
    return out;
}

inline QCoro::Task<bool> networkPresent()
{
    co_return true;
}
