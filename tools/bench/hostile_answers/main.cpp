// How long the app's one thread goes without coming back to its event loop
// while it refuses a hostile answer, against the same while it takes a
// normal one, both over the backend double on loopback in the same run. The
// client takes an answer piece by piece as it arrives and refuses it at its
// cap or its link count before parsing anything, so a hostile answer should
// stall the loop no longer than a normal one does; the last line is the
// ratio of the longest turn of any hostile answer to that of the normal ones.
#include "bench_loop.h"

#include "backend_double/backend_double.h"
#include "backend_double/hostile_answers.h"
#include "backend_double/subscription_routes.h"
#include "core/backend_endpoints.h"
#include "core/json_read.h"
#include "core/network_transition.h"
#include "core/subscription.h"
#include "platform/api_http_io.h"
#include "platform/subscription_fetch_io.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::HostileMode;
using backend_double::TestCertificateAuthority;

namespace {

constexpr int kRounds = 3;
const QByteArray kMe = R"({"accountId":"a1","status":"trial","expireAt":"2026-12-31T00:00:00Z","daysLeft":3})";
const QByteArray kLinks = "vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A\n"
                          "trojan://secret@b.example.com:443?type=ws#B";

QCoro::Task<bool> online()
{
    co_return true;
}

// The longest time between two turns of the loop while `run` goes on.
class LongestTurn {
public:
    LongestTurn()
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longestNs_ = std::max(longestNs_, since_.nsecsElapsed());
            since_.restart();
        });
        since_.start();
        timer_.start();
    }
    double longestMs() const { return double(longestNs_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longestNs_ = 0;
};

struct Wiring {
    BackendDouble server{TestCertificateAuthority::shared(), defaultTimerFactory()};
    std::shared_ptr<BackendEndpoints> endpoints;
    std::unique_ptr<ApiHttpIo> io;
    std::unique_ptr<SubscriptionService> service;
    QUrl panel;
    int parsed = 0;   // answers read whole: the normal ones only

    bool start()
    {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        endpoints = std::make_shared<BackendEndpoints>(QStringList{"127.0.0.1"}, defaultWallClock(), server.port());
        ApiHttpIo::Options options{endpoints, std::make_shared<NetworkTransition>(), defaultTimerFactory(), online,
                                   []() { return newApiHttpClient(); }, [](const QString&) {}};
        io = std::make_unique<ApiHttpIo>(std::move(options));
        ApiHttpIo* pipeline = io.get();
        service = std::make_unique<SubscriptionService>(
            [pipeline](QUrl target) {
                return fetchSubscription(target, HttpHeaders{}, [](const QString&) {}, kSubscriptionFetchTimeout,
                                         pipeline, defaultTimerFactory());
            },
            [](const QString&) {});
        panel = QUrl(server.url(QStringLiteral("/sub/t1")));
        return true;
    }

    void apiCall()
    {
        try {
            // Read as every API client reads an answer: through the one parser of outside JSON.
            const HttpResult r =
                bench_loop::finish(io->apiHttp(QStringLiteral("GET"), QUrl(endpoints->apiBase() + "/app/v1/me")));
            parsed += json_read::parse(r.body.toUtf8()).has_value() ? 1 : 0;

        } catch (...) {
        }
    }

    void panelCall()
    {
        try {
            bench_loop::finish(service->refresh(panel));
        } catch (...) {
        }
    }
};

// The longest turn over the rounds of `call`, each with its answer scripted by `script`.
double longestOver(const std::function<void()>& script, const std::function<void()>& call)
{
    double longest = 0;
    for (int round = 0; round < kRounds; ++round) {
        script();
        LongestTurn turn;
        call();
        longest = std::max(longest, turn.longestMs());
    }
    return longest;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Wiring w;
    if (!w.start()) {
        std::fprintf(stderr, "the backend double cannot listen\n");
        return 1;
    }
    const auto normalApi = [&w] { w.server.answerOnce("GET", "/app/v1/me", Answer::json(200, kMe)); };
    const auto normalPanel = [&w] { backend_double::servePanelOnce(w.server, "/sub/t1", {.body = kLinks}); };
    const auto hostileApi = [&w](HostileMode mode) {
        return [&w, mode] { w.server.answerOnce("GET", "/app/v1/me", backend_double::hostileAnswer(mode)); };
    };
    const auto hostilePanel = [&w](HostileMode mode) {
        return [&w, mode] { w.server.answerOnce("GET", "/sub/t1", backend_double::hostileAnswer(mode)); };
    };
    const auto api = [&w] { w.apiCall(); };
    const auto panel = [&w] { w.panelCall(); };

    longestOver(normalApi, api);   // warm up: the connection, TLS, the first allocations
    const double baseline = std::max(longestOver(normalApi, api), longestOver(normalPanel, panel));
    struct Subject {
        const char* name;
        double ms;
    };
    const Subject subjects[] = {
        {"panel of 100,000 links", longestOver(hostilePanel(HostileMode::manyLinks), panel)},
        {"50 MB panel", longestOver(hostilePanel(HostileMode::huge), panel)},
        {"50 MB API body", longestOver(hostileApi(HostileMode::huge), api)},
        {"endless API body", longestOver(hostileApi(HostileMode::endless), api)},
        {"API body nested 100,000 levels", longestOver(hostileApi(HostileMode::nested), api)},
    };
    std::printf("normal answers: longest turn of the loop %.1f ms (%d API answers read whole)\n", baseline, w.parsed);
    double worst = 0;
    for (const Subject& s : subjects) {
        std::printf("%s: longest turn %.1f ms, %.1f x a normal answer's\n", s.name, s.ms, s.ms / baseline);
        worst = std::max(worst, s.ms);
    }
    std::printf("longest turn of a hostile answer / of a normal answer: %.2f\n", worst / std::max(baseline, 0.001));
    return 0;
}
