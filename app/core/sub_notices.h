// Service notices: the server's word that the subscription or trial is about
// to end or has ended. They travel in the heartbeat answer's "notices" list
// beside the broadcasts and are told apart by their kind.
//
// Also here: the ledger that remembers them across runs, the rules that say
// which still matter and which one is current, and the texts of their cards.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class ServiceNoticeKind { subscriptionExpiring, subscriptionEnded };

// "subscription_expiring", "subscription_ended".
QString wire(ServiceNoticeKind kind);

struct ServiceNotice {
    QString id;   // trimmed, non-empty
    ServiceNoticeKind kind = ServiceNoticeKind::subscriptionExpiring;
    QString category;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> accessUntil;
    bool trial = false;
    bool autorenew = false;

    static std::optional<ServiceNoticeKind> kindFromWire(const QString& word);
    // The answer's "notices" list (anything else: empty), the elements of a
    // service-notice kind with a non-empty id, in order.
    static QList<ServiceNotice> parseList(const Json& answer);
    static std::optional<ServiceNotice> parseElement(const Json& element);

    // The stored form: a flat map ("id", "kind", "category", "createdAt",
    // "accessUntil", "trial", "autorenew"); read back with the wire checks.
    Json toJson() const;
    static std::optional<ServiceNotice> fromJson(const Json& stored);

    // "subscription_ended id=n1 accessUntil=… trial=true autorenew=false createdAt=…".
    QString toString() const;

    friend bool operator==(const ServiceNotice&, const ServiceNotice&) = default;
};

// The word with which a subscription notice is reported and logged.
enum class SubNoticeWireKind { trialLastDay, trialEnded, paidSoon, paidLastDay, paidEnded };

// "trial_last_day", "trial_ended", "paid_soon", "paid_last_day", "paid_ended".
QString wire(SubNoticeWireKind kind);

// The title, body and flags of a notice's card, banner and system notification.
struct SubNoticeText {
    QString title;
    QString body;
    bool ended = false;
    bool renew = false;    // the action reads as a renewal rather than a plan choice
    bool action = false;   // the card offers an action at all

    friend bool operator==(const SubNoticeText&, const SubNoticeText&) = default;
};

// The notices heard so far (50 at most), which of them settled their system
// notification, and which local expiry cards were already reported.
class SubNoticeLedger {
public:
    // Replaces the entry of the same id in place (false) or appends (true).
    bool remember(const ServiceNotice& notice);
    bool rememberLocal(const QString& key);
    bool markToastDone(const QString& id);
    bool knows(const QString& id) const;
    bool clear();
    bool isEmpty() const;

    const QStringList& toastDone() const { return toastDone_; }
    const QStringList& localReported() const { return localReported_; }

    // {"entries", "toastDone", "localReported"}.
    Json toJson() const;
    void restore(const Json& stored);

    // The notices that still matter against the account's current access end.
    QList<ServiceNotice> relevant(const std::optional<QDateTime>& accountEnd) const;
    // The one for the home screen: the last urgent relevant notice, else the last one.
    std::optional<ServiceNotice> current(const std::optional<QDateTime>& accountEnd, const QDateTime& now) const;

private:
    static constexpr int kCap = 50;
    QList<ServiceNotice> entries_;
    QStringList toastDone_;
    QStringList localReported_;
};

// Days left, rounded up; 0 without an access end.
int subNoticeDaysLeft(const std::optional<QDateTime>& accessEnd, const QDateTime& now);
// Hours left, rounded up; none without an access end.
std::optional<int> subNoticeHoursLeft(const std::optional<QDateTime>& accessEnd, const QDateTime& now);
bool subNoticeEnded(const ServiceNotice& notice, const QDateTime& now);
// The account's end lies more than 60 s after the notice's.
bool subNoticeRenewed(const ServiceNotice& notice, const std::optional<QDateTime>& accountEnd);
// An ended notice made within a minute before its access end.
bool subNoticeIsPayStub(const ServiceNotice& notice);

class TextLookup;
SubNoticeText subNoticeText(const TextLookup& strings, const ServiceNotice& notice, const QDateTime& now);
