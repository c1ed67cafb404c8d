// Every device of the account on one page: the app installs and the VPN
// seats, loaded together from the devices endpoints and joined into one
// list, with the unlinking of one seat or of all of them. The same file
// gives the profile tab the devices client, the joined list and the kind
// of a device.
#pragma once

#include "core/connection_state.h"
#include "core/device_lists.h"
#include "core/devices_api.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/layout.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <optional>

class AccountFacade;
class AppController;
class ConnectionFacade;
class ScreenFacade;
class SettingsFacade;
class RefreshCoalescer;
class G3Dialog;
class Strings;

// One device of the account: its app install, its seat, or both.
struct DeviceEntry {
    std::optional<AppDevice> app;
    std::optional<VpnDevice> seat;
    std::optional<int> seatNo;   // 1-based position in the seat list

    // The later of the two last-seen times.
    std::optional<QDateTime> lastSeen() const;
    QString name(const Strings& strings) const;
    std::optional<QString> platform() const;
    // The app's build after its last "/", or the whole build.
    std::optional<QString> version() const;
    // The OS name when it differs from the name, and "Tarnwick " and the version, joined by " · ".
    std::optional<QString> details(const Strings& strings) const;
};

// The installs and seats as one list: each install takes the first free
// seat it names, seats nobody took follow (a repeated seat id only once);
// then the current device, online installs, the rest, newest first.
QList<DeviceEntry> joinDevices(const QList<AppDevice>& apps, const QList<VpnDevice>& seats);
// The installs as this copy of the app shows them: its own install (the
// service marks it current) is online and in this app's own connection
// state, whatever the service's last beat from it said (beats come every two
// minutes; a list read by this very install shows it up and as it is now).
QList<AppDevice> seenFromThisDevice(QList<AppDevice> installs, VpnConnectionState state);
G2Device deviceKindOf(const DeviceEntry& entry);
// Whether the page knows if the entry holds a VPN place.
bool seatKnownFor(const DeviceEntry& entry, bool anyInstallNamesSeat);

// Says that the account's devices changed (a seat was unlinked here), so
// that every view of the list loads it again: the profile's devices tile
// lives on while the devices page comes and goes.
class DeviceListNews : public QObject {
    Q_OBJECT
public:
    static DeviceListNews& instance();
    // `controller`: the controller as the QObject it is (controllerObject).
    void tell(QObject* controller) { emit changed(controller); }

signals:
    // The devices of the account `controller` holds changed.
    void changed(QObject* controller);
};

class DevicesScreen : public QWidget, public DetailOwnsBack {
    Q_OBJECT
public:
    explicit DevicesScreen(AppController& controller, QWidget* parent = nullptr);
    ~DevicesScreen() override;

    // The devices client over the API's primary origin, read from the controller at each call.
    static DevicesApiClient clientFor(AppController& controller);

protected:
    // A theme change draws the page again in the new theme's colours.
    bool event(QEvent* event) override;

private:
    void applyModel();
    // "g2_device_dur_*" of a number of seconds.
    static QString duration(const Strings& strings, qint64 seconds);
    // Kilo-, mega- or gigabytes, in the language's units.
    static QString volume(qint64 bytes, bool russian);
    // Loads both lists (once more after a running load when asked meanwhile).
    QCoro::Task<> load();
    DevicesApiClient& api();
    bool signedIn() const;
    // The seat list when the account has seats (loaded, not disabled, not empty).
    const QList<VpnDevice>* shownSeats() const;
    QWidget* page(const Strings& s);
    // The loaded installs with this device as it is now.
    QList<AppDevice> shownInstalls() const;
    QWidget* failure(const Strings& s, const QString& key, const QString& text);
    QWidget* listCard(const Strings& s);
    void showDetail(DeviceEntry entry, bool seatKnown);
    // The detail dialog of one device, built but not yet shown.
    G3Dialog* detailDialog(const DeviceEntry& entry, bool seatKnown);
    QCoro::Task<> showDetailTask(DeviceEntry entry, bool seatKnown);
    void unlink(QString publicId);
    QCoro::Task<> unlinkAll();
    QCoro::Task<> unlinkWith(QString id, bool all);
    QCoro::Task<> openAuth();
    void startLoad();
    // The automatic first load, once the user is signed in.
    void startFirstLoadWhenSignedIn();

    AppController& controller_;
    AccountFacade& account_;
    ConnectionFacade& connection_;
    SettingsFacade& settings_;
    ScreenFacade& screen_;
    std::optional<DevicesApiClient> api_;
    std::optional<AppDevicesResponse> apps_;
    std::optional<VpnDevicesResponse> seats_;
    bool loading_ = false;
    bool reloadWanted_ = false;
    bool appsFailed_ = false;
    bool seatsFailed_ = false;
    std::optional<QString> unlinking_;
    bool loadStarted_ = false;

    QWidget* column_ = nullptr;
    QWidget* body_ = nullptr;
    BuiltFrom built_;
    int loads_ = 0;
    RefreshCoalescer* refresh_ = nullptr;
};

// The devices page's texts shared by its rows and its detail dialog.
QString deviceLastSeenText(const Strings& strings, const DeviceEntry& entry);
