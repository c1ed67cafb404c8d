// The server locations a user can pick (countries with their nodes), the
// report of measured location pings, the user's request for a new location,
// and the two subscription headers that say which location was served.
// Parsing never throws; the client calls raise the API error family.
#pragma once

#include "core/http_result.h"
#include "core/json_read.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

enum class LocationStatus { ok, busy, down };
enum class LocationLoad { low, mid, high };
enum class LocationFallback { down, unknown, empty, other };
enum class LocationReasonKind { games, service, speed, work, other };
enum class LocationRequestProblem { noCountry, countryTooLong, noReason, noReasonText, reasonTooLong };
enum class LocationRequestOutcome { ok, rateLimited, rejected, unavailable };

QString wireWord(LocationReasonKind kind);
QString telemetryWord(LocationRequestOutcome outcome);

struct LocationNode {
    QString host;
    int port = 0;
    bool operator==(const LocationNode&) const = default;
};

struct ServerLocation {
    QString code;
    QString nameRu;
    std::optional<QString> nameEn;
    std::optional<QString> cityRu;
    std::optional<QString> cityEn;
    LocationStatus status = LocationStatus::ok;
    std::optional<LocationLoad> load;
    QList<LocationNode> nodes;
    bool operator==(const ServerLocation&) const = default;
};

class LocationsCatalog {
public:
    LocationsCatalog() = default;
    LocationsCatalog(QList<ServerLocation> locations, bool requestEnabled);

    const QList<ServerLocation>& locations() const { return locations_; }
    bool requestEnabled() const { return requestEnabled_; }
    std::optional<ServerLocation> byCode(const std::optional<QString>& code) const;
    std::optional<QString> countryOfHost(const QString& host) const;
    bool hasNodes() const;
    bool operator==(const LocationsCatalog&) const = default;

private:
    QList<ServerLocation> locations_;
    bool requestEnabled_ = false;
};

struct LocationsFetch {
    bool notModified = false;
    std::optional<LocationsCatalog> catalog;
    std::optional<QString> etag;
    std::optional<QString> body;
};

struct ServedLocation {
    std::optional<QString> locServed;   // a two-letter code, "auto", or nothing
    std::optional<LocationFallback> fallback;

    // `headers` maps header names (any letter case) to values.
    static ServedLocation parse(const QMap<QString, QString>& headers);
    bool operator==(const ServedLocation&) const = default;
};

struct LocationRequestInput {
    QString country;
    std::optional<QString> code;
    std::optional<LocationReasonKind> reasonKind;
    QString reason;

    QString countryTrimmed() const;
    std::optional<LocationRequestProblem> problem() const;
    Json toJson() const;

private:
    QString reasonTrimmed() const;
};

inline constexpr int kMaxLocationsBodyChars = 32'768;
inline constexpr int kMaxLocations = 60;
inline constexpr int kMaxLocationNodes = 16;
inline constexpr Millis kLocationsCallLimit{20'000};

std::optional<LocationsCatalog> parseLocationsBody(const QString& text);
std::optional<QString> normalizeLocationCode(const Json& value);
std::optional<QString> normalizeLocationCode(const QString& value);
std::optional<QString> normalizeNodeHost(const std::optional<QString>& text);

class LocationsApiError : public ApiError {
public:
    LocationsApiError(QString code, int status, std::optional<int> retryAfterS);
    const std::optional<int>& retryAfterS() const { return retryAfterS_; }

    // The error rule of the location endpoints.
    static LocationsApiError fromAnswer(int status, const QString& body);

private:
    std::optional<int> retryAfterS_;
};

class LocationsApiClient {
public:
    // `base` is "https://" and the primary API host; `http` is the pipeline.
    LocationsApiClient(QString base, ApiHttpFunction http, QString appTag,
                       TimerFactory timers = defaultTimerFactory(), Millis limit = kLocationsCallLimit);

    QCoro::Task<LocationsFetch> fetch(std::optional<QString> etag, QString hwid, QString token);
    QCoro::Task<> reportPings(QString token, Json report, QString hwid);
    QCoro::Task<> request(QString token, LocationRequestInput input, QString hwid);

private:
    QCoro::Task<> post(QString what, QString token, QString body, QString hwid);

    QString base_;
    ApiHttpFunction http_;
    QString appTag_;   // "macos-legacy/0.1.10"
    TimerFactory timers_;
    Millis limit_;
};
