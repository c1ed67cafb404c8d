// The client side of the wire tests against the backend double: the API
// pipeline on fake time with its five hosts led by the double's address
// 127.0.0.2, and what the tests compare of a request the double recorded.
#pragma once

#include "backend_double/backend_double.h"
#include "backend_double/test_certificate_authority.h"
#include "core/backend_endpoints.h"
#include "core/network_transition.h"
#include "core/time_limit.h"
#include "core/trial_api.h"
#include "platform/api_http_io.h"

#include "support/counted_calls.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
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

// The five API hosts, the first being the double's 127.0.0.2 (listen there first).
inline std::shared_ptr<BackendEndpoints> wireHosts(const backend_double::BackendDouble& server, FakeClock& clock)
{
    return std::make_shared<BackendEndpoints>(
        QStringList{"127.0.0.2", "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"}, clock.wall(), server.port());
}

inline std::unique_ptr<ApiHttpIo> wirePipeline(std::shared_ptr<BackendEndpoints> hosts, FakeClock& clock)
{
    return std::make_unique<ApiHttpIo>(ApiHttpIo::Options{
        std::move(hosts), std::make_shared<NetworkTransition>(clock.uptime()), clock.timerFactory(), networkPresent});
}

// A controller's backend calls sent to the double through `io`, each URL
// moved onto the double's hosts and counted by `calls`. The pipeline and the
// hosts are read at each call: a fixture makes them after its controller.
struct CallsToTheDouble {
    ApiHttpFunction http;
    ApiHttpBytesFunction bytes;
};

inline CallsToTheDouble callsToTheDouble(CountedCalls& calls, const std::unique_ptr<ApiHttpIo>& io,
                                         const std::shared_ptr<BackendEndpoints>& hosts)
{
    auto rebased = [&hosts](const QUrl& url) {
        QUrl out(hosts->apiBase() + url.path());
        out.setQuery(url.query());
        return out;
    };
    return {[&calls, &io, rebased](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
                return calls.wrap(io->httpFunction())(std::move(method), rebased(url), std::move(headers),
                                                      std::move(body));
            },
            calls.wrapBytes([&io, rebased](QString method, QUrl url, std::optional<QByteArray> body,
                                           HttpHeaders headers) {
                return io->apiHttpBytes(std::move(method), rebased(url), std::move(body), std::move(headers));
            })};
}

// Waits between retries on the fake timers.
inline RetryDelay fakeRetryDelay(FakeClock& clock)
{
    return [timers = clock.timerFactory()](Millis d) { return waitFor(timers, d); };
}

// The headers the client chose; the HTTP stack adds its own user agent.
inline HeaderItems chosenHeaders(const backend_double::RecordedRequest& r)
{
    HeaderItems out = sentHeaders(r);
    out.removeIf([](const std::pair<QString, QString>& h) { return h.first.toLower() == "user-agent"; });
    return out;
}

// What a client's wire test holds: the double on fake time listening on
// 127.0.0.2, the five hosts and the pipeline. Calls go through `calls`, so the
// tear-down can wait until every one of them (also those abandoned at their
// limit) has ended before the network client goes.
struct ApiWireTest : ::testing::Test {
    FakeClock clock;
    backend_double::BackendDouble server{backend_double::TestCertificateAuthority::shared(), clock.timerFactory()};
    std::shared_ptr<BackendEndpoints> hosts;
    std::unique_ptr<ApiHttpIo> io;
    CountedCalls calls;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress("127.0.0.2")));
        hosts = wireHosts(server, clock);
        io = wirePipeline(hosts, clock);
    }

    void TearDown() override
    {
        server.refuseAll();
        server.closeConnections();
        EXPECT_TRUE(processEventsUntil([this] { return calls.allEnded(); }));
    }
};
