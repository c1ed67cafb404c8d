// A controller harness whose backend calls go over real HTTPS to the backend
// double, for the screens' flow tests. The calls on the wire are counted, so
// that waiting for a flow moves the fake clock only while none is out: a
// call's own time limit runs on that clock and must not fire while the
// double answers.
#pragma once

#include "tools/account_backend.h"

#include "support/controller_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>

struct OverHttps {
    AccountBackend backend;
    std::shared_ptr<int> onWire = std::make_shared<int>(0);

    // Listens and builds the pipeline; false when the double cannot listen.
    bool start() { return backend.start(); }

    // Counts the call while it runs.
    static QCoro::Task<HttpResult> counted(QCoro::Task<HttpResult> call, std::shared_ptr<int> onWire)
    {
        ++*onWire;
        HttpResult result;
        try {
            result = co_await std::move(call);
        } catch (...) {
            --*onWire;
            throw;
        }
        --*onWire;
        co_return result;
    }

    // A controller (restored from `stored`) whose API calls go to the double;
    // it signs its requests, as new accounts need.
    std::unique_ptr<ControllerHarness> harness(QMap<QString, QString> stored = {})
    {
        ControllerHarness::Options options;
        options.stored = std::move(stored);
        // The controller asks its own API host; the calls go to the double.
        options.apiHttp = [this](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            url.setHost(QStringLiteral("127.0.0.2"));
            url.setPort(backend.server.port());
            return counted(backend.io->apiHttp(std::move(method), std::move(url), std::move(headers), std::move(body)),
                           onWire);
        };
        // The heartbeat goes to the double too.
        options.pulseHttp = options.apiHttp;
        qputenv("TARNWICK_SIGNING_SECRET", "test-secret");
        auto h = std::make_unique<ControllerHarness>(options);
        qunsetenv("TARNWICK_SIGNING_SECRET");
        return h;
    }

    // Lets real network work run until `done`, moving the fake clock to its
    // next timer whenever no call is on the wire.
    bool until(ControllerHarness& h, const std::function<bool()>& done, Millis fakeLimit = std::chrono::minutes(5))
    {
        QElapsedTimer real;
        real.start();
        Millis moved{0};
        while (!done() && real.elapsed() < 10'000) {
            for (int i = 0; i < 20 && !done(); ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (done())
                break;
            if (*onWire == 0) {
                const std::optional<Millis> due = h.clock.nextDue();
                if (due && moved + *due <= fakeLimit) {
                    h.advance(*due);
                    moved += *due;
                    continue;
                }
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        for (int i = 0; i < 4; ++i)
            h.drain();
        return done();
    }

    int sent(const char* method, const char* path) const
    {
        return backend.server.count(QString::fromLatin1(method), QString::fromLatin1(path));
    }
};
