// The account side's fields: the session, the account, the consent and
// diagnostics epochs, quests, content, updates and the settings memories of
// notices, broadcasts, toasts and payments. The account side sets these;
// the connection side reads them.
#pragma once

#include "ui/state/account_info.h"
#include "ui/state/app_controller/log_stamp.h"
#include "ui/state/app_controller/standins.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class OneShotSignal;

// The session of one moment: its epoch and client token.
struct SessionOperationContext {
    int sessionEpoch = 0;
    std::optional<QString> clientToken;
};

struct AccountState {
    // ---- session ----
    std::optional<QString> clientToken;
    int sessionEpoch = 0;
    std::optional<AccountInfo> account;
    std::optional<QString> accountEmail;
    std::optional<QString> subscriptionUrl;
    bool signedOutBarrier = false;
    // Completed once the session restore has run (whatever its outcome).
    std::shared_ptr<OneShotSignal> sessionRestoreDone;
    std::optional<QString> emailAfterPayAccount;
    // The server ended the session (or a sign-out's clean-up failed) and no new one was made.
    bool sessionEnded = false;
    std::optional<QString> serverSignInNotice;
    // Title and body of the revoked-sign-in notice.
    std::optional<std::pair<QString, QString>> revokedSignInParts;
    bool trialPromiseAllowed = false;

    // ---- device id ----
    std::optional<QString> deviceId;
    bool deviceIdFromCache = false;
    std::optional<qint64> deviceIdMs;

    // ---- notifications ----
    // The last known notification permission word ("denied" when blocked).
    std::optional<QString> notificationAuth;

    // ---- telemetry and diagnostics ----
    bool diagnosticsActive = false;
    int diagEpoch = 0;
    int diagLeverEpoch = 0;

    // ---- screens' flags ----
    bool supportUnread = false;
    bool renewSheetOpen = false;
    bool billingScreenVisible = false;
    bool familyPlanListed = false;
    std::optional<QString> paywallHeldForUpdate;
    std::optional<QString> trialErrorText;
    std::optional<TrialPaywallOutcome> trialPaywallOutcome;
    bool updateInstalling = false;
    std::optional<QString> offerId;
    qint64 supportLastMessageId = 0;

    // ---- persisted in the settings document ----
    bool resumeAfterUpdate = false;
    bool questTab = false;
    std::optional<QString> questTabTitle;
    QMap<QString, int> questClicks;
    std::optional<qint64> questBadgeRev;
    QStringList contentDismissed;   // newest last, at most 40
    bool trialPaywallAfterUpdate = false;
    std::optional<QString> updateNotice;
    int updateNoticeShown = 0;
    std::optional<QString> updateSkipped;
    std::optional<QString> mandatoryRetryKey;
    int mandatoryRetryCount = 1;
    std::optional<QDateTime> mandatoryRetryAt;

    NoticeReadState notices;
    SystemToastState sysToasts;
    TrialNoticeState trialNotices;
    SubNoticeLedger subNotices;
    BroadcastLedger broadcasts;
    BroadcastStore broadcastsReceived;
    ChatActionMemory chatActionsDone;
    LastPayMemory lastPay;
};
