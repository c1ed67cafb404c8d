// The small counters every heartbeat answer and every "notices" frame of the
// push link carry: unread support replies with the newest message id and a
// preview, and a pending promo offer. From them the controller decides on a
// system toast (at most one per answer), lights the support tab's dot and
// keeps the newest message id the support screen listens to. The persisted
// toast memory keeps a restart from toasting the same reply again.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/support_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/offers_topic.h"

#include "core/error_text.h"
#include "core/one_shot_signal.h"

#include <QPointer>

namespace {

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

}  // namespace

void AppController::handlePulseNotices(const HeartbeatNotices& notices, const QString& source)
{
    // The run's end hangs on the notices topic, where the trial tick finds it.
    OneShotSignal* ended = noticesTopic_->beginPulseNoticesRun();
    startDetachedTask(endingWith(runPulseNotices(notices, source), QPointer<OneShotSignal>(ended)),
                      QStringLiteral("pulse notices"));
}

QCoro::Task<> AppController::runPulseNotices(HeartbeatNotices notices, QString source)
{
    QPointer<AppController> self(this);
    const bool idKnownBefore = accountTopic_->screens().supportLastMessageId > 0;
    if (notices.supportLastMessageId)
        noteSupportLastMessageId(*notices.supportLastMessageId);
    const qint64 previousUnread = noticesTopic_->systemToasts().supportUnread;
    const qint64 previousNotified = noticesTopic_->systemToasts().supportNotifiedId;

    QCoro::Task<> restored = ensureSettingsRestored();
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
    if (!idKnownBefore && notices.supportLastMessageId && supportTopic_->seenMessageId() == std::optional<qint64>(0))
        noteSupportSeen(noticesTopic_->systemToasts().supportNotifiedId);

    QSet<QString> held = notices.offerPending ? broadcastOfferCampaignsHeld() : QSet<QString>();
    if (notices.offerCampaignId && held.contains(*notices.offerCampaignId) &&
        !noticesTopic_->modalShownFor(*notices.offerCampaignId)) {
        // A hidden window cannot show the modal, so the toast is not held back for it.
        QCoro::Task<std::optional<bool>> asked = isWindowVisible();
        const std::optional<bool> visible = co_await std::move(asked);
        if (!self)
            co_return;
        if (visible == std::optional<bool>(false))
            held.clear();
    }
    const SystemToastPlan plan = noticesTopic_->planSystemToasts(notices, held, offersTopic_->policy().toast.mode == OfferToastMode::cooldown);
    const QString campaign = notices.offerCampaignId.value_or(kDash);
    if (plan.offerHeld && noticesTopic_->firstHeldOfferToast(campaign)) {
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
    logRepeat(RepeatLogLine::notices, summary);

    if (plan.changed) {
        QCoro::Task<> saved = saveSettings();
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
        noticesTopic_->postponeOfferToast(notices.offerCampaignId.value_or(QString()));
        QCoro::Task<> saved = saveSettings();
        co_await std::move(saved);
        if (self)
            log(QStringLiteral("notices: тост акции отложен до следующего пульса — в этом ударе уже показан тост "
                               "поддержки"));
        co_return;
    }

    if (offer) {
        const QString mode = wireWord(offersTopic_->policy().toast.mode);
        const QString about = QStringLiteral("(кампания ") + campaign + QStringLiteral(", режим ") + mode +
                              QLatin1Char(')');
        QCoro::Task<bool> asking = offerToastStillWanted(notices.offerCampaignId);
        const bool wanted = co_await std::move(asking);
        if (!self)
            co_return;
        if (!wanted) {
            log(QStringLiteral("notices: тоста акции нет ") + about);
            co_return;
        }
        log(QStringLiteral("notices: показываю тост акции ") + about);
        if (notices.offerCampaignId && !notices.offerCampaignId->isEmpty()) {
            QCoro::Task<> marking = offerStore().markToastShown(*notices.offerCampaignId);
            co_await std::move(marking);
            if (!self)
                co_return;
        }
        const Strings s = strings();
        std::function<void()> onClick = [weak = QPointer<AppController>(this)] {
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
        logRepeat(RepeatLogLine::supportToastSkipped, line);
    }
}

QCoro::Task<> AppController::raiseSupportToast(HeartbeatNotices notices, QString source)
{
    QPointer<AppController> self(this);
    QCoro::Task<bool> asked = supportChatBeingRead();
    const bool reading = co_await std::move(asked);
    if (!self)
        co_return;
    if (reading) {
        noteSupportSeen(notices.supportLastMessageId);
        log(QStringLiteral("notices: человек читает чат — ни бейджа, ни тоста не нужно"));
        co_return;
    }
    markSupportUnread();
    log(QStringLiteral("notices: ответ оператора — бейдж и пульсация включены"));
    const QString cause = notices.supportLastMessageId
                              ? QStringLiteral("новый ответ #") + QString::number(*notices.supportLastMessageId)
                              : QStringLiteral("рост счётчика");
    const QString suffix = source == kSocket ? QStringLiteral(", пришёл сокетом") : QString();
    log(QStringLiteral("notices: показываю тост поддержки (повод: ") + cause + suffix + QLatin1Char(')'));

    const Strings s = strings();
    const QString body = notices.supportPreview && !notices.supportPreview->isEmpty()
                             ? *notices.supportPreview
                             : s.get(QStringLiteral("toast_support_b"));
    std::function<void()> onClick = [weak = QPointer<AppController>(this)] {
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

QCoro::Task<> AppController::restoreSupportDot(HeartbeatNotices notices)
{
    if (!notices.supportUnread || *notices.supportUnread <= 0 || supportTopic_->supportUnread())
        co_return;
    const std::optional<qint64>& seen = supportTopic_->seenMessageId();
    if (seen && (!notices.supportLastMessageId || *seen >= *notices.supportLastMessageId))
        co_return;
    QPointer<AppController> self(this);
    QCoro::Task<bool> asked = supportChatBeingRead();
    const bool reading = co_await std::move(asked);
    if (!self)
        co_return;
    if (reading) {
        noteSupportSeen(notices.supportLastMessageId);
        co_return;
    }
    markSupportUnread();
    const QString id = notices.supportLastMessageId
                           ? QStringLiteral(" #") + QString::number(*notices.supportLastMessageId)
                           : QString();
    log(QStringLiteral("notices: непрочитанный ответ оператора") + id +
        QStringLiteral(" — точка на «Поддержке» включена без тоста (ответ не новый)"));
}

QCoro::Task<bool> AppController::supportChatBeingRead()
{
    if (!supportScreenVisible())
        co_return false;
    QCoro::Task<bool> focused = isWindowFocused();
    co_return co_await std::move(focused);
}

void AppController::noteSupportSeen(std::optional<qint64> id)
{
    supportTopic_->noteSupportSeen(id);
}

void AppController::onSupportToastClick()
{
    startDetachedTask(restoreWindow(), QStringLiteral("window restore"));
    navSignals().supportTabSignal().bump();
}

void AppController::onOfferToastClick()
{
    // The broadcast that owns the campaign speaks for the offer when its window was not shown yet.
    const QSet<QString> held = broadcastOfferCampaignsHeld() - noticesTopic_->modalCampaigns();
    startDetachedTask(restoreWindow(), QStringLiteral("window restore"));
    if (held.isEmpty()) {
        startDetachedTask(openOfferFromToast(), QStringLiteral("offer toast open"));
        return;
    }
    QStringList ids = held.values();
    ids.sort();
    log(QStringLiteral("offer toast: окно рассылки со скидкой (") + ids.join(QStringLiteral(", ")) +
        QStringLiteral(") вместо экрана акции"));
    maybePromptBroadcast();
}

