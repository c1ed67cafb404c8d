// What the sidebar promo center reads of the app controller, and the app-wide
// slots of the promo client and its storage. Kept apart from the center so the
// controller's side can be built without the offer records.
#pragma once

#include "core/http_result.h"
#include "core/secure_storage.h"
#include "ui/state/account_info.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AppController;
class PromoApi;

// The app-wide slots the program entry fills once the controller exists.
std::shared_ptr<PromoApi>& promoApi();
std::shared_ptr<SecureStorage>& promoStorage();

// The promo center's change notification. The center itself is no QObject
// of its own making: its header carries the offer records, which the
// controller's side must not see.
class PromoCenterNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};

enum class PromoSystemOfferKind { renew, discount, any };

struct PromoAccountFacts {
    QString id;
    AccountStatus status = AccountStatus::disabled;
    std::optional<QDateTime> expiry;
    std::optional<QString> planCode;
};

// What the center reads of the app controller, and the three things it
// listens to there. The app's own is made from an AppController
// (`PromoHost::of`); tests give their own.
class PromoHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The host that stands for `controller`, made once and kept with it.
    static std::shared_ptr<PromoHost> of(AppController& controller);

    virtual QString languageName() const = 0;   // "ru" or "en"
    virtual std::optional<QString> clientToken() const = 0;
    virtual std::optional<PromoAccountFacts> account() const = 0;
    virtual bool questTab() const = 0;
    virtual bool hasTgDocument() const = 0;
    virtual bool promoNotices() const = 0;
    // Whether /offer was read in this run, and the campaign of its offer.
    virtual bool offerLoaded() const = 0;
    virtual std::optional<QString> offerCampaign() const = 0;
    virtual HttpHeaders apiDeviceHeaders() const = 0;
    virtual QCoro::Task<std::optional<bool>> isWindowVisible() = 0;
    virtual void log(const QString& line) = 0;

signals:
    // Any change of the controller.
    void changed();
    // The offer id that the heartbeat or the push link reports changed.
    void offerChanged();
    // The window got the focus.
    void windowShown();
};

