// How the account side's topics reach what lies past them: each reaction
// is a connection to the signal of the fact it follows.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/telemetry_topic.h"

void AppController::wireAccountTopics()
{
    // The telemetry context names the device once its id is known.
    QObject::connect(accountTopic_.get(), &AccountTopic::deviceIdKnown, telemetryTopic_.get(),
                     [this] { telemetryTopic_->refreshTelemetryContext(); });
    // The shell re-reads the offer when the pulse names another one.
    QObject::connect(offersTopic_.get(), &OffersTopic::offerIdChanged, this,
                     [this] { navSignals().offerChangedSignal().bump(); });
    // The screens that still follow the one change notice hear of the notices' facts too.
    NoticesTopic* notices = noticesTopic_.get();
    for (auto fact : {&NoticesTopic::noticesChanged, &NoticesTopic::homeBroadcastChanged,
                      &NoticesTopic::contentDocsChanged, &NoticesTopic::trialOfferChanged})
        QObject::connect(notices, fact, this, [this] { notifyListeners(); });
    QObject::connect(notices, &NoticesTopic::notificationsBlockedChanged, this, [this] { notifyListeners(); });
}
