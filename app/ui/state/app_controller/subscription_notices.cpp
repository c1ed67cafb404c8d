// Subscription notices from the heartbeat: remembered in the ledger, at most
// one system toast each, every decision reported once as a sub_notice event.
// Also here: the one road of every system toast (which stamps the time the
// trial and subscription toasts keep their distance from), the local bell
// card report, and the system's notification permission.
#include "ui/state/app_controller/notices_topic.h"

#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/error_text.h"

namespace {

// Trial and subscription toasts keep this far from the previous toast of any kind.
constexpr qint64 kToastGapMs = 30'000;
// A notice gets this many unconfirmed attempts per run.
constexpr int kToastAttempts = 3;
// A paid plan this close to its end (in days) gets a bell card.
constexpr int kBellCardDays = 3;

SubNoticeWireKind wireKindOf(const ServiceNotice& notice, bool ended)
{
    if (notice.trial)
        return ended ? SubNoticeWireKind::trialEnded : SubNoticeWireKind::trialLastDay;
    return ended ? SubNoticeWireKind::paidEnded : SubNoticeWireKind::paidSoon;
}

}  // namespace

// ---- receiving notices ---------------------------------------------------------------

void NoticesTopic::handleServiceNotices(const QList<ServiceNotice>& notices)
{
    startDetachedTask(receiveServiceNotices(notices), QStringLiteral("service notices"));
}

QCoro::Task<> NoticesTopic::receiveServiceNotices(QList<ServiceNotice> notices)
{
    QPointer<NoticesTopic> self(this);
    QCoro::Task<> restored = settings_.ensureSettingsRestored();
    co_await std::move(restored);
    if (!self)
        co_return;
    bool anyNew = false;
    for (const ServiceNotice& notice : notices) {
        if (rememberSubNotice(notice)) {
            anyNew = true;
            log(QStringLiteral("sub_notice (пульс): ") + notice.toString() + QStringLiteral(" — новый"));
        } else {
            host_.logLocal(QStringLiteral("sub_notice (пульс): ") + notice.toString() +
                           QStringLiteral(" — уже знаем"));
        }
    }
    if (anyNew) {
        QCoro::Task<> saved = settings_.saveSettings();
        co_await std::move(saved);
        if (!self)
            co_return;
        emit noticesChanged();
    }
    // One after the other: a toast of the first holds back the second.
    for (const ServiceNotice& notice : notices) {
        QCoro::Task<> shown = maybeShowSubNotice(notice);
        co_await std::move(shown);
        if (!self)
            co_return;
    }
}

