// Counts the backend calls a test starts and the ones that have ended,
// however they end. A call abandoned at its time limit keeps running inside
// the pipeline; it must end before the network client goes, or the client's
// worker thread outlives the application.
#pragma once

#include "core/api_http_bytes.h"
#include "core/trial_api.h"

#include <memory>

class CountedCalls {
public:
    // The given function, counting each call it starts and each that ends.
    ApiHttpFunction wrap(ApiHttpFunction http)
    {
        return [http = std::move(http), started = started_, ended = ended_](
                   QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            ++*started;
            return counted(http, std::move(method), std::move(url), std::move(headers), std::move(body), ended);
        };
    }

    // The same for the byte-bodied calls (uploads and downloads).
    ApiHttpBytesFunction wrapBytes(ApiHttpBytesFunction http)
    {
        return [http = std::move(http), started = started_, ended = ended_](
                   QString method, QUrl url, std::optional<QByteArray> body, HttpHeaders headers) {
            ++*started;
            return countedBytes(http, std::move(method), std::move(url), std::move(body), std::move(headers), ended);
        };
    }

    bool allEnded() const { return *ended_ == *started_; }

private:
    static QCoro::Task<HttpResult> counted(ApiHttpFunction http, QString method, QUrl url, HttpHeaders headers,
                                           std::optional<QString> body, std::shared_ptr<int> ended)
    {
        struct Count {
            std::shared_ptr<int> n;
            ~Count() { ++*n; }
        } count{ended};
        co_return co_await http(std::move(method), std::move(url), std::move(headers), std::move(body));
    }

    static QCoro::Task<HttpBytesResult> countedBytes(ApiHttpBytesFunction http, QString method, QUrl url,
                                                     std::optional<QByteArray> body, HttpHeaders headers,
                                                     std::shared_ptr<int> ended)
    {
        struct Count {
            std::shared_ptr<int> n;
            ~Count() { ++*n; }
        } count{ended};
        co_return co_await http(std::move(method), std::move(url), std::move(body), std::move(headers));
    }

    std::shared_ptr<int> started_ = std::make_shared<int>(0);
    std::shared_ptr<int> ended_ = std::make_shared<int>(0);
};
