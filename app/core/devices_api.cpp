#include "core/devices_api.h"

#include "core/invalid_argument.h"
#include "core/trial_api.h"

Json DevicesApiClient::decode(const HttpResult& result)
{
    const bool success = result.status >= 200 && result.status <= 299;
    if (success && result.body.isEmpty())
        return Json::object();
    Json body = answerObject(result);
    if (success)
        return body;
    const QString code = errorCodeOf(body);
    const Json* rawDetail = json_read::member(body, "detail");
    const QString detail = rawDetail && rawDetail->is_string() ? QString::fromStdString(rawDetail->get<std::string>())
                                                               : result.body;
    const Json* context = json_read::object(body, "context");
    const std::optional<int> retryAfter = context ? retryAfterSeconds(*context) : std::nullopt;
    throwSessionOrRateRefusal(result.status, code, detail, body, retryAfter);
    if (result.status < 500)
        throw ApiError(detail, code, result.status);
    throw UpstreamError(detail);
}

DevicesApiClient::DevicesApiClient(ApiHttpFunction http, QString baseUrl, HeaderFunction deviceHeaders,
                                   RetryDelay delay, TimerFactory timers, Millis attemptLimit)
    : state_(std::make_shared<const State>(State{std::move(http), std::move(baseUrl), std::move(deviceHeaders),
                                                 std::move(delay), std::move(timers), attemptLimit}))
{
}

HttpHeaders DevicesApiClient::headers(const QString& sessionToken) const
{
    HttpHeaders headers = state_->deviceHeaders ? state_->deviceHeaders() : HttpHeaders();
    headers.set(QStringLiteral("Cache-Control"), QStringLiteral("no-store"));
    if (!sessionToken.isEmpty())
        headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + sessionToken);
    return headers;
}

QCoro::Task<HttpResult> DevicesApiClient::call(StatePtr state, QString method, QUrl url, HttpHeaders headers)
{
    co_return co_await sendApiCall(state->http, method, url, headers, std::nullopt, state->delay, state->timers,
                                   state->attemptLimit);
}

QCoro::Task<VpnDevicesResponse> DevicesApiClient::vpnDevices(QString sessionToken)
{
    const HttpResult result = co_await call(state_, QStringLiteral("GET"),
                                            QUrl(state_->baseUrl + QStringLiteral("/app/v1/vpn-devices")),
                                            headers(sessionToken));
    co_return VpnDevicesResponse::fromJson(decode(result));
}

QCoro::Task<AppDevicesResponse> DevicesApiClient::appDevices(QString sessionToken)
{
    const HttpResult result = co_await call(state_, QStringLiteral("GET"),
                                            QUrl(state_->baseUrl + QStringLiteral("/app/v1/app-devices")),
                                            headers(sessionToken));
    co_return AppDevicesResponse::fromJson(decode(result));
}

QCoro::Task<> DevicesApiClient::unlinkVpnDevice(QString sessionToken, QString publicId)
{
    // An empty id would name another endpoint ("vpn-devices//unlink").
    if (publicId.isEmpty())
        throw InvalidArgument(QStringLiteral("publicId"), QStringLiteral("empty device id"), publicId);
    const QByteArray segment = QUrl::toPercentEncoding(publicId);
    const QUrl url = QUrl::fromEncoded(state_->baseUrl.toUtf8() + "/app/v1/vpn-devices/" + segment + "/unlink");
    const HttpResult result = co_await call(state_, QStringLiteral("POST"), url, headers(sessionToken));
    if (result.status < 200 || result.status > 299)
        (void)decode(result);   // always throws for a failing status
}

QCoro::Task<> DevicesApiClient::unlinkAllVpnDevices(QString sessionToken)
{
    const HttpResult result = co_await call(state_, QStringLiteral("POST"),
                                            QUrl(state_->baseUrl + QStringLiteral("/app/v1/vpn-devices/unlink-all")),
                                            headers(sessionToken));
    if (result.status < 200 || result.status > 299)
        (void)decode(result);
}

QCoro::Task<std::optional<AppDevicesResponse>> quietApps(QCoro::Task<AppDevicesResponse> task)
{
    try {
        AppDevicesResponse answer = co_await std::move(task);
        co_return answer;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<VpnDevicesResponse>> quietSeats(QCoro::Task<VpnDevicesResponse> task)
{
    try {
        VpnDevicesResponse answer = co_await std::move(task);
        co_return answer;
    } catch (...) {
        co_return std::nullopt;
    }
}
