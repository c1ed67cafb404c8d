// Tab 1 of the main shell: the account page. A signed-in live account with an
// e-mail gets the Bento tiles (identity, subscription, traffic, devices,
// payments and the tunnel session); everyone else the basic g1 view. The
// screen loads the account's devices itself, once per e-mail and session.
#pragma once

#include "core/device_lists.h"
#include "core/devices_api.h"
#include "ui/main_shell.h"
#include "ui/screens/auth_screen.h"
#include "ui/widgets/keyed_list.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <optional>

class AccountFacade;
class AppController;
class ConnectionFacade;
class RefreshCoalescer;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class SignalsFacade;
class Strings;
class TextLabel;

class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    explicit ProfileScreen(AppController& controller, QWidget* parent = nullptr);
    ~ProfileScreen() override;

private:
    void applyModel();
    // The face now: the tiles or the basic view.
    bool showsTiles() const;
    // The devices tile built for a tile width (logical px).
    QWidget* devicesTile(double width);
    QWidget* tilePage(const Strings& s);
    // Sets the session's byte counts on their line, shown once bytes moved.
    void showSessionLine(const Strings& s);
    QWidget* basicView(const Strings& s);
    QWidget* identityTile(const Strings& s, double width);
    QWidget* subscriptionTile(const Strings& s);
    QWidget* trafficTile(const Strings& s);
    QWidget* paymentsTile(const Strings& s, double width);
    QString subscriptionValue(const Strings& s) const;
    void syncDevices();
    QCoro::Task<> loadDevices();
    QCoro::Task<> refreshAccount();
    QCoro::Task<> openAuth(AuthEntry entry);
    void openBilling();
    void openPayments();
    void openDevices();
    void openPayment(const QString& button);
    void copy(const QString& text);
    void signOut();
    void push(QWidget* page);

    AppController& controller_;
    AccountFacade& account_;
    SettingsFacade& settings_;
    ScreenFacade& screen_;
    ConnectionFacade& connection_;
    ServicesFacade& services_;
    SignalsFacade& signals_;
    bool refreshing_ = false;
    std::optional<DevicesApiClient> devicesApi_;
    std::optional<AppDevicesResponse> apps_;
    std::optional<VpnDevicesResponse> seats_;
    bool loadingDevices_ = false;
    bool appsFailed_ = false;
    std::optional<QString> devicesKey_;
    QWidget* face_ = nullptr;
    // What the face was made from; the session line is kept to be set in place.
    BuiltFrom built_;
    int devicesLoads_ = 0;
    QPointer<TextLabel> sessionLine_;
    RefreshCoalescer* refresh_;
};
