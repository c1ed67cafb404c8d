// The small counters every heartbeat answer and every "notices" frame of the
// push link carry: unread support replies with the newest message id and a
// preview, and a pending promo offer. From them the controller decides on a
// system toast (at most one per answer), lights the support tab's dot and
// keeps the newest message id the support screen listens to. The persisted
// toast memory keeps a restart from toasting the same reply again.
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/support_topic.h"

#include "core/error_text.h"
#include "core/one_shot_signal.h"
#include "ui/state/offer_store.h"

#include <QPointer>

inline namespace app_controller_pulse_notices {

const QString kSocket = QStringLiteral("сокет");
const QString kDash = QStringLiteral("—");

QString numberOr(const std::optional<qint64>& n)
{
    return n ? QString::number(*n) : kDash;
}

// Fires `ended` however the run ends, and lets it go.
void endRun(const QPointer<OneShotSignal>& ended)
{
    if (!ended)
        return;
    ended->fire();
    ended->deleteLater();
}

QCoro::Task<> endingWith(QCoro::Task<> run, QPointer<OneShotSignal> ended)
{
    try {
        co_await std::move(run);
    } catch (...) {
        endRun(ended);
        throw;
    }
    endRun(ended);
}

}  // namespace app_controller_pulse_notices

void NoticesTopic::handlePulseNotices(const HeartbeatNotices& notices, const QString& source)
{
    // The run's end hangs on the topic, where the trial tick finds it.
    OneShotSignal* ended = beginPulseNoticesRun();
    startDetachedTask(endingWith(runPulseNotices(notices, source), QPointer<OneShotSignal>(ended)),
                      QStringLiteral("pulse notices"));
}

