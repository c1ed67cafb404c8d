// The client of the account's two device lists (VPN devices and app
// installs), with the devices variant of the error-body rule. Screens make
// one when they need it; it does not feed the server clock.
#pragma once

#include "core/device_lists.h"
#include "core/http_result.h"
#include "core/json_read.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class DevicesApiClient {
public:
    // The app's device headers: the profile, "X-Tw-App" and, when known, "x-hwid".
    using HeaderFunction = std::function<HttpHeaders()>;

    DevicesApiClient(ApiHttpFunction http, QString baseUrl, HeaderFunction deviceHeaders,
                     RetryDelay delay = realRetryDelay, TimerFactory timers = defaultTimerFactory(),
                     Millis attemptLimit = kApiAttemptLimit);

    QCoro::Task<VpnDevicesResponse> vpnDevices(QString sessionToken);
    QCoro::Task<AppDevicesResponse> appDevices(QString sessionToken);
    // The public id travels as one encoded path segment.
    QCoro::Task<> unlinkVpnDevice(QString sessionToken, QString publicId);
    QCoro::Task<> unlinkAllVpnDevices(QString sessionToken);

private:
    // The device headers, then "Cache-Control: no-store", then the bearer token when one is given.
    HttpHeaders headers(const QString& sessionToken) const;
    // The decoded JSON object of a 2xx answer (an empty 2xx body is an empty
    // object); otherwise throws a member of the API error family.
    static Json decode(const HttpResult& result);

    struct State {
        ApiHttpFunction http;
        QString baseUrl;
        HeaderFunction deviceHeaders;
        RetryDelay delay;
        TimerFactory timers;
        Millis attemptLimit;
    };
    using StatePtr = std::shared_ptr<const State>;

    static QCoro::Task<HttpResult> call(StatePtr state, QString method, QUrl url, HttpHeaders headers);

    StatePtr state_;
};

// A device list read whose failure, of any kind, is just no list.
QCoro::Task<std::optional<AppDevicesResponse>> quietApps(QCoro::Task<AppDevicesResponse> task);
QCoro::Task<std::optional<VpnDevicesResponse>> quietSeats(QCoro::Task<VpnDevicesResponse> task);
