// The backend double's account endpoints on 127.0.0.2 over real HTTPS, with
// the app's HTTP pipeline on a fake clock: what the tests of the account
// client and the clients built on it stand on.
#pragma once

#include "api_wire.h"
#include "backend_double/account_endpoints.h"
#include "backend_double/backend_double.h"
#include "core/server_time.h"
#include "core/time_limit.h"
#include "core/trial_api.h"
#include "platform/api_http_io.h"

#include "support/fake_clock.h"
#include "support/scripted_api_http.h"

#include <QDateTime>

#include <exception>
#include <memory>
#include <string>

struct AccountBackend {
    FakeClock clock;
    backend_double::BackendDouble server{backend_double::TestCertificateAuthority::shared(), clock.timerFactory()};
    // The real present just before the account is made: the double counts
    // the trial's end from the moment it makes the account.
    const QDateTime accountMadeAfter = QDateTime::currentDateTimeUtc();
    backend_double::AccountEndpoints account{server};
    std::shared_ptr<BackendEndpoints> endpoints;
    std::unique_ptr<ApiHttpIo> io;
    ServerClock serverClock{clock.wall()};

    // Listens and builds the pipeline; false when the double cannot listen.
    bool start()
    {
        if (!server.listen(QHostAddress("127.0.0.2")))
            return false;
        endpoints = wireHosts(server, clock);
        io = wirePipeline(endpoints, clock);
        return true;
    }

    RetryDelay delay() { return fakeRetryDelay(clock); }

    TrialApiClient trialApi(HttpHeaders profile = {})
    {
        return TrialApiClient(io->httpFunction(),
                              {endpoints->apiBase(), std::move(profile), ClientIdentity{"0.1.10", "macos-legacy"},
                               "stable"},
                              &serverClock, delay(), clock.timerFactory());
    }
};

// The class and text of a failure, "RateLimited: slow down".
inline std::string describe(std::exception_ptr e)
{
    return failureText(std::move(e));
}
