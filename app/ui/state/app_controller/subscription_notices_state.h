// What the subscription notices keep for one run: the toast attempts per
// notice, the ids already reported, the ended notices that already asked for
// an account re-read, and the toast and permission state of this run.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

struct SubNoticeRunState {
    // Toast attempts per notice id in this run.
    QMap<QString, int> toastTries;
    // Ids reported once as "dedup" in this run.
    QSet<QString> dedupReported;
    // Ids reported as shown or clicked in this run.
    QSet<QString> noticeReported;
    // Ended notices that already started an account re-read.
    QSet<QString> endedNoticeRefreshed;
    // A subscription toast is being raised.
    bool toastBusy = false;
    // When the last system toast of any kind was asked for.
    std::optional<QDateTime> lastToastAt;
    // The permission was asked (or found granted) in this run.
    bool notifyAuthAsked = false;
    // Campaigns whose held offer toast was logged in this run.
    QSet<QString> heldOfferToastLogged;
};