QCoro::Task<> NoticesTopic::runPulseNotices(HeartbeatNotices notices, QString source)
{
    QPointer<NoticesTopic> self(this);
    const bool idKnownBefore = account_.screens().supportLastMessageId > 0;
    if (notices.supportLastMessageId)
        host_.noteSupportLastMessageId(*notices.supportLastMessageId);
    const qint64 previousUnread = sysToasts_.supportUnread;
    const qint64 previousNotified = sysToasts_.supportNotifiedId;

    QCoro::Task<> restored = settings_.ensureSettingsRestored();
    co_await std::move(restored);
    if (!self)
        co_return;
    // Broadcasts of the same answer are stored first.
    QCoro::Task<> broadcasts = awaitBroadcastsRun();
    co_await std::move(broadcasts);
    if (!self)
        co_return;

    // The chat was read before any message id was known: what was notified
    // in an earlier run counts as seen.
    if (!idKnownBefore && notices.supportLastMessageId &&
        support_.seenMessageId() == std::optional<qint64>(0))
        support_.noteSupportSeen(sysToasts_.supportNotifiedId);

    QSet<QString> held = notices.offerPending ? broadcastOfferCampaignsHeld() : QSet<QString>();
    if (notices.offerCampaignId && held.contains(*notices.offerCampaignId) &&
        !modalShownFor(*notices.offerCampaignId)) {
        // A hidden window cannot show the modal, so the toast is not held back for it.
        QCoro::Task<std::optional<bool>> asked = lifecycle_.isWindowVisible();
        const std::optional<bool> visible = co_await std::move(asked);
        if (!self)
            co_return;
        if (visible == std::optional<bool>(false))
            held.clear();
    }
    const SystemToastPlan plan =
        planSystemToasts(notices, held, offers_.policy().toast.mode == OfferToastMode::cooldown);
    const QString campaign = notices.offerCampaignId.value_or(kDash);
    if (plan.offerHeld && firstHeldOfferToast(campaign)) {
        log(QStringLiteral("notices: тост акции придержан — окно рассылки с той же кампанией (") + campaign +
            QStringLiteral(") в этом запуске"));
    }

    const QString summary = QStringLiteral("notices (") + source + QStringLiteral("): supportUnread=") +
                            numberOr(notices.supportUnread) + QStringLiteral(" (помним ") +
                            QString::number(previousUnread) + QStringLiteral(") lastId=") +
                            numberOr(notices.supportLastMessageId) + QStringLiteral(" (уведомляли до ") +
                            QString::number(previousNotified) + QStringLiteral(") offerPending=") +
                            (notices.offerPending ? QStringLiteral("true") : QStringLiteral("false")) +
                            QStringLiteral(" campaign=") + campaign;
    host_.logRepeat(RepeatLogLine::notices, summary, std::nullopt);

    if (plan.changed) {
        QCoro::Task<> saved = settings_.saveSettings();
        co_await std::move(saved);
        if (!self)
            co_return;
    }

    const bool support = plan.kinds.contains(SystemToastKind::supportReply);
    const bool offer = plan.kinds.contains(SystemToastKind::offer);
    if (!support) {
        QCoro::Task<> dot = restoreSupportDot(notices);
        co_await std::move(dot);
        if (!self)
            co_return;
    }

    if (support) {
        QCoro::Task<> raised = raiseSupportToast(notices, source);
        co_await std::move(raised);
        if (!self || !offer)
            co_return;
        // One toast per answer: the offer waits for the next one.
        postponeOfferToast(notices.offerCampaignId.value_or(QString()));
        QCoro::Task<> saved = settings_.saveSettings();
        co_await std::move(saved);
        if (self)
            log(QStringLiteral("notices: тост акции отложен до следующего пульса — в этом ударе уже показан тост "
                               "поддержки"));
        co_return;
    }

    if (offer) {
        const QString mode = wireWord(offers_.policy().toast.mode);
        const QString about = QStringLiteral("(кампания ") + campaign + QStringLiteral(", режим ") + mode +
                              QLatin1Char(')');
        QCoro::Task<bool> asking = offers_.offerToastStillWanted(notices.offerCampaignId);
        const bool wanted = co_await std::move(asking);
        if (!self)
            co_return;
        if (!wanted) {
            log(QStringLiteral("notices: тоста акции нет ") + about);
            co_return;
        }
        log(QStringLiteral("notices: показываю тост акции ") + about);
        if (notices.offerCampaignId && !notices.offerCampaignId->isEmpty()) {
            QCoro::Task<> marking = offers_.store().markToastShown(*notices.offerCampaignId);
            co_await std::move(marking);
            if (!self)
                co_return;
        }
        const Strings s = Strings(prefs_.language());
        std::function<void()> onClick = [weak = QPointer<NoticesTopic>(this)] {
            if (weak)
                weak->onOfferToastClick();
        };
        QCoro::Task<std::optional<SystemToastResult>> shown =
            showSystemToast(s.get(QStringLiteral("toast_offer_t")), s.get(QStringLiteral("toast_offer_b")),
                                  std::move(onClick));
        co_await std::move(shown);
        co_return;
    }

    if (notices.supportUnread) {
        const QString line =
            notices.supportLastMessageId
                ? QStringLiteral("notices: тоста поддержки нет — про ответ #") +
                      QString::number(*notices.supportLastMessageId) + QStringLiteral(" уже уведомляли")
                : QStringLiteral("notices: тоста поддержки нет — счётчик не вырос (") +
                      QString::number(previousUnread) + QStringLiteral(" → ") +
                      QString::number(*notices.supportUnread) + QLatin1Char(')');
        host_.logRepeat(RepeatLogLine::supportToastSkipped, line, std::nullopt);
    }
}