QCoro::Task<> NoticesTopic::maybeShowSubNotice(ServiceNotice notice)
{
    QPointer<NoticesTopic> self(this);
    const QDateTime now = host_.nowUtc();
    const bool ended = subNoticeEnded(notice, now);
    const SubNoticeWireKind kind = wireKindOf(notice, ended);
    const int days = subNoticeDaysLeft(notice.accessUntil, now);

    if (subNoticeIsPayStub(notice)) {
        if (markSubNoticeToastDone(notice.id)) {
            reportSubNotice(kind, days, QStringLiteral("pay_stub"), false);
            QCoro::Task<> saved = settings_.saveSettings();
            co_await std::move(saved);
        }
        co_return;
    }
    const std::optional<AccountInfo>& info = account_.account();
    const bool accountOver =
        info && (info->status == AccountStatus::expired || info->status == AccountStatus::disabled);
    if (notice.kind == ServiceNoticeKind::subscriptionEnded && account_.session().clientToken && !accountOver &&
        firstEndedNoticeRefresh(notice.id)) {
        startDetachedTask(account_.refreshAccount(), QStringLiteral("account refresh"));
    }
    if (subNotices().toastDone().contains(notice.id)) {
        if (firstSubNoticeDedup(notice.id)) {
            reportSubNotice(kind, days, QStringLiteral("dedup"), false);
        }
        co_return;
    }
    // A trial toast and a subscription toast never overlap.
    QCoro::Task<> trialTick = awaitTrialTick();
    co_await std::move(trialTick);
    if (!self)
        co_return;

    std::optional<QString> settled;
    if (!subscription_.subscriptionServerOwned())
        settled = QStringLiteral("manual_key");
    else if (info && subNoticeRenewed(notice, info->expiry))
        settled = QStringLiteral("renewed");
    else if (ended && notice.trial && trialNotices().ended)
        settled = QStringLiteral("local_shown");
    if (settled) {
        markSubNoticeToastDone(notice.id);
        reportSubNotice(kind, days, *settled, false);
        QCoro::Task<> saved = settings_.saveSettings();
        co_await std::move(saved);
        co_return;
    }

    const std::optional<QDateTime>& lastToast = lastToastAt();
    if (lastToast && lastToast->msecsTo(now) < kToastGapMs) {
        host_.logLocal(QStringLiteral("sub_notice: балун занят — повод ") + notice.id +
                       QStringLiteral(" подождёт следующего пульса"));
        co_return;
    }
    const int attempts = noteSubNoticeToastTry(notice.id);
    const SubNoticeText text = subNoticeText(Strings(prefs_.language()), notice, now);
    const SessionOperationContext guard = account_.captureSessionOperation();
    setSubNoticeToastBusy(true);
    try {
        QPointer<NoticesTopic> weak(this);
        std::function<void()> onClick = [weak, guard, notice] {
            // A click after the session changed does nothing.
            if (weak && weak->account_.sessionContextIsCurrent(guard))
                weak->onSubNoticeClick(notice);
        };
        QCoro::Task<std::optional<SystemToastResult>> toast =
            showSystemToast(text.title, text.body, std::move(onClick));
        const std::optional<SystemToastResult> result = co_await std::move(toast);
        if (!self)
            co_return;
        if (!account_.sessionContextIsCurrent(guard)) {
            setSubNoticeToastBusy(false);
            co_return;
        }
        TaskbarFlashResult flash{false, QStringLiteral("нет порта")};
        if (ports_.flashTaskbarPort) {
            QCoro::Task<TaskbarFlashResult> flashed = ports_.flashTaskbarPort();
            flash = co_await std::move(flashed);
        }
        if (!self)
            co_return;
        if (!account_.sessionContextIsCurrent(guard)) {
            setSubNoticeToastBusy(false);
            co_return;
        }

        bool save = true;
        if (result && result->shown) {
            markSubNoticeToastDone(notice.id);
            firstSubNoticeReport(notice.id);
            noteSubNoticeCoversTrial(notice, ended);
            reportSubNotice(kind, days, QStringLiteral("server_notice"), true);
        } else if (result && result->pending) {
            markSubNoticeToastDone(notice.id);
            reportSubNotice(kind, days, QStringLiteral("accepted"), false, result->detail);
        } else if (attempts < kToastAttempts) {
            // Nothing is marked: the next answer that carries the notice tries again.
            save = false;
            if (result)
                reportSubNotice(kind, days, QStringLiteral("unconfirmed"), false, result->detail);
            else
                reportSubNotice(kind, days, QStringLiteral("exception"), false);
        } else {
            markSubNoticeToastDone(notice.id);
            reportSubNotice(kind, days, QStringLiteral("attempts"), false);
        }
        if (save) {
            QCoro::Task<> saved = settings_.saveSettings();
            co_await std::move(saved);
            if (!self)
                co_return;
        }
        log(flash.requested ? QStringLiteral("sub_notice: мигание кнопки — запрошено")
                            : QStringLiteral("sub_notice: мигание кнопки — не запрошено (") + flash.reason +
                                  QLatin1Char(')'));
    } catch (...) {
        if (self)
            setSubNoticeToastBusy(false);
        throw;
    }
    setSubNoticeToastBusy(false);
}

void NoticesTopic::noteSubNoticeCoversTrial(const ServiceNotice& notice, bool ended)
{
    // The server's notice is the trial's: the local one for the same moment stays quiet.
    if (!notice.trial)
        return;
    markTrialNoticeShown(ended ? TrialNoticeKind::ended : TrialNoticeKind::lastDay);
}

void NoticesTopic::onSubNoticeClick(const ServiceNotice& notice)
{
    const QDateTime now = host_.nowUtc();
    const bool ended = subNoticeEnded(notice, now);
    const SubNoticeWireKind kind = wireKindOf(notice, ended);
    log(QStringLiteral("sub_notice_click kind=") + wire(kind) + QStringLiteral(" id=") + notice.id);
    if (markSubNoticeToastDone(notice.id)) {
        noteSubNoticeCoversTrial(notice, ended);
        settings_.persistSettings();
    }
    if (firstSubNoticeReport(notice.id)) {
        reportSubNotice(kind, subNoticeDaysLeft(notice.accessUntil, now), QStringLiteral("click"), true);
    }
    startDetachedTask(lifecycle_.restoreWindow(), QStringLiteral("window restore"));
    if (notice.trial)
        openTrialPaywall();
    else
        host_.requestPlansTab();
}

