// The controller's functions of server locations and their pings.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QObject;

struct LocationNotice;
struct LocationSessionFallbackNotice;
struct ServerLocation;
struct PingRound;
enum class LocationRequestOutcome;
struct LocationRequestInput;
class LocationsCatalog;

class LocationsFacade : public FacadeBase<LocationsFacade> {
public:
    QCoro::Task<> refreshLocations(QString source, bool force = false);
    QCoro::Task<> selectServerLocation(std::optional<QString> code, QString source = QStringLiteral("picker"));
    QCoro::Task<> retryChosenLocation();
    void dismissLocationFallback();
    const std::optional<QString>& serverLocation() const;
    const LocationsCatalog& locationsCatalog() const;

    // The chosen location this session had to leave for another one.
    const std::optional<QString>& sessionFallbackLocation() const;
    bool locationsVisible() const;
    std::optional<ServerLocation> serverLocationInfo() const;
    std::optional<ServerLocation> autoLocationInfo() const;
    std::optional<ServerLocation> fallbackLocationInfo() const;
    std::optional<QString> locationOfActiveNode() const;
    bool locationFellBack() const;
    bool locationSwitching() const;
    bool locationSwitchPending() const;
    bool locationSwitchRunning() const;
    std::optional<LocationNotice> locationNotice() const;
    std::optional<LocationSessionFallbackNotice> locationSessionFallbackNotice() const;
    QCoro::Task<> measureLocationPings(QString source, bool force = false);
    std::optional<int> locationPingMs(const std::optional<QString>& code) const;
    const std::optional<PingRound>& locationPings() const;
    // Calls `slot` when what the picker shows of the locations changes: the
    // catalogue, the choice, the ping figures or the link in use.
    void connectPickerFacts(const QObject* context, const std::function<void()>& slot);
    bool canRequestLocation() const;
    QCoro::Task<LocationRequestOutcome> requestLocation(LocationRequestInput input);

protected:
    LocationsFacade() = default;
    ~LocationsFacade() = default;
    LocationsFacade(const LocationsFacade&) = delete;
    LocationsFacade& operator=(const LocationsFacade&) = delete;
};