QCoro::Task<> NoticesTopic::raiseSupportToast(HeartbeatNotices notices, QString source)
{
    QPointer<NoticesTopic> self(this);
    QCoro::Task<bool> asked = supportChatBeingRead();
    const bool reading = co_await std::move(asked);
    if (!self)
        co_return;
    if (reading) {
        support_.noteSupportSeen(notices.supportLastMessageId);
        log(QStringLiteral("notices: человек читает чат — ни бейджа, ни тоста не нужно"));
        co_return;
    }
    support_.markSupportUnread();
    log(QStringLiteral("notices: ответ оператора — бейдж и пульсация включены"));
    const QString cause = notices.supportLastMessageId
                              ? QStringLiteral("новый ответ #") + QString::number(*notices.supportLastMessageId)
                              : QStringLiteral("рост счётчика");
    const QString suffix = source == kSocket ? QStringLiteral(", пришёл сокетом") : QString();
    log(QStringLiteral("notices: показываю тост поддержки (повод: ") + cause + suffix + QLatin1Char(')'));

    const Strings s = Strings(prefs_.language());
    const QString body = notices.supportPreview && !notices.supportPreview->isEmpty()
                             ? *notices.supportPreview
                             : s.get(QStringLiteral("toast_support_b"));
    std::function<void()> onClick = [weak = QPointer<NoticesTopic>(this)] {
        if (weak)
            weak->onSupportToastClick();
    };
    QCoro::Task<std::optional<SystemToastResult>> shown =
        showSystemToast(s.get(QStringLiteral("toast_support_t")), body, std::move(onClick));
    const std::optional<SystemToastResult> result = co_await std::move(shown);
    if (!self)
        co_return;

    TaskbarFlashResult flash;
    try {
        if (!ports_.flashTaskbarPort)
            throw std::runtime_error("no flash port");
        QCoro::Task<TaskbarFlashResult> flashing = ports_.flashTaskbarPort();
        flash = co_await std::move(flashing);
    } catch (...) {
        flash = TaskbarFlashResult{false, errorTypeName(std::current_exception())};
    }
    if (!self)
        co_return;
    QString line = flash.requested ? QStringLiteral("notices: мигание кнопки — запрошено")
                                   : QStringLiteral("notices: мигание кнопки — не запрошено (") + flash.reason +
                                         QLatin1Char(')');
    if (!result || !result->shown)
        line += QStringLiteral(", балун показ не подтвердил");
    log(line);
}

QCoro::Task<> NoticesTopic::restoreSupportDot(HeartbeatNotices notices)
{
    if (!notices.supportUnread || *notices.supportUnread <= 0 || support_.supportUnread())
        co_return;
    const std::optional<qint64>& seen = support_.seenMessageId();
    if (seen && (!notices.supportLastMessageId || *seen >= *notices.supportLastMessageId))
        co_return;
    QPointer<NoticesTopic> self(this);
    QCoro::Task<bool> asked = supportChatBeingRead();
    const bool reading = co_await std::move(asked);
    if (!self)
        co_return;
    if (reading) {
        support_.noteSupportSeen(notices.supportLastMessageId);
        co_return;
    }
    support_.markSupportUnread();
    const QString id = notices.supportLastMessageId
                           ? QStringLiteral(" #") + QString::number(*notices.supportLastMessageId)
                           : QString();
    log(QStringLiteral("notices: непрочитанный ответ оператора") + id +
        QStringLiteral(" — точка на «Поддержке» включена без тоста (ответ не новый)"));
}

QCoro::Task<bool> NoticesTopic::supportChatBeingRead()
{
    if (!host_.supportScreenVisible())
        co_return false;
    QCoro::Task<bool> focused = lifecycle_.isWindowFocused();
    co_return co_await std::move(focused);
}

void NoticesTopic::onSupportToastClick()
{
    startDetachedTask(lifecycle_.restoreWindow(), QStringLiteral("window restore"));
    shell_.supportTabSignal().bump();
}

void NoticesTopic::onOfferToastClick()
{
    // The broadcast that owns the campaign speaks for the offer when its window was not shown yet.
    const QSet<QString> held = broadcastOfferCampaignsHeld() - modalCampaigns();
    startDetachedTask(lifecycle_.restoreWindow(), QStringLiteral("window restore"));
    if (held.isEmpty()) {
        startDetachedTask(offers_.openOfferFromToast(), QStringLiteral("offer toast open"));
        return;
    }
    QStringList ids = held.values();
    ids.sort();
    log(QStringLiteral("offer toast: окно рассылки со скидкой (") + ids.join(QStringLiteral(", ")) +
        QStringLiteral(") вместо экрана акции"));
    maybePromptBroadcast();
}