void NoticesTopic::reportSubNotice(SubNoticeWireKind kind, int daysLeft, const QString& reason, bool shown,
                                    const std::optional<QString>& detail)
{
    const QString line = QStringLiteral("sub_notice kind=%1 shown=%2 reason=%3 days_left=%4")
                             .arg(wire(kind), shown ? QStringLiteral("true") : QStringLiteral("false"), reason,
                                  QString::number(daysLeft));
    host_.logWire(detail ? line + QStringLiteral(" (") + *detail + QLatin1Char(')') : line, line);
    Json data = Json::object();
    data["kind"] = wire(kind).toStdString();
    data["shown"] = shown;
    data["reason"] = reason.toStdString();
    data["days_left"] = daysLeft;
    host_.event(TelemetryEventType::subNotice, std::move(data), wire(kind));
}

// ---- the local bell card -------------------------------------------------------------

void NoticesTopic::reportLocalSubCard()
{
    const std::optional<AccountInfo>& info = account_.account();
    if (!info || info->status != AccountStatus::active || info->autoRenew.value_or(false) ||
        info->daysLeft > kBellCardDays)
        return;
    const QDateTime now = host_.nowUtc();
    QString key = QStringLiteral("l:sub_expiring:");
    if (info->expiry) {
        key += info->expiry->toUTC().toString(Qt::ISODate).left(10);
    } else {
        const QDate today = now.toTimeZone(ports_.localZone()).date();
        key += QStringLiteral("%1-%2-%3").arg(today.year()).arg(today.month()).arg(today.day());
    }
    // Once per card: the key is the card's id.
    if (!rememberLocalSubNotice(key))
        return;
    const int days = info->expiry ? subNoticeDaysLeft(info->expiry, now) : info->daysLeft;
    reportSubNotice(info->daysLeft > 1 ? SubNoticeWireKind::paidSoon : SubNoticeWireKind::paidLastDay, days,
                    QStringLiteral("bell_card"), false);
    settings_.persistSettings();
}

void NoticesTopic::forgetSubNotices()
{
    if (clearSubNotices())
        settings_.persistSettings();
    offers_.forgetShownOfferScreens();
    tellBroadcastsMoved();
}

// ---- the one road of system toasts ------------------------------------------------------

QCoro::Task<std::optional<SystemToastResult>> NoticesTopic::showSystemToast(QString title, QString body,
                                                                             std::function<void()> onClick)
{
    QPointer<NoticesTopic> self(this);
    noteToastAsked(host_.nowUtc());
    std::optional<SystemToastResult> result;
    QString failure;
    try {
        if (!ports_.showSystemToastPort)
            throw std::runtime_error("no toast port");
        QCoro::Task<SystemToastResult> shown = ports_.showSystemToastPort(title, body, std::move(onClick));
        result = co_await std::move(shown);
    } catch (...) {
        failure = errorTypeName(std::current_exception());
        result.reset();
    }
    if (!self)
        co_return std::nullopt;
    if (!result) {
        log(QStringLiteral("system toast НЕ показан: ") + failure);
        co_return std::nullopt;
    }
    log(QStringLiteral("system toast: ") + result->text() + QStringLiteral(" «") + title + QStringLiteral("»"));
    co_return result;
}

// ---- the notification permission ---------------------------------------------------------

void NoticesTopic::startNotificationAuth(const QString& reason)
{
    startDetachedTask(readNotificationAuth(reason), QStringLiteral("notification permission"));
}

