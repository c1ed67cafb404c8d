// The HTTP clients a transport makes through its client factory, each watched
// until the transport has let go of it: a transport that owns one client per
// request and closes it once the request has really ended is free again when
// every client it made is gone.
#pragma once

#include "platform/api_http_io.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <memory>

class WatchedHttpClients {
public:
    // The app's own client, remembered.
    std::function<QNetworkAccessManager*()> factory() const
    {
        return [made = made_] {
            QNetworkAccessManager* client = newApiHttpClient();
            made->append(QPointer<QNetworkAccessManager>(client));
            return client;
        };
    }
    qsizetype made() const { return made_->size(); }
    bool allReleased() const
    {
        return std::all_of(made_->cbegin(), made_->cend(), [](const auto& client) { return client.isNull(); });
    }

private:
    std::shared_ptr<QList<QPointer<QNetworkAccessManager>>> made_ =
        std::make_shared<QList<QPointer<QNetworkAccessManager>>>();
};
