// The account page drawn with kit g1 for everyone the profile tab does not
// show its tiles: no account, no e-mail, an expired or disabled account. A
// view of its inputs only: every text and action comes from the profile tab.
#pragma once

#include "core/device_lists.h"
#include "ui/state/account_info.h"
#include "ui/strings.h"

#include <QWidget>

#include <functional>
#include <optional>

enum class G1ProfileAction { renew, choosePlan, support };

class G1ProfileView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        Strings strings;
        std::optional<AccountInfo> account;
        std::optional<QString> email;
        bool emailVerified = false;
        QString deviceName;
        QString osName;
        std::optional<AppDevicesResponse> appDevices;
        bool appDevicesFailed = false;
        bool refreshing = false;
        QString signInTitle;
        std::optional<QString> signInNotice;
        QString signInLabel;
        QString secondLabel;
        QString secondKey;
        bool wasTrial = false;
        std::function<void()> onSignIn, onSecond, onPlan, onDevices, onBilling, onPayments, onSignOut, onCopyCode,
            onRefresh, onEnterCode, onSupport;
    };

    explicit G1ProfileView(Inputs inputs, QWidget* parent = nullptr);

    // Whether the subscription card's term figure is urgent.
    static bool urgent(const AccountInfo& account);

private:
    // The main action of an account with an e-mail.
    static G1ProfileAction mainAction(const AccountInfo& account, bool wasTrial);
    // The devices row's subtitle: online installs first, three names and "+n".
    static std::optional<QString> devicesSubtitle(const Strings& strings, const std::optional<AppDevicesResponse>& apps,
                                                  bool failed);
    QWidget* withoutEmail();
    QWidget* signedIn();
    QWidget* subscriptionCard();
    QWidget* identityLine();
    QWidget* devicesRow();

    Inputs in_;
};
