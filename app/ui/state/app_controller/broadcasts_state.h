// What the broadcast handling keeps for one run beside the persisted store
// and ledger: what the server listed, the one modal of the launch and the
// lines already logged.
#pragma once

#include "core/shared_task.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

struct BroadcastRunState {
    // Broadcasts the server listed in this run; a complete list arrived.
    QSet<QString> listedIds;
    bool fullListSeen = false;
    // A broadcast modal was shown in this run, and the offer campaigns of the shown ones.
    bool modalShown = false;
    QSet<QString> modalCampaigns;
    // A modal waits for the offer read to prove its campaign.
    bool promptWaitsForOffer = false;
    QSet<QString> heldModalLogged;
    QSet<QString> declinedLogged;
    // When this launch began; broadcasts received since then need no proof of their offer.
    QDateTime createdAt;
    // A prompt or an adoption asked for before the settings were restored.
    bool promptAfterRestore = false;
    bool adoptAfterRestore = false;
    // The handling of the last list, while it runs.
    std::shared_ptr<SharedTask<void>> run;
};