QCoro::Task<> NoticesTopic::readNotificationAuth(QString why)
{
    QPointer<NoticesTopic> self(this);
    std::optional<NotificationAuth> auth;
    try {
        if (ports_.notificationAuthHooks.read) {
            QCoro::Task<std::optional<NotificationAuth>> read = ports_.notificationAuthHooks.read();
            auth = co_await std::move(read);
        }
    } catch (...) {
        auth.reset();
    }
    if (!self)
        co_return;
    const bool atStart = why == QLatin1String("start");
    if (!auth) {
        if (atStart)
            log(QStringLiteral("notify_auth start: плагин не ответил"));
        co_return;
    }
    const std::optional<NotificationAuth> previous = notificationAuth();
    setNotifyAuth(*auth);
    const bool changed = previous && previous->status != auth->status;
    if (atStart || changed) {
        QString line = QStringLiteral("notify_auth ") + why + QStringLiteral(": ") + auth->wire();
        if (changed)
            line += QStringLiteral(" (было ") + previous->status + QLatin1Char(')');
        log(line);
    }
}

void NoticesTopic::setNotifyAuth(const NotificationAuth& auth)
{
    const bool wasBlocked = notificationsBlocked();
    setNotificationAuth(auth);
    if (notificationsBlocked() != wasBlocked)
        emit notificationsBlockedChanged(!wasBlocked);
}

bool NoticesTopic::notificationsBlocked() const
{
    const std::optional<NotificationAuth>& auth = notificationAuth();
    return auth && auth->blocked();
}

QCoro::Task<> NoticesTopic::maybeAskNotificationAuth()
{
    if (notifyAuthAsked())
        co_return;
    if (const std::optional<NotificationAuth>& auth = notificationAuth(); auth && auth->allowed()) {
        noteNotifyAuthAsked();
        co_return;
    }
    QPointer<NoticesTopic> self(this);
    bool focused = false;
    try {
        QCoro::Task<bool> asked = ports_.isWindowFocusedPort();
        focused = co_await std::move(asked);
    } catch (...) {
        focused = false;
    }
    // The system prompt is asked for only in front of the user.
    if (!self || !focused || notifyAuthAsked())
        co_return;
    noteNotifyAuthAsked();
    std::optional<NotificationAuth> auth;
    try {
        if (ports_.notificationAuthHooks.request) {
            QCoro::Task<std::optional<NotificationAuth>> requested = ports_.notificationAuthHooks.request();
            auth = co_await std::move(requested);
        }
    } catch (...) {
        auth.reset();
    }
    if (!self)
        co_return;
    if (!auth) {
        log(QStringLiteral("notify_auth ask: плагин не ответил"));
        co_return;
    }
    setNotifyAuth(*auth);
    log(QStringLiteral("notify_auth ask: ") + auth->wire() +
        (auth->asked == false ? QStringLiteral(" — уже разрешено, не спрашиваем") : QString()));
}

void NoticesTopic::onNotificationAuthAnswer(const NotificationAuthAnswer& answer)
{
    setNotifyAuth(answer.auth);
    log(QStringLiteral("notify_auth answer: ") + answer.wire());
}

QCoro::Task<bool> NoticesTopic::openNotificationSettings()
{
    QPointer<NoticesTopic> self(this);
    bool opened = false;
    try {
        if (ports_.notificationAuthHooks.openSettings) {
            QCoro::Task<bool> open = ports_.notificationAuthHooks.openSettings();
            opened = co_await std::move(open);
        }
    } catch (...) {
        opened = false;
    }
    if (self)
        log(opened ? QStringLiteral("notify_auth settings: открыты")
                   : QStringLiteral("notify_auth settings: не открылись"));
    co_return opened;
}

// ---- the home screen's notice ----------------------------------------------------------------

std::optional<ServiceNotice> NoticesTopic::homeSubNotice() const
{
    const std::optional<QDateTime> accountEnd = account_.account() ? account_.account()->expiry : std::nullopt;
    const QDateTime current = host_.nowUtc();
    std::optional<ServiceNotice> notice = subNotices().current(accountEnd, current);
    if (!notice || !subNoticeEnded(*notice, current))
        return notice;
    // An ended access is told by the access-denied block when one is up.
    if (account_.account() && (account_.account()->status == AccountStatus::expired ||
                             account_.account()->status == AccountStatus::disabled))
        return std::nullopt;
    if (const std::optional<SubscriptionBlocked>& block = subscription_.block()) {
        const SubscriptionBlockKind kind = block->kind();
        if (kind == SubscriptionBlockKind::expired || kind == SubscriptionBlockKind::trialEnded ||
            kind == SubscriptionBlockKind::denied)
            return std::nullopt;
    }
    return notice;
}
