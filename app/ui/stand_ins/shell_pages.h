// Placeholders of the screens and page chrome of later subsystems that the
// main shell shows: each has the name and arguments its owner will keep,
// draws an empty page of the theme, and goes when its owner lands.
#pragma once

#include "ui/main_shell.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/legal_screen.h"
#include "ui/screens/profile_screen.h"
#include "ui/widgets/layout.h"

#include <QWidget>

#include <functional>
#include <optional>

class AppController;

// An empty page with the screen's name as its key.
class StandInPage : public QWidget {
    Q_OBJECT
public:
    explicit StandInPage(const QString& name, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A tab screen that remembers whether its tab is current.
class StandInTab : public StandInPage, public ShellTab {
    Q_OBJECT
public:
    StandInTab(const QString& name, AppController& controller, bool takesVisible);
    void setTabVisible(bool visible) override { tabVisible_ = visible; }
    bool tabVisible() const { return tabVisible_; }
    // Whether the shell hands this screen a visible flag at all.
    bool takesVisible() const { return takesVisible_; }

private:
    bool tabVisible_ = false;
    bool takesVisible_;
};

class HomeScreenPlaceholder : public StandInTab {
    Q_OBJECT
public:
    explicit HomeScreenPlaceholder(AppController& c) : StandInTab(QStringLiteral("HomeScreen"), c, true) {}
};

class InstallScreen : public StandInTab {
    Q_OBJECT
public:
    explicit InstallScreen(AppController& c) : StandInTab(QStringLiteral("InstallScreen"), c, true) {}
};

class SettingsScreen : public StandInTab {
    Q_OBJECT
public:
    explicit SettingsScreen(AppController& c) : StandInTab(QStringLiteral("SettingsScreen"), c, false) {}
};

class PaymentScreen : public StandInTab {
    Q_OBJECT
public:
    PaymentScreen(AppController& c, std::function<void()> onBack)
        : StandInTab(QStringLiteral("PaymentScreen"), c, true), onBack_(std::move(onBack))
    {
    }
    void back() const { onBack_(); }

private:
    std::function<void()> onBack_;
};

class TgProxyScreen : public StandInTab {
    Q_OBJECT
public:
    explicit TgProxyScreen(AppController& c) : StandInTab(QStringLiteral("TgProxyScreen"), c, true) {}
};

class ServerDocScreen : public StandInTab {
    Q_OBJECT
public:
    ServerDocScreen(AppController& c, const QString& slot)
        : StandInTab(QStringLiteral("ServerDocScreen_") + slot, c, true)
    {
    }
};

// Pushed pages.
class BillingScreen : public StandInPage, public DetailOwnsBack {
    Q_OBJECT
public:
    explicit BillingScreen(AppController&) : StandInPage(QStringLiteral("BillingScreen")) {}
};

class PaymentsScreen : public StandInPage, public DetailOwnsBack {
    Q_OBJECT
public:
    explicit PaymentsScreen(AppController&) : StandInPage(QStringLiteral("PaymentsScreen")) {}
};

// The page of one legal document.
class LegalScreen : public StandInPage, public DetailOwnsBack {
    Q_OBJECT
public:
    LegalScreen(AppController&, LegalKind kind)
        : StandInPage(QStringLiteral("LegalScreen_") + legalContentSlot(kind)), kind_(kind)
    {
    }
    LegalKind kind() const { return kind_; }

private:
    LegalKind kind_;
};

class OfferScreen : public StandInPage {
    Q_OBJECT
public:
    OfferScreen(AppController&, const PromoOffer& offer)
        : StandInPage(QStringLiteral("OfferScreen")), campaignId_(offer.campaignId())
    {
    }
    const QString& campaignId() const { return campaignId_; }

private:
    QString campaignId_;
};

